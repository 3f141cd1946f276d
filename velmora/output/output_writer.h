// The base of every output writer: its files, the naming of output files,
// the drain step that every Close runs first, and the packet intake that
// repairs what the parser hands over before the writer sees it.
//
// The seam to the job layer: the driver calls Open, then Begin with the
// stream facts the analysis found, feeds the parser's packets in through
// AcceptPacket (the writer is the parser's PacketSink), calls Pump after
// every chunk and Close at the end. Pump's result says whether the writer
// wants more (kGoing), has all it will take (kRanOut: the last cut runs to
// the end of the recording) or cannot go on (kFailed); the writer never
// touches the job's run flag.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/input_stream.h"
#include "common/mux_node.h"
#include "velmora/core/packet_sink.h"
#include "velmora/core/stream_info.h"

namespace velmora {

struct JobContext;
class AudioTranscoder;

// The time stamps of the last kCapacity audio frames passed on: a ring in
// arrival order plus an open-addressing count table kept in step with it,
// so "was this stamp among them?" costs O(1) per frame.
class RecentStamps {
public:
    static constexpr size_t kCapacity = 512;

    bool Contains(uint32_t pts) const;
    // Remembers `pts`; the oldest stamp leaves once kCapacity are held.
    void Note(uint32_t pts);

private:
    static constexpr size_t kSlots = 4 * kCapacity;  // a power of two, at most a quarter full
    static size_t Home(uint32_t pts) { return (pts * 2654435761u) >> 21 & (kSlots - 1); }
    void Drop(uint32_t pts);

    std::array<uint32_t, kCapacity> ring_{};
    size_t count_ = 0;
    size_t next_ = 0;
    std::array<uint32_t, kSlots> keys_{};
    std::array<uint16_t, kSlots> uses_{};  // 0: empty slot
};

// The text log file; the job's trace copies every line into its stdio
// stream, which is the only writer of the file.
class TextFileStream : public FileStream {
public:
    ~TextFileStream() override;
    int Open(const std::string& name, const char* mode, Trace* trace = nullptr) override;
    int Close() override;
    int Flush() override;
    std::FILE* handle() const { return file_; }

private:
    std::FILE* file_ = nullptr;
};

// Pump(how): the routine call after every parsed chunk, one more block
// forced out, or the final flush of partial packs.
// What a writer makes; it names the main output (.m2v, .mpg, .key, .vob, .mkv, .mp4).
enum class WriterMode : int { kSplit = 0, kProgramStream = 1, kKeyFile = 2, kVob = 3, kMatroska = 4, kMp4 = 5 };

// The intake's start: nothing before the first I-picture, then none of the
// B-pictures right after it (their references lie before the start).
enum class StartGate { kBeforeFirstI, kLeadingB, kOpen };

enum class PumpMode : int { kRoutine = 0, kOneMoreBlock = 1, kFinal = 2 };

enum class WriterState {
    kGoing,   // takes more packets
    kRanOut,  // complete: what is still to come lies in the last cut
    kFailed,  // cannot go on (an output file could not be created)
};

class OutputWriter : public PacketSink {
public:
    OutputWriter(JobContext& ctx, WriterMode mode);
    virtual ~OutputWriter();
    OutputWriter(const OutputWriter&) = delete;
    OutputWriter& operator=(const OutputWriter&) = delete;

    // Creates the output files for the input `name`; 0 or -1. Never
    // overwrites: a taken name moves on to "-1", "-2", ...
    virtual int Open(const std::string& name);
    virtual void AddPacket(MuxNodePtr node) = 0;
    // Keeps the stream facts, then writes what precedes the data; 1 ok, 0 failure.
    int Begin(const StreamInfo& info);
    // Moves queued data to the files; says whether the writer goes on.
    WriterState Pump(PumpMode how);
    virtual void Close() = 0;
    WriterState state() const { return state_; }
    // The chunks the driver skipped, in file order, handed over before Close.
    virtual void NoteSkippedChunks(const std::vector<uint64_t>& offsets) {}

    // The intake: every picture and audio frame of the parser enters here.
    void AcceptPacket(MuxNodePtr node) override;

    // The audio output stage after the hole patcher: straight to AddPacket,
    // or through the transcoding engine when a mode is set.
    void SubmitAudio(MuxNodePtr node);

    // The transcoder of this writer, when the job transcodes.
    AudioTranscoder* transcoder() const { return transcoder_.get(); }

    // Closes the three files (and stops copying the log into the text file).
    void CloseFiles();

