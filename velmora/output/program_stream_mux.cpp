// The block multiplexer: one second of material per Pump, the second's packs
// spanning exactly one second of system clock. The block is packed into
// memory once; its byte count then gives the mux rate and the clock step,
// and the stored packs are stamped and written.
#include "velmora/output/program_stream_mux.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <climits>

#include "common/clock_time.h"
#include "common/es_headers.h"
#include "common/ps_writer.h"
#include "velmora/core/job_context.h"
#include "velmora/output/transcode_modes.h"
#include "velmora/output/vob_nav_pack.h"

namespace velmora {

namespace {

constexpr uint32_t kBlockTicks = 90000;       // one second of 90 kHz time
constexpr uint64_t kClockPerSecond = 27000000;  // 27 MHz system clock
constexpr uint32_t kQueueLead = 900000;       // ten seconds kept queued

// a < b on a circle of 32-bit time stamps.
bool Before(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) < 0; }

uint32_t ClampPackSize(uint32_t size) { return std::clamp(size, kStandardPackSize, kMaxPackSize); }

}  // namespace

ProgramStreamMux::ProgramStreamMux(JobContext& context, bool vobPacking, uint32_t size)
    : QueueingWriter(context, vobPacking ? WriterMode::kVob : WriterMode::kProgramStream), packSize(ClampPackSize(size)), vob(vobPacking) {}

ProgramStreamMux::~ProgramStreamMux() {
    // A writer ended without Close still gets its completed packs, as when
    // each block was written at once.
    if (mainFile.isOpen()) FlushStoredPacks();
}

void ProgramStreamMux::MarkRanOut() {
    if (!ranOut()) ctx.trace.Level(1, "MUX: The last cut runs to the end of the recording; reading stops.\n");
    ReportRanOut();
}

int ProgramStreamMux::Open(const std::string& name) {
    // Only a VOB stream has a second file: its chapter file.
    openSecondFile = vob;
    return OutputWriter::Open(name);
}

bool ProgramStreamMux::TakesLentBytes() const { return !(applyCuts && ctx.cuts.cutCount > 0); }

bool ProgramStreamMux::WriteLeadingPack(uint64_t clock) {
    std::array<uint8_t, kMaxPackSize> pack{};
    const std::span<uint8_t> out(pack.data(), packSize);
    size_t n = WritePackHeader(out, clock, muxRate);
    const std::array<StreamBound, 2> streams = {{
        {kStreamVideo, 1, 400},
        {audioIsAc3 ? kStreamPrivate1 : kStreamMpegAudio, 0, 64},
    }};
    SystemHeader sys;
    sys.rateBound = muxRate;
    sys.streams = streams;
    n += WriteSystemHeader(out.subspan(n), sys);
    videoStdScale = 1;
    videoStdSize = 400;
    audioStdScale = 0;
    audioStdSize = 64;
    if (n == 0 || WritePaddingPacket(out.subspan(n), packSize - n) == 0) {
        ctx.trace.Print("Couldn't write pad buffer!\n");
        return false;
    }
    uint8_t* p = NewPack();
    std::copy(pack.begin(), pack.begin() + packSize, p);
    WriteStoredPacks();
    return true;
}

int ProgramStreamMux::BeginOutput() {
    // The audio entry of the leading system header.
    audioIsAc3 = MuxAudioIsAc3(ctx.settings.transcodeMode, stream().audio == AudioCoding::kAc3);
    // A VOB stream opens with its first navigation pack instead.
    if (!vob) {
        if (!WriteLeadingPack(1)) return 0;
        // The data packs start at the leading pack's clock, so the clock never falls.
        scr = 1;
    }
    videoPack.Clear();
    audioPack.Clear();
    return 1;
}

void ProgramStreamMux::ChapterLine(const char* tag, uint32_t ticks) {
    if (!vob || !secondFile.isOpen()) return;
    const std::string line = ChapterFileLine(tag, ticks);
    secondFile.Write(line.data(), line.size());
}

