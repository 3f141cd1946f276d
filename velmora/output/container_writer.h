// The repaired recording straight into Matroska (".mkv") or MP4 (".mp4"):
// MPEG-2 video and Layer II or AC-3 audio copied as they are, with the time
// stamps of the intake, the cuts applied as the multiplexers apply them
// (group accurate, or exact to the picture where the cut file asks), the
// joins and the cut file's chapter points as the container's chapters, and
// the show's title.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "velmora/output/chapter_points.h"
#include "velmora/output/container_file.h"
#include "velmora/output/cut_target.h"
#include "velmora/output/decode_time.h"
#include "velmora/output/output_writer.h"

namespace velmora {

class MuxCutState;

class ContainerWriter : public OutputWriter, public CutTarget {
public:
    ContainerWriter(JobContext& ctx, ContainerKind kind);
    ~ContainerWriter() override;

    // The container's title: the show's when the caller knows it (a
    // transfer); else Open takes the input's file name without extension.
    std::string title;

    int Open(const std::string& name) override;
    void AddPacket(MuxNodePtr node) override;
    void Close() override;

    using CutTarget::QueueVideo;
    void QueueVideo(MuxNodePtr node, uint32_t shift, bool chapterCheck) override;
    void QueueAudio(MuxNodePtr node, uint32_t shift) override;
    void AppendVideo(MuxQueue& nodes) override;
    void MarkRanOut() override;
    // What was written before the failed edge is kept and the file finished.
    void FailAtCut() override;
    std::string EditOutputName() const override { return mainName(); }
    uint32_t frameDuration() const override { return stream().frameDuration; }

    ContainerKind kind() const { return kind_; }
    // Chapters the file got, in output ticks (for the log and the tests).
    const std::vector<int64_t>& chapterTimes() const { return written_; }

protected:
    // Nothing to write yet: the container's header needs the first picture's
    // sequence header and the first audio frame's coding.
    int BeginOutput() override;
    void PumpQueues(PumpMode how) override;

private:
    // The header from what is queued; false when the job cannot go on.
    bool StartContainer();
    // Queued pictures and frames to the file; the last audio frame waits
    // for its successor (whose first bytes may still belong to it) unless `all`.
    void WriteQueued(bool all);
    void WritePicture(const MuxNode& node);
    void WriteAudio(const MuxNode& node);
    void PlaceChapters();
    void AddChapter(int64_t at);
    void GiveUp(const std::string& why);
    void Queued(uint32_t pts);

    ContainerKind kind_;
    ContainerFile file_;
    std::unique_ptr<MuxCutState> cutState_;
    ChapterPoints chapterPoints_;
    std::vector<uint32_t> pendingChapters_;  // output times before the base
    std::vector<int64_t> written_;
    DecodeTimes decodeTimes_;
    uint32_t base_ = kNoPts;      // subtracted from every time stamp written
    uint32_t lowQueued_ = kNoPts;   // the lowest time stamp queued before the header
    uint32_t highQueued_ = kNoPts;  // and the highest
    int64_t endTime_ = 0;         // where the written stream ends (output ticks)
    int64_t firstShown_ = 0;      // output time of the first picture
    bool audioIsAc3_ = false;     // of the audio track
    uint64_t audioDropped_ = 0;   // frames of another coding than the track's, or with no track
    bool dead_ = false;           // the container cannot be written: the job ends
};

}  // namespace velmora
