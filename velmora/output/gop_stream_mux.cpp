// The GOP ("New Format") multiplexer: one group of pictures at a time at a
// constant 10.08 Mbit/s, each picture and audio frame sent when the clock
// comes within a fixed lead of its decoding time.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>

#include "common/clock_time.h"
#include "common/es_headers.h"
#include "common/ps_writer.h"
#include "common/start_codes.h"
#include "velmora/core/job_context.h"
#include "velmora/output/program_stream_mux.h"
#include "velmora/output/transcode_modes.h"

namespace velmora {

namespace {

constexpr uint64_t kClockPerSecond = 27000000;
constexpr uint64_t kBytesPerSecond = 1260000;  // 10.08 Mbit/s
constexpr uint32_t kLead = 24024;              // units are sent this far ahead of their decoding time
constexpr uint32_t kFirstDtsLead = 9009;
constexpr uint32_t kQueueLead = 900000;

bool Before(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) < 0; }
// `dts` has come: the clock is at or past it (on the circle of 32-bit stamps).
bool Due(uint64_t now, uint32_t dts) { return !Before(static_cast<uint32_t>(now), dts); }

}  // namespace

GopStreamMux::GopStreamMux(JobContext& context, bool vobPacking, uint32_t size)
    : ProgramStreamMux(context, vobPacking, size) {
    sizingTraces_ = false;
}

GopStreamMux::~GopStreamMux() = default;

int GopStreamMux::BeginOutput() {
    audioIsAc3 = MuxAudioIsAc3(ctx.settings.transcodeMode, stream().audio == AudioCoding::kAc3);
    if (!vob) {
        if (!WriteLeadingPack(1)) return 0;
        // The leading pack takes the first slot of the constant-rate clock.
        bytePos += packSize;
    }
    videoPack.Clear();
    audioPack.Clear();
    return 1;
}

uint64_t GopStreamMux::TakePackClock() {
    const uint64_t clock = bytePos * kClockPerSecond / kBytesPerSecond;
    bytePos += packSize;
    return clock;
}

uint64_t GopStreamMux::Now() const { return bytePos * kClockPerSecond / kBytesPerSecond / 300 + kLead; }

void GopStreamMux::WriteGopPicture(MuxNode& pic) {
    const int type = pic.data ? PictureType(pic.data.get(), pic.size) : 0;
    if (type == 1) {
        // Only a trace: PackPicture writes the open pack out first when the
        // I-picture's PES header would not fit behind it, so a pack never
        // grows past packSize.
        if (!vob && !videoPack.empty()) {
            const ptrdiff_t at = FindPicture(pic.data.get(), pic.size);
            if (videoPack.size + 15 + static_cast<uint32_t>(std::max<ptrdiff_t>(at, 0)) > 2047)
                ctx.trace.Print("We need to do some rebuilding here!\n");
        }
        PackPicture(pic, true, pic.pts, pic.kind, VideoRules::kOnePes);
        return;
    }
    PackPicture(pic, videoPack.empty(), kNoPts, kNoPts, VideoRules::kOnePes);
}

void GopStreamMux::WriteGroup(MuxQueue& video, MuxQueue& audio) {
    if (vob && !video.empty()) {
        EmitPartialPacks();
        EmitNavPack();
    }
    while (!video.empty() || AudioPending(audio)) {
        const uint64_t now = Now();
        bool wrote = false;
        bool audioDue = false;
        if (TraceAt(&ctx.trace, 2)) {
            std::string v = video.empty() ? std::string()
                                          : FormatClockTime(video.front()->pts) + " (" +
                                                FormatClockTime(video.front()->kind) + ")";
            const uint32_t ad = NextAudioDts(audio);
            std::string a = ad == kNoPts ? std::string() : FormatClockTime(ad) + " (" + FormatClockTime(ad) + ")";
            // The system clock of the round, not the lead-shifted time units are compared with.
            const uint32_t clock = static_cast<uint32_t>(now - kLead);
            ctx.trace.Level(2, "%24s %16s %24s\n", v.c_str(), FormatClockTime(clock).c_str(), a.c_str());
        }
        if (!video.empty() && Due(now, video.front()->kind)) {
            MuxNodePtr pic = video.PopFront();
            WriteGopPicture(*pic);
            wrote = true;
        }
        if (AudioPending(audio) && Due(now, NextAudioDts(audio))) {
            audioDue = true;
            AudioTurn(audio);
        }
        if (wrote || audioDue) continue;

        // Nothing due: the clock moves on, slot by slot, to the next unit's
        // time. The slots are skipped at once; the result is the same.
        uint32_t wait = UINT32_MAX;
        if (!video.empty()) wait = std::min(wait, video.front()->kind - static_cast<uint32_t>(now));
        if (AudioPending(audio)) wait = std::min(wait, NextAudioDts(audio) - static_cast<uint32_t>(now));
        const uint64_t target = now + wait - kLead;  // the clock (ticks) the unit needs
        const uint64_t wantBytes = target * 14;       // clock ticks = bytePos / 14
        uint64_t slots = 1;
        // At verbose 2 every round is logged, so the slots go one by one
        // there - for at most a second of clock: a damaged time stamp can
        // put the next unit hours ahead, and a line for each slot up to it
        // held the job for minutes.
        if (wantBytes > bytePos && (!TraceAt(&ctx.trace, 2) || wantBytes - bytePos > kBytesPerSecond))
            slots = std::max<uint64_t>(1, (wantBytes - bytePos + packSize - 1) / packSize);
        bytePos += slots * packSize;
    }
    WriteStoredPacks();
}

