// Recovery from damaged chunks. A chunk that checkNumRecs refuses (other
// than a part header) lost the records it carried, so the picture and the
// audio packet that were being assembled when it came have a hole: they are
// dropped, never written. The video resumes at the next I-picture (and
// leaves out the B-pictures that lean on the lost pictures before it), the
// audio at the next packet start. Time stamps are the recording's own, so
// both streams stay in step across the gap.
#include <cinttypes>
#include <cstring>

#include "common/clock_time.h"
#include "common/es_headers.h"
#include "common/start_codes.h"
#include "common/trace.h"
#include "common/ty_chunk.h"
#include "velmora/core/job_context.h"
#include "velmora/ty/ty_parser.h"

namespace velmora {

namespace {
}

void TyParser::NoteRefused(const uint8_t* chunk, size_t len) {
    const bool damaged = !IsPartHeaderChunk(chunk, len);
    // Named at once, so damage at the very end is named too; a run of
    // refused chunks is kept as one entry and its damage named once.
    const bool joins = !refused_.empty() && chunkPos >= 0 &&
                       refused_.back().lastPos + static_cast<int64_t>(kChunkSize) == chunkPos;
    if (damaged && (!joins || refused_.back().damaged == 0))
        ctx_.trace.Print("\nDamaged chunk at offset %" PRId64 " skipped; what it carried is lost.\n", chunkPos);
    if (joins) {
        Refusal& r = refused_.back();
        r.lastPos = chunkPos;
        ++r.count;
        if (damaged && r.damaged++ == 0) r.firstDamaged = chunkPos;
        return;
    }
    refused_.push_back({chunkPos, chunkPos, 1, damaged ? 1u : 0u, chunkPos});
}

void TyParser::MeetRefused() {
    // The analysis refuses chunks while gathering and parses the good ones
    // later, so a refusal counts when the parsing passes its place.
    size_t met = 0;
    while (met < refused_.size() && (chunkPos < 0 || refused_[met].lastPos < chunkPos)) {
        const Refusal& r = refused_[met++];
        refusedSinceSeq += r.count;
        if (r.damaged > 1)
            ctx_.trace.Print("%u damaged chunks from offset %" PRId64 " skipped.\n", r.damaged, r.firstDamaged);
        if (r.damaged != 0) DropAssembly();
    }
    refused_.erase(refused_.begin(), refused_.begin() + static_cast<ptrdiff_t>(met));
}

void TyParser::DropAssembly() {
    if (seqState != 0) {
        if (frameLen > 0 || frameOverflow) ++droppedPictures_;
        frameLen = 0;
        ClearFrame();
        frameOverflow = false;
        seqPending = 0;
        awaitStart_ = true;
        resync_ = Resync::kAwaitKey;
    }
    // The gathering may lack its end; the packet before it is whole and goes on.
    if (audOpen && !audOverflow) FinishAudio();
    havePending = false;
    pendingSize = 0;
    audOpen = false;
    audOverflow = false;
    audLen = 0;
    audioResync_ = true;
}

bool TyParser::AwaitPictureStart(int subType, uint32_t recSize, const uint8_t* payload, uint32_t n) {
    if (tivoType == RecorderFamily::kSeries2) {
        if (subType != 7 && subType != 10 && subType != 11) return true;
        awaitStart_ = false;
        return false;
    }
    if (subType == 7) {
        awaitStart_ = false;
        return false;
    }
    if (subType != 6 || recSize != 16) return true;
    // The PES header of the next picture: its data records follow.
    awaitStart_ = false;
    framePTS = GetPesPTS(payload, n, &ctx_.trace);
    framePos = chunkPos;
    return true;
}

bool TyParser::PassVideo(MuxNode& node) {
    if (resync_ == Resync::kNone) {
        lastVideoOut_ = node.pts;
        return true;
    }
    // The checks below read the whole picture.
    if (!OwnPayload(node, &ctx_.trace)) return false;
    const int type = PictureType(node.data.get(), node.size);
    if (resync_ == Resync::kLeadingB) {
        if (type == 3) {
            ++droppedPictures_;
            return false;
        }
        ReportVideoResumed();
        lastVideoOut_ = node.pts;
        return true;
    }
    if (type != 1) {
        ++droppedPictures_;
        return false;
    }
    // Bytes in front of the first start code belong to the dropped picture.
    ptrdiff_t k = FindStartPrefix(node.data.get(), node.size);
    if (k > 0) {
        std::memmove(node.data.get(), node.data.get() + k, node.size - static_cast<uint32_t>(k));
        node.size -= static_cast<uint32_t>(k);
    }
    resumePts_ = node.pts;
    keptBefore_ = lastVideoOut_;
    // In an open group the B-pictures after the I-picture refer to the
    // picture before it, which is lost.
    if (GopClosed(node.data.get(), node.size) == 1)
        ReportVideoResumed();
    else
        resync_ = Resync::kLeadingB;
    lastVideoOut_ = node.pts;
    return true;
}

void TyParser::ReportVideoResumed() {
    ctx_.trace.Print("Video resumes at %s after the damage; %u pictures dropped (the last picture kept before it is at %s).\n",
                     FormatClockTime(resumePts_).c_str(), droppedPictures_, FormatClockTime(keptBefore_).c_str());
    droppedPictures_ = 0;
    resync_ = Resync::kNone;
}

void TyParser::NoteAudioOut(uint32_t pts) {
    if (audioResync_) {
        audioResync_ = false;
        // The frames in between are counted by the reference frame step.
        uint32_t missing = 0;
        const uint32_t step = standardAudioDiff;
        if (lastAudioOut_ != kNoPts && pts > lastAudioOut_ && step != 0) {
            const uint32_t frames = (pts - lastAudioOut_ + step / 2) / step;
            missing = frames > 0 ? frames - 1 : 0;
        }
        ctx_.trace.Print("Audio resumes at %s after the damage; %u audio frames dropped (the last frame kept before it is at %s).\n",
                         FormatClockTime(pts).c_str(), missing, FormatClockTime(lastAudioOut_).c_str());
    }
    lastAudioOut_ = pts;
}

}  // namespace velmora
