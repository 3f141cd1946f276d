// Cuts in multiplexed output: the cut states that remove the cut stretches
// from one continuous program or VOB stream (time stamps shifted so the
// stream runs on without gaps), and the cut multiplexer that writes each
// kept stretch as a program stream file of its own.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/cut_file.h"
#include "velmora/output/cut_use.h"
#include "velmora/output/frame_accurate.h"
#include "velmora/output/program_stream_mux.h"

namespace velmora {

// A packet's time on the whole-millisecond grid cut files use.
inline uint32_t PacketTime(uint32_t pts) { return pts - pts % 90; }

// The cut end that stands for "to the end of the recording".
constexpr uint32_t kCutToEnd = 0xFFFFFFB4u;

// Ten seconds past the start of a cut to the end, the reading stops.
// True when `pts` says so for this cut list.
bool RunOutReached(const CutTables& cuts, uint32_t pts);

// Where the video side of the cut states stands: outside the cuts; at the
// cut-start picture; the B-pictures shown before it (kept); the rest of its
// group; the B-pictures after the next I-picture; the start group fed back
// through; inside the cut; the B-pictures shown before the cut-end picture
// (cut); the end group; the B-pictures after the next I-picture, then the join.
enum class VideoCutState {
    kOutside = 0,
    kCutStart = 1,
    kLeadingB = 2,
    kStartGroup = 3,
    kStartGroupDone = 4,
    kReplayStartGroup = 5,
    kInside = 6,
    kEndLeadingB = 7,
    kEndGroup = 8,
    kEndGroupDone = 9,
};
// The audio side: before the cut; waiting for video to fix where the cut
// starts; kept up to that time; inside, waiting for where it ends; dropped
// up to that time.
enum class AudioCutState { kBefore = 0, kAwaitStart = 1, kUntilStart = 2, kInside = 3, kUntilEnd = 4 };
// The split multiplexer's states over its stretches (one file per stretch).
enum class VideoStretchState { kBeforeFirst = 0, kFirstGroup = 1, kPlaying = 2, kBeforeNextCut = 3, kInside = 4 };
enum class AudioStretchState { kNone = 0, kOutside = 1, kInside = 2 };

// The cut states of a multiplexer or a container writer. Group accurate,
// and exact to the picture where a cut entry gives a field entry
// (re-encoding the pictures of the edge's group that stay); an edge that
// cannot be made exact is cut at its group edge, saying so.
class MuxCutState {
public:
    MuxCutState(CutTarget& target, JobContext& ctx);
    ~MuxCutState();

    void Add(MuxNodePtr node);
    // The input has ended: what the states still hold and may be kept is queued.
    void Finish();

    uint32_t cutShift = 0;
    VideoCutState videoCutState = VideoCutState::kOutside;
    AudioCutState audioCutState = AudioCutState::kBefore;
    int videoCutIndex = 0;
    int audioCutIndex = 0;
    uint32_t audioShiftBefore = 0;
    uint32_t faeBase = 0;
    uint32_t nextGroupPts = kNoPts;
    bool firstVideo = true;
    bool firstAudio = true;

private:
    void Video(MuxNodePtr node);
    void Audio(MuxNodePtr node);
    // Queues the join and shifts what follows; state 0 again, next cut.
    void EndCut();
    // The frame-accurate edges; false when the edge falls back to the group edge.
    FrameEditRequest Request(int which, int frameIndex, int cutIndex) const;
    bool FrameAccurateStart(int index);
    bool FrameAccurateEnd(int index);
    // A cut to the end that starts on a key frame: the B-pictures shown
    // before that I-picture (sent after it) lean on it, and no join follows
    // to carry them. The group before the cut is held back while such a cut
    // is next, then re-encoded with those B-pictures as its last pictures.
    bool HoldsGroupBefore(int index) const;
    void ReleaseHeld();
    void KeepShownBefore(int index);
    // Feeds the held audio through the states again, now that video has decided.
    void FeedHeld();
    // The cut video works on starts (or ends) with this picture.
    bool StartsCut(const MuxNode& node, int type);
    bool EndsCut(const MuxNode& node, int type);
    CutEntry& cut(int index);
    int count() const;
    uint32_t ShiftBefore(int index) const { return shiftBefore_[static_cast<size_t>(index)]; }

    CutTarget& mux_;
    JobContext& ctx_;
    MuxQueue startGroup_;
    MuxQueue keptB_;
    MuxQueue endGroup_;
    MuxQueue heldAudio_;
    MuxQueue heldGroup_;  // decode order, from its I-picture; time stamps not shifted
    size_t heldCount_ = 0;
    // Where video really started and ended each cut (the next group when a
    // cut edge matches no picture), the shift in force before each cut, and
    // the cuts video passed without meeting.
    std::array<uint32_t, kMaxCuts + 1> shiftBefore_{};
    std::array<uint32_t, kMaxCuts> videoStart_{};
    std::array<bool, kMaxCuts> skipped_{};
    // Cuts whose start was re-encoded: the output runs on from faeBase.
    std::array<bool, kMaxCuts> exactStart_{};
    CutUse use_;
    uint32_t videoEnd_ = 0;
    uint32_t videoEndPts_ = 0;  // the cut-end picture's own time stamp
    // A frame-accurate edge failed: the output ends at that cut.
    bool stoppedAtCut_ = false;
};

// "Split Multiplex": every kept stretch becomes a program stream (or VOB)
// file of its own, named by the writer naming rules (show.ty.mpg,
// show.ty-1.mpg, ...). One object lives for the whole job; it swaps the
// stretch's multiplexer inside, so the intake state carries across.
class CutMultiplexer : public OutputWriter {
public:
    CutMultiplexer(JobContext& ctx, bool vob, uint32_t packSize, bool ulead);
    ~CutMultiplexer() override;

    int Open(const std::string& name) override;
    void AddPacket(MuxNodePtr node) override;
    int BeginOutput() override;
    void PumpQueues(PumpMode how) override;
    void Close() override;

    bool ulead;
    bool vob;
    uint32_t packSize;
    bool audioIsAc3 = false;
    VideoStretchState videoStretchState = VideoStretchState::kBeforeFirst;
    AudioStretchState audioStretchState = AudioStretchState::kNone;

    // The multiplexer of the stretch being written (null before Open or after a failure).
    ProgramStreamMux* current() const { return stretch_.get(); }
    std::vector<std::string> OutputFiles() const override;
    // Main files written so far, in order.
    const std::vector<std::string>& files() const { return files_; }
    bool ranOut() const { return state() == WriterState::kRanOut; }

private:
    int Inside(uint32_t pts) const;  // the cut holding the packet, or -1
    CutUse use_;
    std::unique_ptr<ProgramStreamMux> NewStretch();
    void StartNextStretch();
    void CloseStretch();
    void KeepAudio(MuxNodePtr node);

    std::unique_ptr<ProgramStreamMux> stretch_;
    std::string inputName_;
    std::vector<std::string> files_;
    std::vector<std::string> lastFiles_;  // of the last stretch, once closed
    int stretchNumber_ = 0;       // of the file being written, from 0
    int audioStretchNumber_ = 0;  // of the stretch the audio is in
    MuxQueue earlyAudio_;         // audio of the next stretch that came before its first picture
    size_t earlyCount_ = 0;
    bool begun_ = false;
    bool dead_ = false;           // a stretch file could not be created: the job ends
    bool closed_ = false;
};

}  // namespace velmora