void ProgramStreamMux::WriteChapterLines() {
    if (videoBase == kNoPts) return;
    for (uint32_t t : placedChapters) ChapterLine("CHP2: ", t - videoBase);
    placedChapters.clear();
}

void ProgramStreamMux::NoteQueued(uint32_t pts) {
    if (!spanKnown_) {
        spanKnown_ = true;
        spanRef_ = pts;
        spanHigh_ = 0;
        return;
    }
    spanHigh_ = std::max(spanHigh_, static_cast<int32_t>(pts - spanRef_));
}

void ProgramStreamMux::QueuesTaken() {
    if (videoQueue.empty() && audioQueue.empty()) {
        spanKnown_ = false;
        return;
    }
    // Keep the reference near the queued times.
    const uint32_t ref = videoQueue.empty() ? audioQueue.front()->pts : videoQueue.front()->pts;
    // Time stamps wrap: rebase in modular arithmetic (a signed subtraction
    // could overflow when the queue spans a reset).
    spanHigh_ = static_cast<int32_t>(static_cast<uint32_t>(spanHigh_) - (ref - spanRef_));
    spanRef_ = ref;
}

uint32_t ProgramStreamMux::LowestQueuedPts() const {
    const MuxNode* ref = videoQueue.empty() ? audioQueue.front() : videoQueue.front();
    if (ref == nullptr) return kNoPts;
    int32_t low = 0;
    for (const MuxQueue* q : {&videoQueue, &audioQueue})
        for (const MuxNode* n = q->front(); n != nullptr; n = n->next.get())
            low = std::min(low, static_cast<int32_t>(n->pts - ref->pts));
    return ref->pts + static_cast<uint32_t>(low);
}

uint32_t ProgramStreamMux::QueuedSpan() {
    if (!spanKnown_ || (videoQueue.empty() && audioQueue.empty())) return 0;
    // The lowest time stamp sits at the front: queues run in time order but
    // for the few B-pictures shown before the picture ahead of them.
    constexpr int kFrontNodes = 8;
    int32_t low = spanHigh_;
    for (const MuxQueue* q : {&videoQueue, &audioQueue}) {
        int k = 0;
        for (const MuxNode* n = q->front(); n != nullptr && k < kFrontNodes; n = n->next.get(), ++k)
            low = std::min(low, static_cast<int32_t>(n->pts - spanRef_));
    }
    return spanHigh_ > low ? static_cast<uint32_t>(spanHigh_) - static_cast<uint32_t>(low) : 0;
}

void ProgramStreamMux::WriteBlockPicture(MuxNode& pic) {
    const int type = pic.data ? PictureType(pic.data.get(), pic.size) : 0;
    // B-pictures carry no decoding time of their own.
    const uint32_t decode = decodeTimes_.Next(type, pic.pts, stream().frameDuration);
    const uint32_t dts = type == 3 ? kNoPts : decode;
    if (vob) {
        // Every group opens with a navigation pack; no pack spans two groups.
        if (type == 1) {
            EmitPartialPacks();
            EmitNavPack();
        }
        const bool startPes = type == 1 || videoPack.empty();
        PackPicture(pic, startPes, type == 1 ? pic.pts : kNoPts, dts, VideoRules::kOnePes);
        return;
    }
    PackPicture(pic, true, pic.pts, type == 3 ? kNoPts : dts, VideoRules::kProgram);
}