    // Names of the files the last successful Open created (empty when not opened).
    const std::string& mainName() const { return mainName_; }
    const std::string& secondName() const { return secondName_; }
    const std::string& logName() const { return logName_; }
    // The files of this writer that exist now (a cut multiplexer's: those of
    // the stretch being written).
    virtual std::vector<std::string> OutputFiles() const;
    // Removes them (after Close); for a job that failed before it kept any picture.
    void RemoveOutputFiles();
    // A file could not be created or reopened; the job must not be reported as done.
    bool failed() const { return failed_; }
    // Pictures that came through the intake, and those the writer kept for
    // its files (the rest fell inside cuts).
    uint64_t picturesIn() const { return picturesIn_; }
    uint64_t picturesKept() const { return picturesKept_; }
    // The cut list took every picture that came in.
    bool nothingLeft() const { return nothingLeft_; }

    bool writeLogFile = false;
    bool openSecondFile = true;
    WriterMode mode;

    FileStream mainFile;
    FileStream secondFile;
    TextFileStream logFile;

    MuxQueue videoQueue;
    MuxQueue audioQueue;
    MuxNodePtr heldVideo;

    // Intake state.
    StartGate startGate = StartGate::kBeforeFirstI;
    uint32_t lastVideoIn = 0;   // raw pts of the last picture accepted
    uint32_t lastAudioIn = 0;   // raw pts of the last audio frame accepted
    uint32_t resetOffset = 0;   // added to every time stamp after a PTS reset
    int audioResetState = 0;    // 0 normal, 1 reset seen on the audio side, 2 correcting
    MuxQueue resetHeld;         // audio held until the video side has met its reset
    uint32_t lastPatchedPts = 0;
    uint32_t audioFrameTicks = 0;  // standardAudioDiff of the analysis
    uint32_t audioFrameBytes = 0;  // standardFrameLength of the analysis
    RecorderFamily tivoType = RecorderFamily::kUnknown;  // from Begin

protected:
    // What precedes the data (the multiplexer's first pack); 1 ok, 0 failure.
    virtual int BeginOutput() = 0;
    virtual void PumpQueues(PumpMode how) = 0;
    // The last cut runs to the end of the recording: nothing more is taken.
    void ReportRanOut() {
        if (state_ == WriterState::kGoing) state_ = WriterState::kRanOut;
    }
    // No file to go on with: the job fails and nothing more is taken.
    void ReportCannotGoOn() {
        failed_ = true;
        state_ = WriterState::kFailed;
    }
    const StreamInfo& stream() const { return stream_; }

    // Run first by every Close: the transcoder's last frames, then the held picture.
    void Drain();
    // Writes a node's payload; the first failed write of a file is logged and
    // marks the job failed (a full disk must not pass as success).
    void WriteNode(FileStream& file, const MuxNode& node);
    // Flushes the open files, with the same check.
    void FlushFiles();
    void MarkFailed() { failed_ = true; }
    void NoteKept() { ++picturesKept_; }
    // Run at the end of Close: when cuts took every picture there is nothing
    // to write; says so (the driver then fails the file and removes its outputs).
    void CheckCutsLeftSomething();

    JobContext& ctx;

private:
    void ReportWriteError(FileStream& file);
    void ReleaseVideo(MuxNodePtr node);
    void AppendToHeld(const uint8_t* bytes, uint32_t k);
    void AcceptVideo(MuxNodePtr node);
    void AcceptAudio(MuxNodePtr node);
    void PatchHoles(MuxNodePtr node);
    void PassAudio(MuxNodePtr node);  // duplicate check, then the hole patcher
    void ReleaseResetHeld(bool matched);

    // A transcoder failure ends the job; its message is logged already.
    void TranscodeFailed();

    std::string mainName_, secondName_, logName_;
    bool failed_ = false;
    std::unique_ptr<AudioTranscoder> transcoder_;
    uint64_t picturesIn_ = 0, picturesKept_ = 0;
    bool nothingLeft_ = false;
    WriterState state_ = WriterState::kGoing;
    StreamInfo stream_;

    bool videoSeen_ = false;
    uint32_t videoResets_ = 0;  // resets met by the video side
    uint32_t audioResets_ = 0;  // of those, the ones the audio side has applied
    uint32_t lastAudioRaw_ = 0; // raw pts of the last frame while correcting
    bool patchStarted_ = false;
    size_t resetHeldCount_ = 0;

    // Time stamps of the audio frames passed on lately (duplicate check).
    RecentStamps recentAudio_;

    // The silent frame for the last header a hole was patched with.
    uint32_t fillHeader_ = 0;
    std::vector<uint8_t> fillFrame_;
};

}  // namespace velmora
