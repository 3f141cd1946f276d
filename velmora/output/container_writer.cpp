/*
 * Moves queued pictures and audio frames into an MKV or MP4 file through ContainerFile. Routine
 * pumps wait until the queued time stamps span ten seconds; then StartContainer reads the track
 * facts from the queued data, picks one time base and starts the file, and WriteQueued empties the
 * queues from then on. Close starts the file late if that span was never reached, writes the rest
 * and finishes it. GiveUp sets dead_, after which new packets are dropped and pumps do nothing.
 */
#include "velmora/output/container_writer.h"

#include <algorithm>
#include <cinttypes>
#include <filesystem>

#include "common/clock_time.h"
#include "common/es_headers.h"
#include "velmora/core/job_context.h"

namespace velmora {

namespace {

// As the multiplexers: ten seconds are queued before the time base is
// chosen, so material that arrives late within them is not cut off.
constexpr int32_t kQueueLead = 900000;

const char* KindName(ContainerKind kind) { return kind == ContainerKind::kMp4 ? "MP4" : "MKV"; }

// Signed distance a - b on the circle of 32-bit time stamps.
int32_t Distance(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }

}  // namespace

ContainerWriter::ContainerWriter(JobContext& context, ContainerKind kind)
    : QueueingWriter(context, kind == ContainerKind::kMp4 ? WriterMode::kMp4 : WriterMode::kMatroska), kind_(kind) {}

ContainerWriter::~ContainerWriter() = default;

int ContainerWriter::Open(const std::string& name) {
    openSecondFile = false;
    // Without a title the file name serves, less directory and extension: "a/film.mkv" gives
    // "film".
    if (title.empty()) title = std::filesystem::path(name).stem().string();
    return OutputWriter::Open(name);
}

int ContainerWriter::BeginOutput() { return 1; }

void ContainerWriter::MarkRanOut() {
    if (state() == WriterState::kGoing)
        ctx.trace.Level(1, "%s: The last cut runs to the end of the recording; reading stops.\n", KindName(kind_));
    ReportRanOut();
}

void ContainerWriter::AddPacket(MuxNodePtr node) {
    if (!dead_) QueueingWriter::AddPacket(std::move(node));
}

// Tracks the range of queued time stamps for the ten-second test and the time base; once the file
// has started neither is needed.
void ContainerWriter::NoteQueued(uint32_t pts) {
    if (file_.started() || pts == kNoPts) return;
    if (lowQueued_ == kNoPts) {
        lowQueued_ = highQueued_ = pts;
        return;
    }
    // Signed distances keep the range right across a wrap: 0x00000010 counts as 32 above
    // 0xFFFFFFF0.
    if (Distance(pts, lowQueued_) < 0) lowQueued_ = pts;
    if (Distance(pts, highQueued_) > 0) highQueued_ = pts;
}

// Only the first reason is logged. Emptying both queues drops what could no longer be written.
void ContainerWriter::GiveUp(const std::string& why) {
    if (!dead_) ctx.trace.Print("Failed to write file %s: %s\n", mainName().c_str(), why.c_str());
    dead_ = true;
    ReportCannotGoOn();
    videoQueue.FreeList();
    audioQueue.FreeList();
}

bool ContainerWriter::StartContainer() {
    VideoTrackFacts video;
    bool haveVideo = false;
    for (const MuxNode* n = videoQueue.front(); n != nullptr && !haveVideo; n = n->next.get())
        haveVideo = n->data && ReadVideoTrackFacts(n->data.get(), n->size, video);
    // An empty video queue is allowed and gives a file with audio only; pictures without a
    // readable sequence header end the job.
    if (!videoQueue.empty() && !haveVideo) {
        GiveUp("no sequence header in the first pictures: the picture size is unknown");
        return false;
    }
    AudioTrackFacts audio;
    bool haveAudio = false;
    for (const MuxNode* n = audioQueue.front(); n != nullptr && !haveAudio; n = n->next.get())
        haveAudio = n->data && ReadAudioTrackFacts(n->data.get(), n->size, audio);
    if (!haveVideo && !haveAudio) {
        GiveUp("neither a picture nor an audio frame to write");
        return false;
    }
    // Fixes the coding of the audio track; WriteAudio leaves out frames of the other one.
    audioIsAc3_ = haveAudio && audio.ac3;

    // One base for both streams keeps their offset in the source. The first
    // picture decodes three frame periods before it is shown; no time
    // written may come before zero.
    base_ = lowQueued_;
    // With 3600 ticks a frame, a first picture at 100000 decodes at 89200. If the lowest queued
    // stamp is 95000, the base moves down to 89200 and the picture is shown at 10800.
    if (const MuxNode* first = videoQueue.front(); first != nullptr && first->pts != kNoPts) {
        const uint32_t firstDecode = first->pts - 3 * stream().frameDuration;
        if (Distance(firstDecode, base_) < 0) base_ = firstDecode;
    }
    if (!file_.Start(mainFile, kind_, haveVideo ? &video : nullptr, haveAudio ? &audio : nullptr, title)) {
        GiveUp(file_.error());
        return false;
    }
    if (haveVideo)
        ctx.trace.Print("%s: video MPEG-2 %dx%d at %d/%d\n", KindName(kind_), video.width, video.height,
                        video.frameRateNum, video.frameRateDen);
    if (haveAudio)
        ctx.trace.Print("%s: audio %s %d Hz, %d channels, %d kbit/s\n", KindName(kind_), audio.ac3 ? "AC-3" : "MPEG Layer II",
                        audio.sampleRate, audio.channels, audio.bitRate / 1000);
    else
        ctx.trace.Print("%s: no audio in the first seconds; the file has no audio track.\n", KindName(kind_));
    if (!title.empty()) ctx.trace.Print("%s: title '%s'\n", KindName(kind_), title.c_str());
    // Must be set before PlaceChapters, because AddChapter compares with it: with a first picture
    // at 10800, a chapter at 10800 moves to 0.
    if (const MuxNode* first = videoQueue.front(); first != nullptr && first->pts != kNoPts)
        firstShown_ = Distance(first->pts, base_);
    PlaceChapters();
    return true;
}

// The list is emptied once handed on, so the second call, from Close, adds only points placed
// since. Without a base there is nothing to count from and the points stay.
void ContainerWriter::PlaceChapters() {
    if (base_ == kNoPts) return;
    for (uint32_t t : placedChapters) AddChapter(Distance(t, base_));
    placedChapters.clear();
}

void ContainerWriter::AddChapter(int64_t at) {
    // A chapter on the first picture starts the stream (which begins a few
    // frame periods before it is shown).
    if (at <= firstShown_) at = 0;
    file_.AddChapter(at);
    written_.push_back(at);
}

void ContainerWriter::WritePicture(const MuxNode& node) {
    const int type = node.data ? PictureType(node.data.get(), node.size) : 0;
    // Called before the check below, so decodeTimes_ also sees the pictures that are left out.
    const uint32_t decode = decodeTimes_.Next(type, node.pts, stream().frameDuration);
    if (node.pts == kNoPts || Distance(node.pts, base_) < 0) {
        ctx.trace.Level(1, "%s: a picture before the start of the stream is left out\n", KindName(kind_));
        return;
    }
    const int64_t pts = Distance(node.pts, base_);
    const int64_t dts = std::max<int64_t>(Distance(decode, base_), 0);
    if (node.mark != 0) {
        // A join: a chapter starts at the first picture after the cut.
        AddChapter(pts);
    }
    if (!file_.Write(ContainerFile::kVideo, node.data.get(), node.size, pts, dts, type == 1)) {
        GiveUp(file_.error());
        return;
    }
    // Pictures arrive in decoding order, so the last one written need not be the last one shown:
    // after one at 18000, one at 7200 leaves the end at 21600.
    endTime_ = std::max(endTime_, pts + stream().frameDuration);
}

void ContainerWriter::WriteAudio(const MuxNode& node) {
    if (!file_.hasTrack(ContainerFile::kAudio) || !node.data || node.size == 0 ||
        IsAc3Frame(node.data.get(), node.size) != audioIsAc3_ || node.pts == kNoPts ||
        Distance(node.pts, base_) < 0) {
        ++audioDropped_;
        return;
    }
    const int64_t pts = Distance(node.pts, base_);
    // Audio is decoded in the order it is played, so one time serves as both, and each frame is
    // marked as a key frame.
    if (!file_.Write(ContainerFile::kAudio, node.data.get(), node.size, pts, pts, true)) GiveUp(file_.error());
}

void ContainerWriter::WriteQueued(bool all) {
    // Time stamps stay; only the few bytes of a frame that came with the
    // next one move back to it.
    RealignAudio(audioQueue, &ctx.trace);
    while (!dead_ && !videoQueue.empty()) WritePicture(*videoQueue.PopFront());
    // Unless `all` is set the last audio frame stays queued, as RealignAudio may still move bytes
    // back to it from the frame that follows.
    while (!dead_ && !audioQueue.empty() && (all || audioQueue.front() != audioQueue.back()))
        WriteAudio(*audioQueue.PopFront());
}

void ContainerWriter::PumpQueues(PumpMode how) {
    if (dead_ || !mainFile.isOpen()) return;
    if (!file_.started()) {
        if (videoQueue.empty() && audioQueue.empty()) return;
        // Only a routine pump waits for the lead; any other kind starts the file with what is
        // queued and then writes the last audio frame too.
        if (how == PumpMode::kRoutine && Distance(highQueued_, lowQueued_) < kQueueLead) return;
        if (!StartContainer()) return;
    }
    WriteQueued(how != PumpMode::kRoutine);
}

void ContainerWriter::Close() {
    if (!mainFile.isOpen()) return;
    Drain();
    FinishCuts();
    // A recording shorter than the queue lead gets here with its file not yet started.
    if (!dead_ && !file_.started() && (!videoQueue.empty() || !audioQueue.empty())) StartContainer();
    if (!dead_ && file_.started()) WriteQueued(true);
    PlaceChapters();
    if (file_.started()) {
        // Finish also runs after a failed write, so the file still gets what trailer it can;
        // GiveUp is skipped then because the reason is already logged.
        if (!file_.Finish(endTime_) && !dead_) GiveUp(file_.error());
    } else if (!dead_) {
        GiveUp("nothing was written");
    }
    if (audioDropped_ > 0)
        ctx.trace.Print("%s: %" PRIu64 " audio frames left out (another coding than the audio track's, or before "
                        "the start)\n",
                        KindName(kind_), audioDropped_);
    if (file_.adjusted() > 0)
        ctx.trace.Print("%s: %" PRIu64 " time stamps moved so that decoding times rise\n", KindName(kind_),
                        file_.adjusted());
    ctx.trace.Level(1, "%s: %zu chapters, the stream ends at %s\n", KindName(kind_), written_.size(),
                    FormatClockTime(static_cast<uint32_t>(endTime_)).c_str());
    videoQueue.FreeList();
    audioQueue.FreeList();
    FlushFiles();
    CloseFiles();
    CheckCutsLeftSomething();
}

}  // namespace velmora
