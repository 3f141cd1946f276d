/*
 * Routes video and audio packets either straight into their queues or, while a cut list applies,
 * into the cut states, which are made on the first such packet. Both ways end in the same queues,
 * and each time stamp is reported through NoteQueued before its node is moved away. FinishCuts
 * belongs at the end of the input, since the cut states may still hold packets.
 */
#include "velmora/output/queueing_writer.h"

#include "velmora/core/job_context.h"
#include "velmora/output/cut_mux.h"

namespace velmora {

QueueingWriter::QueueingWriter(JobContext& context, WriterMode writerMode) : OutputWriter(context, writerMode) {}

QueueingWriter::~QueueingWriter() = default;

uint32_t QueueingWriter::cutShift() const { return cutState_ ? cutState_->cutShift : 0; }

void QueueingWriter::AddPacket(MuxNodePtr node) {
    if (!node) return;
    if (node->type != kNodeVideo && node->type != kNodeAudio) return;
    if (applyCuts && ctx.cuts.cutCount > 0) {
        // The cut states read and re-encode whole pictures.
        if (!OwnPayload(*node, &ctx.trace)) return;
        if (!cutState_) cutState_ = std::make_unique<MuxCutState>(*this, ctx);
        cutState_->Add(std::move(node));
        return;
    }
    if (node->type == kNodeVideo)
        QueueVideo(std::move(node), 0);
    else
        QueueAudio(std::move(node), 0);
}

void QueueingWriter::QueueVideo(MuxNodePtr node, uint32_t shift, bool chapterCheck) {
    if (!node) return;
    if (chapterCheck) {
        // Must come before the subtraction below: the check takes the source time stamp and the
        // shift separately.
        chapterPoints.Picture(ctx.cuts, *node, shift, placedChapters);
        ChaptersPlaced();
    }
    node->pts -= shift;
    lastVideoPts = node->pts;
    NoteQueued(node->pts);
    NoteKept();
    videoQueue.Append(std::move(node));
}

void QueueingWriter::QueueAudio(MuxNodePtr node, uint32_t shift) {
    if (!node) return;
    node->pts -= shift;
    NoteQueued(node->pts);
    audioQueue.Append(std::move(node));
}

void QueueingWriter::AppendVideo(MuxQueue& nodes) {
    while (MuxNodePtr n = nodes.PopFront()) {
        // No shift is taken off here, as these time stamps already carry it.
        NoteQueued(n->pts);
        NoteKept();
        videoQueue.Append(std::move(n));
    }
}

void QueueingWriter::FinishCuts() {
    if (cutState_) cutState_->Finish();
}

}  // namespace velmora