void ProgramStreamMux::WriteBlock(MuxQueue& video, MuxQueue& audio) {
    // One picture, then audio until one audio pack is written; the audio
    // left when the pictures are done follows.
    while (MuxNodePtr pic = video.PopFront()) {
        WriteBlockPicture(*pic);
        AudioTurn(audio);
    }
    while (AudioTurn(audio)) {
    }
    const uint64_t fullSize = static_cast<uint64_t>(storedPacks()) * packSize;
    pendingVideoBytes = static_cast<int>(videoPack.size);
    pendingAudioBytes = static_cast<int>(audioPack.size);
    ctx.trace.Level(1, "MUX: Calculated fullSize = %d\n", static_cast<int>(fullSize));
    const uint64_t blockStart = scr;
    // A block that completes no pack still reports its rate (0); the packs
    // it leaves open are stamped with the rate of the block that writes them.
    muxRate = static_cast<uint32_t>(std::min<uint64_t>((fullSize + 25) / 50, (1u << 22) - 1));
    ctx.trace.Level(1, "MUX: muxRate == %d\n", static_cast<int>(muxRate));
    if (fullSize > 0) {
        StampStoredPacks(packSize * kClockPerSecond / fullSize);
        WriteStoredPacks();
    }
    // The next block starts one second later exactly: the truncated steps
    // must not add up to a drift against the time stamps.
    scr = blockStart + kClockPerSecond;
}

void ProgramStreamMux::PumpQueues(PumpMode how) {
    if (how == PumpMode::kFinal) {
        FinalFlush();
        return;
    }
    if (videoQueue.empty() && audioQueue.empty()) return;
    if (how != PumpMode::kOneMoreBlock && QueuedSpan() < kQueueLead) return;
    // Time stamps stay as they are; only bytes move, so this can wait until
    // audio is about to leave the queue.
    RealignAudio(audioQueue, &ctx.trace);

    if (videoBase == kNoPts) {
        // One base for both streams, so their offset in the source survives:
        // the earliest time stamp queued is presented 8 frame periods after
        // the clock starts.
        videoBase = LowestQueuedPts() - 8 * stream().frameDuration;
        audioBase = videoBase;
        WriteChapterLines();
    }
    for (;;) {
        if (audioBlockStart == kNoPts && !audioQueue.empty()) audioBlockStart = audioQueue.front()->pts;
        if (videoBlockStart == kNoPts && !videoQueue.empty()) videoBlockStart = videoQueue.front()->pts;

        MuxQueue audio, video;
        int audioNodes = 0, videoNodes = 0, audioBytes = 0, videoBytes = 0;
        uint32_t audioFirst = 0, audioLast = 0;
        if (audioBlockStart != kNoPts) {
            const uint32_t limit = audioBlockStart + kBlockTicks;
            while (!audioQueue.empty() && Before(audioQueue.front()->pts, limit)) {
                MuxNodePtr n = audioQueue.PopFront();
                if (audioNodes++ == 0) audioFirst = n->pts;
                audioLast = n->pts;
                audioBytes += static_cast<int>(n->size);
                n->pts -= audioBase;
                audio.Append(std::move(n));
            }
            audioBlockStart += kBlockTicks;
        }
        if (videoBlockStart != kNoPts) {
            const uint32_t limit = videoBlockStart + kBlockTicks;
            while (!videoQueue.empty() && !Before(limit, videoQueue.front()->pts)) {
                MuxNodePtr n = videoQueue.PopFront();
                ++videoNodes;
                videoBytes += static_cast<int>(PayloadBytes(*n));
                if (n->pts != kNoPts) n->pts -= videoBase;
                video.Append(std::move(n));
            }
            videoBlockStart += kBlockTicks;
        }
        // A node without a time stamp can neither open a block nor wait for
        // one (the loop would never end): it goes with the block being built.
        while (!audioQueue.empty() && audioQueue.front()->pts == kNoPts) {
            MuxNodePtr n = audioQueue.PopFront();
            ++audioNodes;
            audioBytes += static_cast<int>(n->size);
            audio.Append(std::move(n));
        }
        while (!videoQueue.empty() && videoQueue.front()->pts == kNoPts) {
            MuxNodePtr n = videoQueue.PopFront();
            ++videoNodes;
            videoBytes += static_cast<int>(PayloadBytes(*n));
            video.Append(std::move(n));
        }
        QueuesTaken();

        if (audioNodes == 0 && videoNodes == 0) {
            // A gap in both streams: whole seconds pass with no packs. Jump
            // over them at once instead of one second per call.
            uint32_t seconds = UINT32_MAX;
            if (!audioQueue.empty() && audioBlockStart != kNoPts)
                seconds = std::min(seconds, (audioQueue.front()->pts - audioBlockStart) / kBlockTicks);
            if (!videoQueue.empty() && videoBlockStart != kNoPts)
                seconds = std::min(seconds, (videoQueue.front()->pts - videoBlockStart) / kBlockTicks);
            if (seconds == UINT32_MAX) seconds = 0;
            scr += kClockPerSecond * (uint64_t{seconds} + 1);
            if (audioBlockStart != kNoPts) audioBlockStart += seconds * kBlockTicks;
            if (videoBlockStart != kNoPts) videoBlockStart += seconds * kBlockTicks;
            if (videoQueue.empty() && audioQueue.empty()) return;
            continue;
        }

        if (TraceAt(&ctx.trace, 1)) {
            ctx.trace.Level(1, "MUXA: This much audio in the Q: %s %d nodes && (%d bytes) && diff == %s\n",
                            audioNodes > 0 ? "GOOD" : "BAD ", audioNodes, audioBytes,
                            FormatClockTime(audioLast - audioFirst).c_str());
            ctx.trace.Level(1, "MUXV: This much video in the Q: %d nodes && (%d bytes) && it is %s\n", videoNodes,
                            videoBytes, videoNodes > 0 ? "enough!" : "NOT enough!");
        }
        if (TraceAt(&ctx.trace, 3)) {
            DumpList(video, "Vid 1second block List", ctx.trace);
            DumpList(audio, "Aud 1second block List", ctx.trace);
        }
        WriteBlock(video, audio);
        return;
    }
}

