// The writers that queue both streams for writing later: the program stream
// multiplexers and the container writers. What they share is the way in:
// the cut states when a cut list is loaded, the chapter points placed as
// pictures are queued, the cut shift taken off and the kept count. The time
// bookkeeping over what is queued is each writer's own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "velmora/output/chapter_points.h"
#include "velmora/output/cut_target.h"
#include "velmora/output/output_writer.h"

namespace velmora {

class MuxCutState;

class QueueingWriter : public OutputWriter, public CutTarget {
public:
    QueueingWriter(JobContext& ctx, WriterMode mode);
    ~QueueingWriter() override;

    // Through the cut states while a cut list is loaded (and applyCuts is on).
    void AddPacket(MuxNodePtr node) override;

    // Queueing as the cut states use it: the chapter check on the source
    // time stamp (skipped for re-encoded pictures), then `shift` removed;
    // lastVideoPts follows.
    using CutTarget::QueueVideo;
    void QueueVideo(MuxNodePtr node, uint32_t shift, bool chapterCheck) final;
    void QueueAudio(MuxNodePtr node, uint32_t shift) final;
    // Pictures whose time stamps are already shifted.
    void AppendVideo(MuxQueue& nodes) final;

    void FailAtCut() override { ReportCannotGoOn(); }
    std::string EditOutputName() const override { return mainName(); }
    uint32_t frameDuration() const override { return stream().frameDuration; }

    // Time removed by cuts so far.
    uint32_t cutShift() const;

    // Off inside the cut multiplexer, which applies the cut list itself.
    bool applyCuts = true;
    uint32_t lastVideoPts = 0;     // of the last picture queued
    ChapterPoints chapterPoints;   // its nextChapter: the next chapter-list entry

protected:
    // A picture or an audio frame was queued with this (shifted) time stamp.
    virtual void NoteQueued(uint32_t pts) = 0;
    // The chapter check placed points in placedChapters (output times before
    // the time base); a writer that knows its base may write them now.
    virtual void ChaptersPlaced() {}
    // The input has ended: the cut states queue what they still hold.
    void FinishCuts();

    std::vector<uint32_t> placedChapters;  // waiting for the time base

private:
    std::unique_ptr<MuxCutState> cutState_;
};

}  // namespace velmora
