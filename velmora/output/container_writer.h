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

#include "velmora/output/container_file.h"
#include "velmora/output/decode_time.h"
#include "velmora/output/queueing_writer.h"

namespace velmora {

class ContainerWriter : public QueueingWriter {
public:
    ContainerWriter(JobContext& ctx, ContainerKind kind);
    ~ContainerWriter() override;

    // The container's title: the show's when the caller knows it (a
    // transfer); else Open takes the input's file name without extension.
    std::string title;

    int Open(const std::string& name) override;
    void AddPacket(MuxNodePtr node) override;
    void Close() override;

    void MarkRanOut() override;

    ContainerKind kind() const { return kind_; }
    // Chapters the file got, in output ticks (for the log and the tests).
    const std::vector<int64_t>& chapterTimes() const { return written_; }

protected:
    // Nothing to write yet: the container's header needs the first picture's
    // sequence header and the first audio frame's coding.
    int BeginOutput() override;
    void PumpQueues(PumpMode how) override;
    // Keeps the span of what is queued before the header is written. The
    // placed chapter points wait for the base in placedChapters.
    void NoteQueued(uint32_t pts) override;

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

    ContainerKind kind_;
    ContainerFile file_;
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