void ProgramStreamMux::FinalFlush() {
    // Whatever a turn still holds of a frame goes into the packs first.
    MuxQueue none;
    while (AudioTurn(none)) {
    }
    muxRate = (2 * packSize + 25) / 50;
    if (TraceAt(&ctx.trace, 1)) {
        ctx.trace.Level(1, "MUX: DREGS Video dregs == %lu\n", static_cast<unsigned long>(videoPack.size));
        ctx.trace.Level(1, "MUX: DREGS Audio dregs == %lu\n", static_cast<unsigned long>(audioPack.size));
        ctx.trace.Level(1, "MUX: DREGS Calculated fullSize = %d\n", static_cast<int>(2 * packSize));
        ctx.trace.Level(1, "MUX: DREGS muxRate == %d\n", static_cast<int>(muxRate));
    }
    EmitPartialPacks();
    StampStoredPacks(packSize * kClockPerSecond / (2 * packSize));
    WriteStoredPacks();
}

void ProgramStreamMux::FinishFiles() {
    // The end code closes a pack of padding of its own, so the file stays a
    // whole number of packs (DVD and VCD tools read whole sectors) and still
    // ends in 00 00 01 B9.
    uint8_t* p = NewPack();
    WritePackHeader(std::span<uint8_t>(p, kPackHeaderSize), TakePackClock(), muxRate);
    WritePaddingPacket(std::span<uint8_t>(p + kPackHeaderSize, packSize - kPackHeaderSize - 4),
                       packSize - kPackHeaderSize - 4);
    WriteProgramEnd(std::span<uint8_t>(p + packSize - 4, 4));
    FlushStoredPacks();
    WriteChapterLines();
    if (vob) {
        const uint32_t base = videoBase == kNoPts ? lastVideoPts : videoBase;
        ChapterLine("STOP: ", lastVideoPts - base);
    }
    ctx.trace.Level(1, "MUX: Padded the output by %" PRIu64 " bytes...\n", stuffedBytes);
    FlushFiles();
    CloseFiles();
}

void ProgramStreamMux::Close() {
    if (!mainFile.isOpen()) return;
    Drain();
    FinishCuts();
    for (int i = 0; i < 1001 && (!videoQueue.empty() || !audioQueue.empty()); ++i) Pump(PumpMode::kOneMoreBlock);
    Pump(PumpMode::kFinal);
    FinishFiles();
    CheckCutsLeftSomething();
}

}  // namespace velmora