void GopStreamMux::PumpQueues(PumpMode how) {
    if (how == PumpMode::kFinal) {
        MuxQueue none;
        while (AudioTurn(none)) {
        }
        EmitPartialPacks();
        WriteStoredPacks();
        return;
    }
    bool realigned = false;
    while (!videoQueue.empty() || !audioQueue.empty()) {
        if (how == PumpMode::kRoutine && QueuedSpan() < kQueueLead) return;
        if (!realigned) {
            RealignAudio(audioQueue, &ctx.trace);
            realigned = true;
        }

        if (ptsOffset == kNoPts) {
            // One offset for both streams, from the earliest time stamp, so
            // audio that starts before the first picture cannot fall below zero.
            ptsOffset = LowestQueuedPts() - kLead;
            videoBase = audioBase = ptsOffset;
            WriteChapterLines();
            ctx.trace.Print("MUX PTS offset   = %lu '%s'\n", static_cast<unsigned long>(ptsOffset),
                            FormatClockTime(ptsOffset).c_str());
            const uint32_t first = videoQueue.empty() ? audioQueue.front()->pts : videoQueue.front()->pts;
            lastAnchorDts = first - ptsOffset - kFirstDtsLead;
            ctx.trace.Print("MUX First DTS = %lu '%s' ", static_cast<unsigned long>(lastAnchorDts),
                            FormatClockTime(lastAnchorDts).c_str());
            ctx.trace.Print("\tslots = %d @ %d\n", static_cast<int>(lastAnchorDts / 3003),
                            static_cast<int>(lastAnchorDts % 3003));
        }

        // The group: the head and everything before the next I-picture.
        MuxQueue video, audio;
        gopBoundary = kNoPts;
        if (!videoQueue.empty()) video.Append(videoQueue.PopFront());
        while (!videoQueue.empty()) {
            const MuxNode& n = *videoQueue.front();
            if (n.data && PictureType(n.data.get(), n.size) == 1) {
                gopBoundary = n.pts;
                break;
            }
            video.Append(videoQueue.PopFront());
        }
        if (!audioQueue.empty()) audio.Append(audioQueue.PopFront());
        while (!audioQueue.empty() && (gopBoundary == kNoPts || !Before(gopBoundary, audioQueue.front()->pts)))
            audio.Append(audioQueue.PopFront());
        QueuesTaken();

        // Stream times, and each unit's decoding time in its `kind`.
        for (MuxNode* n = video.front(); n != nullptr; n = n->next.get()) {
            n->pts -= ptsOffset;
            const int type = n->data ? PictureType(n->data.get(), n->size) : 0;
            if (type == 3) {
                n->kind = n->pts;
            } else {
                // Never later than the picture's own time, whatever the source did.
                n->kind = Before(lastAnchorDts, n->pts) ? lastAnchorDts : n->pts - 3 * stream().frameDuration;
                lastAnchorDts = n->pts;
            }
        }
        for (MuxNode* n = audio.front(); n != nullptr; n = n->next.get()) {
            n->pts -= ptsOffset;
            n->kind = n->pts;
        }
        WriteGroup(video, audio);
    }
}

}  // namespace velmora
