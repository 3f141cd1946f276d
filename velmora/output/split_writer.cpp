#include "velmora/output/split_writer.h"

#include "common/es_headers.h"
#include "velmora/core/job_context.h"
#include "velmora/output/sync_report.h"

namespace velmora {

namespace {

// The cut that holds packet time `t` strictly inside, or -1. Times are whole
// milliseconds, as cut files store clock times.
int CutAt(const CutTables& cuts, uint32_t t) {
    const int count = cuts.cutCount < kMaxCuts ? cuts.cutCount : kMaxCuts;
    for (int i = 0; i < count; ++i) {
        const CutEntry& c = cuts.cutTable[static_cast<size_t>(i)];
        if (c.start < t && t < c.end) return i;
    }
    return -1;
}

}  // namespace

SplitWriter::SplitWriter(JobContext& context) : OutputWriter(context, WriterMode::kSplit) {}

SplitWriter::~SplitWriter() = default;

int SplitWriter::Open(const std::string& name) {
    inputName_ = name;
    return OutputWriter::Open(name);
}

int SplitWriter::BeginOutput() { return 1; }

void SplitWriter::WriteQueue(MuxQueue& queue, FileStream& file) {
    while (MuxNodePtr node = queue.PopFront()) WriteNode(file, *node);
}

void SplitWriter::PumpQueues(PumpMode how) {
    WriteQueue(videoQueue, mainFile);
    WriteQueue(audioQueue, secondFile);
}

void SplitWriter::AddPacket(MuxNodePtr node) {
    if (!node) return;
    const bool video = node->type == kNodeVideo;
    if (!video && node->type != kNodeAudio) return;
    Stream& st = video ? video_ : audio_;
    MuxQueue& queue = video ? videoQueue : audioQueue;
    const uint32_t t = node->pts / 90 * 90;

    const int cut = CutAt(ctx.cuts, t);
    if (cut >= 0 && video) use_.Met(cut);
    if (cut >= 0) {
        // Pictures come in decode order, so a few of a cut's pictures can
        // follow the first one kept after it; they must not open the cut again.
        if (st.state == 1 && cut == st.cut) return;
        if (st.state == 1) {
            st.state = 2;
            st.newSegment = true;
        }
        st.cut = cut;
        if (video) st.needPicture = true;
        return;
    }
    if (st.state == 2 && t <= ctx.cuts.cutTable[static_cast<size_t>(st.cut)].start) {
        // A picture from before the cut that arrives after one inside it:
        // it ends the stretch before, whose files are still the open ones.
        queue.Append(std::move(node));
        return;
    }
    st.state = 1;
    if (video && st.needPicture) {
        // A stretch after a cut decodes only from an I-picture on.
        if (PictureType(node->data.get(), node->size) != 1) return;
        st.needPicture = false;
    }
    Keep(std::move(node), st, queue);
}

void SplitWriter::Keep(MuxNodePtr node, Stream& st, MuxQueue& queue) {
    if (node->type == kNodeVideo) NoteKept();
    if (!st.newSegment) {
        queue.Append(std::move(node));
        return;
    }
    st.pendingBytes += node->size;
    st.pending.Append(std::move(node));
    if (!video_.pending.empty() && !audio_.pending.empty()) {
        BeginSegment();
    } else if (st.pendingBytes > pendingLimit) {
        // One stream of the stretch never shows; do not hold the other in
        // memory for ever.
        ctx.trace.Print("\nSegment %d has no %s; it starts without it.\n", segmentNumber_,
                        audio_.pending.empty() ? "audio" : "video");
        BeginSegment();
    }
}

void SplitWriter::BeginSegment() {
    if (!video_.pending.empty() && !audio_.pending.empty()) {
        AppendSyncLine(syncReport_, segmentNumber_, video_.pending.front()->pts, audio_.pending.front()->pts);
    }
    if (segmentNumber_ > 1) {
        // What is still queued belongs to the stretch before the cut.
        Pump(PumpMode::kRoutine);
        CloseFiles();
        OutputWriter::Open(inputName_);
    }
    WriteQueue(video_.pending, mainFile);
    WriteQueue(audio_.pending, secondFile);
    for (Stream* st : {&video_, &audio_}) {
        st->pendingBytes = 0;
        st->newSegment = false;
    }
    ++segmentNumber_;
}

void SplitWriter::Close() {
    if (closed_) return;
    closed_ = true;
    Drain();
    Pump(PumpMode::kRoutine);
    // A last stretch after a cut with only one of the two streams is not
    // written. A recording that never had the other stream (video only, or
    // audio this input does not carry) still gets what it has.
    if (segmentNumber_ == 1 && (!video_.pending.empty() || !audio_.pending.empty())) {
        ctx.trace.Print("\nThe recording has no %s; writing it without.\n",
                        audio_.pending.empty() ? "audio" : "video");
        BeginSegment();
    }
    for (Stream* st : {&video_, &audio_}) {
        st->pending.FreeList();
        st->pendingBytes = 0;
    }
    use_.ReportUnmet(ctx.cuts, ctx.trace);
    CheckCutsLeftSomething();
    ctx.trace.Text(syncReport_);
    ctx.trace.Text("\n");
    FlushFiles();
}

}  // namespace velmora
