#include "velmora/output/split_writer.h"

#include "velmora/jobs/job_context.h"
#include "velmora/output/sync_report.h"

namespace velmora {

namespace {

// Strictly inside a cut, on whole milliseconds (cut files store clock times).
bool InsideCut(const CutTables& cuts, uint32_t pts) {
    const uint32_t t = pts / 90 * 90;
    const int count = cuts.cutCount < kMaxCuts ? cuts.cutCount : kMaxCuts;
    for (int i = 0; i < count; ++i) {
        const CutEntry& c = cuts.cutTable[static_cast<size_t>(i)];
        if (c.start < t && t < c.end) return true;
    }
    return false;
}

}  // namespace

SplitWriter::SplitWriter(JobContext& context) : OutputWriter(context, 0) {}

SplitWriter::~SplitWriter() = default;

int SplitWriter::Open(const std::string& name) {
    inputName_ = name;
    return OutputWriter::Open(name);
}

int SplitWriter::Begin() { return 1; }

void SplitWriter::WriteQueue(MuxQueue& queue, FileStream& file) {
    while (MuxNodePtr node = queue.PopFront()) WriteNode(file, *node);
}

void SplitWriter::Pump(int /*how*/) {
    WriteQueue(videoQueue, mainFile);
    WriteQueue(audioQueue, secondFile);
}

void SplitWriter::AddPacket(MuxNodePtr node) {
    if (!node) return;
    const bool video = node->type == kNodeVideo;
    if (!video && node->type != kNodeAudio) return;
    int& state = video ? videoState_ : audioState_;
    if (InsideCut(ctx.cuts, node->pts)) {
        if (state == 1) {
            state = 2;
            (video ? videoNewSegment_ : audioNewSegment_) = true;
        }
        return;
    }
    state = 1;
    Keep(std::move(node), video);
}

void SplitWriter::Keep(MuxNodePtr node, bool video) {
    if (!(video ? videoNewSegment_ : audioNewSegment_)) {
        (video ? videoQueue : audioQueue).Append(std::move(node));
        return;
    }
    (video ? pendingVideoBytes_ : pendingAudioBytes_) += node->size;
    (video ? pendingVideo_ : pendingAudio_).Append(std::move(node));
    if (!pendingVideo_.empty() && !pendingAudio_.empty()) {
        BeginSegment();
    } else if (pendingVideoBytes_ > pendingLimit || pendingAudioBytes_ > pendingLimit) {
        // One stream of the stretch never shows; do not hold the other in
        // memory for ever.
        ctx.trace.Print("\nSegment %d has no %s; it starts without it.\n", segmentNumber_,
                        pendingAudio_.empty() ? "audio" : "video");
        BeginSegment();
    }
}

void SplitWriter::BeginSegment() {
    if (!pendingVideo_.empty() && !pendingAudio_.empty()) {
        AppendSyncLine(syncReport_, segmentNumber_, pendingVideo_.front()->pts, pendingAudio_.front()->pts);
    }
    if (segmentNumber_ > 1) {
        // What is still queued belongs to the stretch before the cut.
        Pump(0);
        CloseFiles();
        OutputWriter::Open(inputName_);
    }
    WriteQueue(pendingVideo_, mainFile);
    WriteQueue(pendingAudio_, secondFile);
    pendingVideoBytes_ = 0;
    pendingAudioBytes_ = 0;
    videoNewSegment_ = false;
    audioNewSegment_ = false;
    ++segmentNumber_;
}

void SplitWriter::Close() {
    if (closed_) return;
    closed_ = true;
    Drain();
    Pump(0);
    // A last stretch with only one of the two streams is not written.
    pendingVideo_.FreeList();
    pendingAudio_.FreeList();
    pendingVideoBytes_ = 0;
    pendingAudioBytes_ = 0;
    ctx.trace.Text(syncReport_);
    ctx.trace.Text("\n");
    FlushFiles();
}

}  // namespace velmora
