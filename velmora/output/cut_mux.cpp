#include "velmora/output/cut_mux.h"

#include <algorithm>
#include <limits>

#include "common/clock_time.h"
#include "common/es_headers.h"
#include "velmora/core/job_context.h"
#include "velmora/output/transcode_modes.h"
#include "velmora/output/frame_accurate.h"

namespace velmora {

namespace {

constexpr uint32_t kRunOutTicks = 900000;
// Audio of a stretch whose first picture has not come yet is held at most this long.
constexpr size_t kMaxEarlyAudio = 8192;
// A group held before a cut to the end is a few dozen pictures; a stream
// without key frames for this long is let through as it is.
constexpr size_t kMaxHeldPictures = 600;

int TypeOf(const MuxNode& n) { return n.data ? PictureType(n.data.get(), n.size) : 0; }

int CutCount(const CutTables& cuts) { return std::clamp(cuts.cutCount, 0, kMaxCuts); }

}  // namespace

bool RunOutReached(const CutTables& cuts, uint32_t pts) {
    const int count = CutCount(cuts);
    if (count == 0) return false;
    const CutEntry& last = cuts.cutTable[static_cast<size_t>(count - 1)];
    return last.end == kCutToEnd && uint64_t{PacketTime(pts)} > uint64_t{last.start} + kRunOutTicks;
}

// ---------------------------------------------------------------------------
// Cut states of the multiplexer.

MuxCutState::MuxCutState(CutTarget& target, JobContext& ctx) : mux_(target), ctx_(ctx) {}

MuxCutState::~MuxCutState() = default;

int MuxCutState::count() const { return CutCount(ctx_.cuts); }

CutEntry& MuxCutState::cut(int index) { return ctx_.cuts.cutTable[static_cast<size_t>(index)]; }

void MuxCutState::Add(MuxNodePtr node) {
    if (!node || stoppedAtCut_) return;
    if (RunOutReached(ctx_.cuts, node->pts)) mux_.MarkRanOut();
    if (node->type == kNodeVideo)
        Video(std::move(node));
    else
        Audio(std::move(node));
}

bool MuxCutState::StartsCut(const MuxNode& node, int type) {
    const CutEntry& c = cut(videoCutIndex);
    const uint32_t t = PacketTime(node.pts);
    if (t == c.start) return true;
    // No picture at the cut's start time: the cut begins with the next group inside it.
    if (type == 1 && c.start < t && t < c.end) {
        ctx_.trace.Print("Cut %d: no picture at %s; the cut starts at %s.\n", videoCutIndex,
                         FormatClockTime(c.start).c_str(), FormatClockTime(t).c_str());
        return true;
    }
    return false;
}

bool MuxCutState::EndsCut(const MuxNode& node, int type) {
    const CutEntry& c = cut(videoCutIndex);
    const uint32_t t = PacketTime(node.pts);
    if (t == c.end) return true;
    // No picture at the cut's end time: the first group after it ends the cut.
    if (type == 1 && c.end != kCutToEnd && c.end < t) {
        ctx_.trace.Print("Cut %d: no picture at %s; the cut ends at %s.\n", videoCutIndex,
                         FormatClockTime(c.end).c_str(), FormatClockTime(t).c_str());
        return true;
    }
    return false;
}

void MuxCutState::Video(MuxNodePtr node) {
    if (firstVideo) {
        firstVideo = false;
        if (count() > 0 && cut(0).start == 0) {
            videoCutState = VideoCutState::kInside;
            videoStart_[0] = 0;
            use_.Met(0);
        }
    }
    const int type = TypeOf(*node);
    for (;;) {
        const int i = videoCutIndex;
        switch (videoCutState) {
            case VideoCutState::kOutside: {
                if (i >= count()) {
                    mux_.QueueVideo(std::move(node), cutShift);
                    return;
                }
                const CutEntry& c = cut(i);
                const uint32_t t = PacketTime(node->pts);
                if (type == 1 && t != c.start && t >= c.end) {
                    // A group past the whole cut: video never met it (a cut
                    // between two pictures, or a cut list out of order).
                    use_.Report(ctx_.cuts, i, "the stream passed it without a picture in it", ctx_.trace);
                    skipped_[static_cast<size_t>(i)] = true;
                    shiftBefore_[static_cast<size_t>(i) + 1] = cutShift;
                    ++videoCutIndex;
                    continue;
                }
                if (!StartsCut(*node, type)) {
                    if (HoldsGroupBefore(i) && (type == 1 || !heldGroup_.empty())) {
                        if (type == 1) ReleaseHeld();
                        if (heldCount_ < kMaxHeldPictures) {
                            heldGroup_.Append(std::move(node));
                            ++heldCount_;
                            return;
                        }
                        ReleaseHeld();
                    }
                    mux_.QueueVideo(std::move(node), cutShift);
                    return;
                }
                if (type != 1) ReleaseHeld();
                use_.Met(i);
                videoCutState = VideoCutState::kCutStart;
                continue;
            }
            case VideoCutState::kCutStart:
                videoStart_[static_cast<size_t>(i)] = PacketTime(node->pts);
                faeBase = node->pts - cutShift;
                startGroup_.Append(std::move(node));
                videoCutState = VideoCutState::kLeadingB;
                return;
            case VideoCutState::kLeadingB:
                // Shown before the cut-start picture: kept, queued after the join.
                if (type == 3) {
                    node->pts -= cutShift;
                    keptB_.Append(std::move(node));
                    return;
                }
                if (!heldGroup_.empty()) KeepShownBefore(i);
                videoCutState = VideoCutState::kStartGroup;
                continue;
            case VideoCutState::kStartGroup:
                startGroup_.Append(std::move(node));
                if (type == 1) videoCutState = VideoCutState::kStartGroupDone;
                return;
            case VideoCutState::kStartGroupDone: {
                if (type == 3) {
                    startGroup_.Append(std::move(node));
                    return;
                }
                CutEntry& c = cut(i);
                c.audioStart = videoStart_[static_cast<size_t>(i)];
                if (c.startFrame != kNoPts) FrameAccurateStart(i);
                if (stoppedAtCut_) {
                    startGroup_.FreeList();
                    FeedHeld();
                    return;
                }
                videoCutState = VideoCutState::kReplayStartGroup;
                continue;
            }
            case VideoCutState::kReplayStartGroup: {
                videoCutState = VideoCutState::kInside;
                MuxQueue group = std::move(startGroup_);
                while (MuxNodePtr n = group.PopFront()) Video(std::move(n));
                continue;
            }
            case VideoCutState::kInside:
                if (EndsCut(*node, type)) {
                    videoEnd_ = PacketTime(node->pts);
                    videoEndPts_ = node->pts;
                    nextGroupPts = kNoPts;
                    endGroup_.Append(std::move(node));
                    videoCutState = VideoCutState::kEndLeadingB;
                }
                return;
            case VideoCutState::kEndLeadingB:
                // Shown before the cut-end picture: inside the cut.
                if (type == 3) return;
                videoCutState = VideoCutState::kEndGroup;
                continue;
            case VideoCutState::kEndGroup:
                if (type == 1) {
                    nextGroupPts = node->pts;
                    videoCutState = VideoCutState::kEndGroupDone;
                }
                endGroup_.Append(std::move(node));
                return;
            case VideoCutState::kEndGroupDone:
                if (type == 3) {
                    endGroup_.Append(std::move(node));
                    return;
                }
                EndCut();
                if (stoppedAtCut_) return;
                continue;
            default:
                videoCutState = VideoCutState::kOutside;
                continue;
        }
    }
}

FrameEditRequest MuxCutState::Request(int which, int frameIndex, int cutIndex) const {
    FrameEditRequest r;
    r.group = which == 0 ? &startGroup_ : &endGroup_;
    r.which = which;
    r.frameIndex = frameIndex;
    r.cut = cutIndex;
    r.faeBase = faeBase;
    r.outputName = mux_.EditOutputName();
    r.frameDuration = mux_.frameDuration();
    if (!mux_.engineDirs.empty()) r.engineDirs = &mux_.engineDirs;
    return r;
}

bool MuxCutState::FrameAccurateStart(int i) {
    CutEntry& c = cut(i);
    const MuxNode* first = startGroup_.front();
    if (first == nullptr) return false;
    const uint32_t groupPts = first->pts;
    MuxQueue pieces;
    const FrameEditResult r =
        FrameAccurate(ctx_, Request(0, static_cast<int>(c.startFrame), i), pieces);
    if (r.outcome == FrameEditOutcome::kFailed) {
        ctx_.trace.Level(2, "\nStarting FAE Failed!\n");
        stoppedAtCut_ = true;
        mux_.FailAtCut();
        return false;
    }
    if (r.outcome == FrameEditOutcome::kGroupEdge) return false;
    // The pictures before the cut; the B-pictures shown before the group's
    // first picture follow the first of them, as they followed the I-picture.
    if (MuxNodePtr n = pieces.PopFront()) {
        mux_.QueueVideo(std::move(n), 0, false);
        mux_.AppendVideo(keptB_);
    }
    while (MuxNodePtr n = pieces.PopFront()) mux_.QueueVideo(std::move(n), 0, false);
    const uint32_t kept = r.ticks;  // the fields the re-encoded pictures show
    faeBase += kept;
    c.audioStart = groupPts + kept;
    c.resumeTime = faeBase;
    exactStart_[static_cast<size_t>(i)] = true;
    ctx_.trace.Level(2, "\nSuccessfully processed the start FAE!\n");
    return true;
}

bool MuxCutState::FrameAccurateEnd(int i) {
    CutEntry& c = cut(i);
    MuxQueue pieces;
    const FrameEditResult r =
        FrameAccurate(ctx_, Request(1, static_cast<int>(c.endFrame), i), pieces);
    if (r.outcome == FrameEditOutcome::kFailed) {
        ctx_.trace.Level(2, "\nStarting FAE Failed!\n");
        stoppedAtCut_ = true;
        mux_.FailAtCut();
        endGroup_.FreeList();
        keptB_.FreeList();
        return true;
    }
    if (r.outcome == FrameEditOutcome::kGroupEdge) return false;
    const uint32_t kept = r.ticks;  // the fields the re-encoded pictures show
    const uint32_t groupEnd = nextGroupPts != kNoPts ? nextGroupPts : videoEndPts_ + kept;
    if (c.audioStart == kNoPts) c.audioStart = videoStart_[static_cast<size_t>(i)];
    faeBase += kept;
    c.audioEnd = groupEnd - kept;
    c.resumeTime = faeBase;
    cutShift = groupEnd - faeBase;
    shiftBefore_[static_cast<size_t>(i) + 1] = cutShift;
    // The join: the first re-encoded picture carries the mark, the
    // B-pictures shown before the cut follow it.
    bool joined = false;
    if (MuxNodePtr n = pieces.PopFront()) {
        n->mark = 1;
        mux_.QueueVideo(std::move(n), 0, false);
        mux_.AppendVideo(keptB_);
        joined = true;
    }
    while (MuxNodePtr n = pieces.PopFront()) mux_.QueueVideo(std::move(n), 0, false);
    // The recorded group is replaced up to the next I-picture; the
    // B-pictures right after that one are shown before it, so they were
    // re-encoded too.
    MuxNodePtr n = endGroup_.PopFront();  // the group's own I-picture
    while ((n = endGroup_.PopFront()) && TypeOf(*n) != 1) {
    }
    if (n) {
        if (!joined) n->mark = 1;
        mux_.QueueVideo(std::move(n), cutShift);
        if (!joined) mux_.AppendVideo(keptB_);
        while ((n = endGroup_.PopFront()) && TypeOf(*n) == 3) {
        }
        if (n) mux_.QueueVideo(std::move(n), cutShift);
        while ((n = endGroup_.PopFront())) mux_.QueueVideo(std::move(n), cutShift);
    }
    keptB_.FreeList();
    ctx_.trace.Level(2, "\nSuccessfully processed the start FAE!\n");
    return true;
}

bool MuxCutState::HoldsGroupBefore(int i) const {
    const CutEntry& c = ctx_.cuts.cutTable[static_cast<size_t>(i)];
    return c.end == kCutToEnd && (c.startFrame == kNoPts || c.startFrame == 0);
}

void MuxCutState::ReleaseHeld() {
    while (MuxNodePtr n = heldGroup_.PopFront()) mux_.QueueVideo(std::move(n), cutShift);
    heldCount_ = 0;
}

void MuxCutState::KeepShownBefore(int i) {
    // The engine gets the held group, the cut's I-picture and the B-pictures
    // after it, and writes every picture of the held group in display order:
    // those B-pictures are its last.
    MuxQueue group = std::move(heldGroup_);
    const size_t held = heldCount_;
    heldCount_ = 0;
    MuxNodePtr cutStart = startGroup_.PopFront();
    const uint32_t groupPts = group.front()->pts;
    group.Append(std::move(cutStart));
    size_t shownBefore = 0;
    while (MuxNodePtr b = keptB_.PopFront()) {
        b->pts += cutShift;
        group.Append(std::move(b));
        ++shownBefore;
    }
    FrameEditRequest r = Request(0, std::numeric_limits<int>::max(), i);
    r.group = &group;
    r.faeBase = groupPts - cutShift;
    r.quiet = true;
    MuxQueue pieces;
    const FrameEditResult result = FrameAccurate(ctx_, r, pieces);
    // Back apart: the held group, the cut's I-picture, the B-pictures.
    MuxQueue before;
    for (size_t k = 0; k < held; ++k) before.Append(group.PopFront());
    startGroup_.Append(group.PopFront());
    if (result.outcome != FrameEditOutcome::kSpliced || result.count == 0) {
        // The engine's own failure messages say the job ends; this one goes on.
        static constexpr const char* kEngineFailures[] = {"the group decoder engine could not be loaded",
                                                          "the group decoder engine's setup failed",
                                                          "the group decoder engine could not decode the group",
                                                          "the re-encoded pictures could not be read"};
        const std::string why = result.outcome == FrameEditOutcome::kFailed && result.status <= -1 && result.status >= -4
                                    ? kEngineFailures[-result.status - 1]
                                    : result.outcome == FrameEditOutcome::kSpliced ? "no picture was written"
                                                                                  : result.why;
        ctx_.trace.Print("Cut %d runs to the end from a key frame: the %zu B-pictures shown before it could not be "
                         "re-encoded with the group before (%s) and are left out.\n",
                         i, shownBefore, why.c_str());
        heldGroup_ = std::move(before);
        heldCount_ = held;
        ReleaseHeld();
        return;
    }
    // The held group's first picture, the B-pictures shown before it (they
    // follow it as they followed the recorded one), then the rest.
    MuxNodePtr first = before.PopFront();
    if (MuxNodePtr n = pieces.PopFront()) mux_.QueueVideo(std::move(n), 0, false);
    while (before.front() != nullptr && TypeOf(*before.front()) == 3 && before.front()->pts < first->pts)
        mux_.QueueVideo(before.PopFront(), cutShift);
    while (MuxNodePtr n = pieces.PopFront()) mux_.QueueVideo(std::move(n), 0, false);
    ctx_.trace.Level(2, "Cut %d: the group before it re-encoded with the %zu B-pictures shown before its start.\n", i,
                     shownBefore);
}

void MuxCutState::EndCut() {
    const int i = videoCutIndex;
    CutEntry& c = cut(i);
    if (c.endFrame != kNoPts && FrameAccurateEnd(i)) {
        videoCutState = VideoCutState::kOutside;
        ++videoCutIndex;
        return;
    }
    if (stoppedAtCut_) return;
    // After a re-encoded start the output runs on from faeBase.
    if (exactStart_[static_cast<size_t>(i)])
        cutShift = videoEndPts_ - faeBase;
    else
        cutShift += videoEnd_ - videoStart_[static_cast<size_t>(i)];
    c.audioEnd = videoEnd_;
    if (c.audioStart == kNoPts) c.audioStart = videoStart_[static_cast<size_t>(i)];
    shiftBefore_[static_cast<size_t>(i) + 1] = cutShift;
    // The join: its first picture carries the mark, the B-pictures shown
    // before the cut follow it, then the rest of the group.
    if (MuxNodePtr first = endGroup_.PopFront()) {
        first->mark = 1;
        mux_.QueueVideo(std::move(first), cutShift);
    }
    mux_.AppendVideo(keptB_);
    while (MuxNodePtr n = endGroup_.PopFront()) mux_.QueueVideo(std::move(n), cutShift);
    videoCutState = VideoCutState::kOutside;
    ++videoCutIndex;
}

void MuxCutState::FeedHeld() {
    MuxQueue held = std::move(heldAudio_);
    while (MuxNodePtr n = held.PopFront()) Audio(std::move(n));
}

void MuxCutState::Audio(MuxNodePtr node) {
    if (firstAudio) {
        firstAudio = false;
        if (count() > 0 && cut(0).start == 0) audioCutState = AudioCutState::kInside;
    }
    for (;;) {
        const int i = audioCutIndex;
        if (i >= count()) {
            mux_.QueueAudio(std::move(node), ShiftBefore(std::min(i, count())));
            return;
        }
        const CutEntry& c = cut(i);
        switch (audioCutState) {
            case AudioCutState::kBefore:
                if (skipped_[static_cast<size_t>(i)]) {
                    ++audioCutIndex;
                    continue;
                }
                if (PacketTime(node->pts) < c.start) {
                    mux_.QueueAudio(std::move(node), ShiftBefore(i));
                    return;
                }
                audioShiftBefore = ShiftBefore(i);
                audioCutState = AudioCutState::kAwaitStart;
                continue;
            case AudioCutState::kAwaitStart:
                if (skipped_[static_cast<size_t>(i)]) {
                    ++audioCutIndex;
                    audioCutState = AudioCutState::kBefore;
                    FeedHeld();
                    continue;
                }
                // Video has not decided where the cut starts.
                if (c.audioStart == kNoPts) {
                    heldAudio_.Append(std::move(node));
                    return;
                }
                audioCutState = AudioCutState::kUntilStart;
                FeedHeld();
                continue;
            case AudioCutState::kUntilStart:
                if (node->pts < c.audioStart) {
                    mux_.QueueAudio(std::move(node), audioShiftBefore);
                    return;
                }
                audioCutState = AudioCutState::kInside;
                continue;
            case AudioCutState::kInside:
                if (node->pts < c.end) return;  // inside the cut
                if (c.audioEnd == kNoPts) {
                    heldAudio_.Append(std::move(node));
                    return;
                }
                audioCutState = AudioCutState::kUntilEnd;
                FeedHeld();
                continue;
            case AudioCutState::kUntilEnd:
                if (node->pts < c.audioEnd) return;
                ++audioCutIndex;
                audioCutState = AudioCutState::kBefore;
                continue;
            default:
                audioCutState = AudioCutState::kBefore;
                continue;
        }
    }
}

void MuxCutState::Finish() {
    ReleaseHeld();
    // The input ended inside a cut's end group: the group is complete as far
    // as it goes, so the cut ends here and the group is kept.
    if (videoCutState == VideoCutState::kEndLeadingB || videoCutState == VideoCutState::kEndGroup ||
        videoCutState == VideoCutState::kEndGroupDone)
        EndCut();
    // The cut start was seen; the audio before it may go out.
    if (videoCutState >= VideoCutState::kCutStart && videoCutState <= VideoCutState::kReplayStartGroup &&
        videoCutIndex < count()) {
        CutEntry& c = cut(videoCutIndex);
        if (c.audioStart == kNoPts) c.audioStart = videoStart_[static_cast<size_t>(videoCutIndex)];
    }
    FeedHeld();
    use_.ReportUnmet(ctx_.cuts, ctx_.trace);
    heldAudio_.FreeList();
    startGroup_.FreeList();
    keptB_.FreeList();
    endGroup_.FreeList();
}

// ---------------------------------------------------------------------------
// The cut multiplexer.

CutMultiplexer::CutMultiplexer(JobContext& context, bool vobPacking, uint32_t size, bool uleadFix)
    : OutputWriter(context, vobPacking ? WriterMode::kVob : WriterMode::kProgramStream), ulead(uleadFix), vob(vobPacking), packSize(size) {}

CutMultiplexer::~CutMultiplexer() = default;

std::unique_ptr<ProgramStreamMux> CutMultiplexer::NewStretch() {
    auto m = std::make_unique<ProgramStreamMux>(ctx, vob, packSize);
    m->applyCuts = false;  // this writer decides what is kept
    m->writeLogFile = writeLogFile;
    m->audioIsAc3 = audioIsAc3;
    return m;
}

int CutMultiplexer::Open(const std::string& name) {
    inputName_ = name;
    stretch_ = NewStretch();
    if (stretch_->Open(name) != 0) {
        stretch_.reset();
        MarkFailed();
        return -1;
    }
    files_.push_back(stretch_->mainName());
    return 0;
}

int CutMultiplexer::BeginOutput() {
    if (!stretch_) return 0;
    begun_ = true;
    audioIsAc3 = MuxAudioIsAc3(ctx.settings.transcodeMode, stream().audio == AudioCoding::kAc3);
    return stretch_->Begin(stream());
}

void CutMultiplexer::PumpQueues(PumpMode how) {
    if (stretch_) stretch_->Pump(how);
}

void CutMultiplexer::CloseStretch() {
    if (!stretch_) return;
    stretch_->Close();
    if (stretch_->failed()) MarkFailed();
    stretch_.reset();
}

void CutMultiplexer::StartNextStretch() {
    CloseStretch();
    ++stretchNumber_;
    stretch_ = NewStretch();
    // The naming rules pick the next free "-N" name for the same input.
    if (stretch_->Open(inputName_) != 0 || stretch_->Begin(stream()) == 0) {
        ctx.trace.Print("Cannout open the MUX output file: %s\n", inputName_.c_str());
        stretch_.reset();
        dead_ = true;
        ReportCannotGoOn();
        earlyAudio_.FreeList();
        return;
    }
    files_.push_back(stretch_->mainName());
    while (MuxNodePtr n = earlyAudio_.PopFront()) stretch_->QueueAudio(std::move(n), 0);
    earlyCount_ = 0;
}

int CutMultiplexer::Inside(uint32_t pts) const {
    const uint32_t t = PacketTime(pts);
    const int count = CutCount(ctx.cuts);
    for (int i = 0; i < count; ++i) {
        const CutEntry& c = ctx.cuts.cutTable[static_cast<size_t>(i)];
        if (c.start <= t && t < c.end) return i;
    }
    return -1;
}

void CutMultiplexer::KeepAudio(MuxNodePtr node) {
    if (audioStretchNumber_ < stretchNumber_) return;  // late audio of a file already closed
    if (audioStretchNumber_ > stretchNumber_) {
        // The next stretch's audio came before its first picture: it waits for its file.
        if (earlyCount_ < kMaxEarlyAudio) {
            earlyAudio_.Append(std::move(node));
            ++earlyCount_;
        }
        return;
    }
    stretch_->QueueAudio(std::move(node), 0);
}

void CutMultiplexer::AddPacket(MuxNodePtr node) {
    if (!node || closed_) return;
    if (RunOutReached(ctx.cuts, node->pts)) ReportRanOut();
    if (dead_ || !stretch_) return;
    const int cutIndex = Inside(node->pts);
    const bool inside = cutIndex >= 0;
    if (inside && node->type == kNodeVideo) use_.Met(cutIndex);

    if (node->type == kNodeAudio) {
        if (inside) {
            if (audioStretchState == AudioStretchState::kOutside) audioStretchState = AudioStretchState::kInside;
            return;
        }
        if (audioStretchState == AudioStretchState::kInside) ++audioStretchNumber_;
        audioStretchState = AudioStretchState::kOutside;
        KeepAudio(std::move(node));
        return;
    }
    if (node->type != kNodeVideo) {
        ctx.trace.Print("CUITTING ERROR: We lost a packet somehow?\n");
        return;
    }

    bool keep = false;
    switch (videoStretchState) {
        case VideoStretchState::kBeforeFirst:  // before the first kept stretch
            if (!inside) {
                videoStretchState = VideoStretchState::kFirstGroup;
                keep = true;
            }
            break;
        case VideoStretchState::kFirstGroup:  // the first kept group: B-pictures shown before it are cut unless the fix keeps them
            if (!inside) {
                videoStretchState = VideoStretchState::kPlaying;
                keep = true;
            } else {
                keep = ulead;
            }
            break;
        case VideoStretchState::kPlaying:  // playing; the I-picture that opens the next cut is still needed
            if (inside) videoStretchState = VideoStretchState::kBeforeNextCut;
            keep = true;
            break;
        case VideoStretchState::kBeforeNextCut:  // the B-pictures shown before that I-picture
            if (inside) {
                videoStretchState = VideoStretchState::kInside;
            } else {
                keep = true;
            }
            break;
        case VideoStretchState::kInside:  // inside the cut; the first picture after it opens the next file
            if (!inside) {
                StartNextStretch();
                if (dead_) return;
                videoStretchState = VideoStretchState::kFirstGroup;
                keep = true;
            }
            break;
        default:
            videoStretchState = VideoStretchState::kBeforeFirst;
            break;
    }
    if (!keep) return;
    NoteKept();
    stretch_->QueueVideo(std::move(node), 0, false);
}

std::vector<std::string> CutMultiplexer::OutputFiles() const {
    return stretch_ ? stretch_->OutputFiles() : lastFiles_;
}

void CutMultiplexer::Close() {
    if (closed_) return;
    Drain();
    closed_ = true;
    // The first stretch's files are the only ones when nothing was kept.
    if (stretch_) lastFiles_ = stretch_->OutputFiles();
    CloseStretch();
    earlyAudio_.FreeList();
    use_.ReportUnmet(ctx.cuts, ctx.trace);
    CheckCutsLeftSomething();
}

}  // namespace velmora
