/*
 * Carries out the editor's commands on the open key file, the cut lists and playback, and keeps
 * the texts and the dithered picture that result. Moves through the recording end in ShowAt, which
 * sets the position, then decodes and dithers that key frame. Playback is driven from outside: a
 * start method sets loop_ and the playing state, and each PlayTick call shows one picture until
 * the loop runs out. The busy state covers the decoding of a group and the frame editor, and the
 * commands that test for it do nothing meanwhile. Questions and messages to the user go through
 * EditorPrompts.
 */
#include "quillcut/core/editor.h"

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "common/clock_time.h"
#include "quillcut/core/cut_list_file.h"
#include "quillcut/core/key_frame_bitmap.h"
#include "quillcut/core/picture_convert.h"

namespace velmora::quillcut {

namespace {

constexpr const char* kCaption = "Quillcut";
constexpr const char* kBadCutText =
    "The cut's End timestamp is before the cut's Start timestamp. You can't do this!\n";
constexpr const char* kCutFilter = "Quillcut Cut Files (*.cut)";
constexpr const char* kNotEnoughText = "We could not read enough data from the file for a frame accurate process...";
// A key file made from a program stream names no chunks to start from.
constexpr const char* kNoOffsetsText =
    "This key file was made from a VOB/MPEG file: it holds no chunk offsets, so the groups of pictures cannot be "
    "read again from the recording for a frame accurate process.";

// Position 12 with last key frame 340 gives " 12/340"; the leading blank is part of the field's
// text.
std::string FrameText(int k, int last) {
    char buf[32];
    std::snprintf(buf, sizeof buf, " %d/%d", k, last);
    return buf;
}

// The digit key 9 arrives as '0' + 9, which is 57, and reads "KeyCode = 0x39".
std::string KeyCodeText(int code) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "KeyCode = 0x%X\n", static_cast<unsigned>(code));
    return buf;
}

}  // namespace

Editor::Editor(EditorPrompts& prompts) : prompts_(prompts) {}

std::string Editor::defaultCutPath() const { return keys_ ? DefaultCutPath(keys_->path()) : std::string(); }

int32_t Editor::KeyFrameForTime(uint32_t t) { return keys_ ? keys_->KeyFrameForTime(t) : 0; }

// The returned function holds `this`, so it must not outlive the editor. It asks whichever key
// file is open at the time of the call.
KeyFrameOfTime Editor::TimeMap() {
    return [this](uint32_t t) { return KeyFrameForTime(t); };
}

// An empty `given` asks the user for a file. On a cancelled dialog or a failed open, the key file
// in use, the position and the picture stay as they were.
bool Editor::OpenKeyFile(const std::string& given) {
    std::string path = given;
    if (path.empty()) {
        path = prompts_.ChooseOpenFile("Open", "Velmora Key Files (*.key);;All Files (*)", dialogDir_);
        if (path.empty()) return false;
    }
    // A new reader, so a rejected file never replaces the one in use.
    auto keys = std::make_unique<KeyFrames>();
    std::string message;
    // Each progress title is built from this copy, not from title_, so the counts do not pile up
    // behind one another. It is put back whether or not the open succeeds.
    const std::string before = title_;
    bool ok = keys->Open(path, message, [&](int i) {
        title_ = before + " - Read " + std::to_string(i) + " key frames";
        prompts_.Progress();
    });
    title_ = before;
    if (!ok) {
        prompts_.Warn(kCaption, message);
        return false;
    }
    // The loop bounds and the queue hold key frames and lines of the old recording, so playback
    // ends before the reader is swapped.
    Stop();
    keys_ = std::move(keys);
    // Another recording: its family is found again, no group is held.
    groupReader_.Reset();
    fields_.clear();
    heldGroup_ = -1;
    title_ = "Velmora Quillcut - " + path;
    // A path passed in moves the dialog directory each time; a file picked in the dialog sets it
    // just when there was none yet.
    if (dialogDir_.empty() || !given.empty())
        dialogDir_ = std::filesystem::path(path).parent_path().string();
    state_ = EditorState::kIdle;
    position_ = 0;
    // Stays -1 until a key frame of the new file decodes, which makes SaveBitmap beep rather than
    // write a picture that was not shown.
    shownKey_ = -1;
    status_.clear();
    // One status line serves several reports: the first problem of the key file gives way to a
    // decoder error, and that in turn to a failed decode of key frame 0.
    if (!keys_->problems().empty()) status_ = " " + keys_->problems().front();
    std::string error;
    if (!decoder_.SetSequence(keys_->width(), keys_->height(), error)) status_ = " " + error;
    SetFrameField();
    ShowKeyFrame(0);
    return true;
}

void Editor::SetFrameField() { frameField_ = FrameText(position_, lastKeyFrame()); }

// On success the picture, its size, shownKey_, shownTime_ and the time field change together, so
// they describe the same key frame. position_ is not touched here.
void Editor::ShowKeyFrame(int32_t k) {
    if (!keys_) return;
    KeyRecordHeader h;
    std::string error;
    if (!DecodeKeyFrame(*keys_, decoder_, k, h, error)) {
        // Nothing new to show: the picture and its time stay as they were.
        status_ = " " + error;
        return;
    }
    const YuvPicture& pic = decoder_.picture();
    DitherTo8Bit(pic, screen_);
    pictureWidth_ = pic.width;
    pictureHeight_ = pic.height;
    // Goes up with each new picture on the screen, even when the size is the same as before.
    ++pictureSerial_;
    shownKey_ = k;
    shownTime_ = h.pts;
    currField_ = " " + FormatClockTime(h.pts);
}

// position_ moves even if the decode then fails. It is the place asked for, while shownKey_ and
// shownTime_ still belong to the last key frame that could be decoded.
void Editor::ShowAt(int32_t k) {
    position_ = k;
    SetFrameField();
    ShowKeyFrame(k);
}

void Editor::StepKeyFrames(int n) {
    if (!keys_ || state_ == EditorState::kBusy) return;
    // The sum is made in 64 bits, so a large n cannot overflow before the clamping. From position
    // 5, a step of -10 ends at 0.
    int64_t k = int64_t{position_} + n;
    if (k < 0) k = 0;
    if (k > lastKeyFrame()) k = lastKeyFrame();
    ShowAt(static_cast<int32_t>(k));
}

void Editor::SliderMoved(int32_t k) {
    // A report of the current position is dropped, so a slider that merely follows position_ does
    // not cause a second decode. Values out of range are ignored here, not clamped as in
    // StepKeyFrames.
    if (!keys_ || state_ == EditorState::kBusy || k == position_) return;
    if (k < 0 || k > lastKeyFrame()) return;
    ShowAt(k);
}

// A step of minus the position lands on key frame 0. Going through StepKeyFrames brings its tests
// for a key file and the busy state along.
void Editor::ShowFirst() { StepKeyFrames(-position_); }
void Editor::ShowLast() { StepKeyFrames(lastKeyFrame() - position_); }

void Editor::JumpSeconds(int n) {
    if (!keys_ || state_ == EditorState::kBusy) return;
    // Counts from the picture that is visible, not from position_, which may stand at a key frame
    // that failed to decode.
    const uint32_t t = shownTime_;
    const int64_t span = int64_t{n} * 90000;
    int32_t target = 0;
    // Time stamps run at 90000 per second, so 30 seconds are 2700000. From time stamp 1000000, a
    // jump of -30 would go below zero and wrap in 32 bits; the test catches that and leaves the
    // target at key frame 0.
    if (!(n < 0 && int64_t{t} < -span)) target = KeyFrameForTime(static_cast<uint32_t>(int64_t{t} + span));
    if (target < 0) target = 0;
    if (target > lastKeyFrame()) target = lastKeyFrame();
    ShowAt(target);
}

void Editor::MarkStart() {
    if (!keys_ || lists_.chapterMode() || state_ == EditorState::kBusy) return;
    lists_.MarkStart(position_, keys_->TimeOf(position_));
    // Shows the stored mark, not the key frame's own time: on key frame 0 that is 1. The frame
    // field is emptied because the new mark has no frame number.
    startField_ = " " + FormatClockTime(lists_.selection().markStart);
    startFrameField_.clear();
}

void Editor::MarkEnd() {
    if (!keys_ || lists_.chapterMode() || state_ == EditorState::kBusy) return;
    lists_.MarkEnd(position_, keys_->TimeOf(position_), lastKeyFrame());
    // On the last key frame this is the clock time of 0xFFFFFFFF, the value that stands for the
    // end of the stream.
    stopField_ = " " + FormatClockTime(lists_.selection().markEnd);
    endFrameField_.clear();
}

bool Editor::SourceAvailable() {
    // With no key file the path is empty, so the same warning appears with nothing between its
    // quotes.
    const std::string source = keys_ ? keys_->SourcePath() : std::string();
    if (!source.empty() && std::filesystem::is_regular_file(source)) return true;
    prompts_.Warn(kCaption, "Error! Could't open the source TyFile '" + source +
                                "'\r\n\r\n   Either you have deleted the .TY file\r\n   or you have moved it since "
                                "the key was made.\r\n\r\nPlease rebuild the keyfile and try again.");
    return false;
}

// Finds key frame k's record, reads its group of pictures from the recording, trims it and decodes
// it into fields_. True means that fields_ holds at least one field and heldGroup_ names k; each
// failure has already been reported to the user.
bool Editor::DecodeGroupOf(int32_t k) {
    KeyRecordHeader record;
    if (!keys_ || !keys_->Record(k, record)) {
        prompts_.Warn(kCaption, kNotEnoughText);
        return false;
    }
    std::vector<GroupPicture> group;
    const GroupReadResult r = groupReader_.ReadGroup(keys_->SourcePath(), record, keys_->badChunks(), group);
    if (r == GroupReadResult::kNoOffset) {
        prompts_.Warn(kCaption, kNoOffsetsText);
        return false;
    }
    if (r != GroupReadResult::kOk) {
        prompts_.Warn(kCaption, kNotEnoughText);
        return false;
    }
    TrimGroup(group);
    // Timed from here, the figure in the status covers the decoding and not the reading of the
    // recording.
    const auto started = std::chrono::steady_clock::now();
    std::string error;
    fields_.clear();
    // Cleared before decoding, so that after a failure PreviewGroup does not take empty or partial
    // fields for a group it already holds.
    heldGroup_ = -1;
    if (!DecodeFields(group, fields_, error) || fields_.empty()) {
        prompts_.Warn(kCaption, kNotEnoughText);
        return false;
    }
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    char text[64];
    std::snprintf(text, sizeof text, " Time/Dec: %dms ", static_cast<int>(ms));
    status_ = text;
    heldGroup_ = k;
    return true;
}

void Editor::Refine(bool start) {
    if (lists_.chapterMode() || !keys_ || state_ == EditorState::kBusy) {
        prompts_.Beep();
        return;
    }
    // The mark is set at the current position first. If the source is gone or the decode fails
    // later on, the plain key frame mark remains, without a frame number.
    if (start)
        MarkStart();
    else
        MarkEnd();
    const Selection& sel = lists_.selection();
    // The mark can still read as not set when the key frame's time stamp is 0.
    if ((start ? sel.markStart : sel.markEnd) == 0) {
        prompts_.Beep();
        return;
    }
    // The group is read from the recording: say so now when it has gone.
    if (!SourceAvailable()) return;
    const int32_t k = start ? sel.markStartIndex : sel.markEndIndex;
    const EditorState before = state_;
    // Held through the frame editor as well: it works on fields_, which a PreviewGroup started
    // meanwhile would otherwise replace.
    state_ = EditorState::kBusy;
    if (DecodeGroupOf(k)) {
        // The first argument is 1 for the start and 2 for the end. A result of -1 leaves the mark
        // on its key frame; other values become its frame number.
        const int d = prompts_.RunFrameEditor(start ? 1 : 2, fields_);
        if (d != -1) {
            if (start) {
                lists_.SetStartFrame(d);
                startFrameField_ = " " + std::to_string(d);
            } else {
                lists_.SetEndFrame(d);
                endFrameField_ = " " + std::to_string(d);
            }
        }
    }
    state_ = before == EditorState::kBusy ? EditorState::kIdle : before;
}

void Editor::RefineStart() { Refine(true); }
void Editor::RefineEnd() { Refine(false); }

void Editor::PreviewGroup() {
    if (!keys_ || state_ == EditorState::kBusy) return;
    if (!SourceAvailable()) return;
    // Pressed again on the same key frame, the held fields serve.
    if (heldGroup_ != position_) {
        state_ = EditorState::kBusy;
        const bool ok = DecodeGroupOf(position_);
        state_ = EditorState::kIdle;
        if (!ok) return;
    }
    // Every field in order, on the play timer; then the key frame again.
    cutQueue_.clear();
    // For the preview this is an index into fields_; the cut loops use the same member for a key
    // frame number.
    loopNext_ = 0;
    loop_ = Loop::kPreview;
    state_ = EditorState::kPlaying;
}

// The wait before the next tick. With 30 fields, loopNext_ is 30 once the last one is on the
// screen, and the end pause is added before the tick that brings the key frame back.
int Editor::playIntervalMs() const {
    if (loop_ != Loop::kPreview) return PlayWaitMs(settings_.speed);
    const bool allShown = loopNext_ >= 0 && static_cast<size_t>(loopNext_) >= fields_.size();
    return allShown ? kPreviewFieldMs + kPreviewEndPauseMs : kPreviewFieldMs;
}

void Editor::AddCut() {
    if (lists_.chapterMode() || state_ == EditorState::kBusy) return;
    switch (lists_.AddCut()) {
    case ListResult::kBeep:
        prompts_.Beep();
        return;
    case ListResult::kEndBeforeStartOrOverlap:
        prompts_.Warn("Error: Bad Cut", kBadCutText);
        return;
    default:
        break;
    }
    // Reached when the cut was added, which has also reset the marks these texts show. After a
    // refusal both marks and texts stay, so the user can move one end and try again.
    startField_.clear();
    stopField_.clear();
    startFrameField_.clear();
    endFrameField_.clear();
}

void Editor::DeleteSelected() {
    if (state_ == EditorState::kBusy) return;
    if (lists_.DeleteSelected() == ListResult::kBeep) prompts_.Beep();
}

void Editor::ClearList() { lists_.ClearList(); }

void Editor::AddChapter() {
    if (!lists_.chapterMode() || !keys_) return;
    // Uses the time of the visible key frame, which a group preview does not change.
    if (lists_.AddChapter(shownTime_) == ListResult::kChapterInCut)
        prompts_.Warn("Chapter Error:",
                      "That chapter point is inside a region that was cut. It can't be used in the output file.\n");
}

void Editor::SetChapterMode(bool on) { lists_.SetChapterMode(on); }

void Editor::SelectLine(int i) {
    if (lists_.chapterMode())
        lists_.SelectChapter(i);
    else
        lists_.SelectCut(i);
}

void Editor::JumpToCut(bool end) {
    const std::string line = lists_.SelectedCut();
    // No selected line and a line without two clock times both give invalid bounds and end in the
    // same beep.
    CutBoundsResult b = line.empty() ? CutBoundsResult{} : lists_.CutBounds(line, TimeMap());
    if (!b.valid) {
        prompts_.Beep();
        return;
    }
    ShowAt(end ? b.last : b.first);
}

// Shows nothing itself. The first tick moves on from position_, so the key frame already on the
// screen is not repeated.
void Editor::StartLoop(bool backward) {
    if (!keys_ || state_ == EditorState::kBusy) return;
    cutQueue_.clear();
    loop_ = backward ? Loop::kBackward : Loop::kForward;
    state_ = EditorState::kPlaying;
}

// Prepares a cut for playing without decoding anything: the next tick shows loopNext_, which is
// the cut's own first or last key frame. A line that does not parse returns false before any state
// changes.
bool Editor::StartCut(const std::string& line, bool backward) {
    CutBoundsResult b = lists_.CutBounds(line, TimeMap());
    if (!b.valid) return false;
    loopFirst_ = b.first;
    loopLast_ = b.last;
    position_ = backward ? b.last : b.first;
    SetFrameField();
    loopNext_ = position_;
    loop_ = backward ? Loop::kCutBackward : Loop::kCut;
    state_ = EditorState::kPlaying;
    return true;
}

void Editor::PlaySelected(bool backward) {
    if (!keys_ || state_ == EditorState::kBusy) return;
    // The forward cut loop goes on with the queue when it reaches its end, so lines left from
    // PlayOnlyCuts must go before a single cut is played.
    cutQueue_.clear();
    const std::string line = lists_.SelectedCut();
    if (line.empty() || !StartCut(line, backward)) prompts_.Beep();
}

bool Editor::NextQueuedCut() {
    while (!cutQueue_.empty()) {
        // Copied, because the erase that follows would leave a reference to the front line
        // dangling. Lines that do not parse are passed over.
        std::string line = cutQueue_.front();
        cutQueue_.erase(cutQueue_.begin());
        if (StartCut(line, false)) return true;
    }
    return false;
}

void Editor::PlayOnlyCuts() {
    if (!keys_ || state_ == EditorState::kBusy) return;
    if (lists_.cutLines().empty()) {
        prompts_.Beep();
        return;
    }
    // The queue is a copy, so changes to the cut list during playback do not alter what is still
    // to be played.
    cutQueue_ = lists_.cutLines();
    if (!NextQueuedCut()) prompts_.Beep();
}

void Editor::Stop() {
    // Other states, such as kClosing, are kept.
    if (state_ == EditorState::kPlaying || state_ == EditorState::kBusy) state_ = EditorState::kIdle;
    loop_ = Loop::kNone;
    cutQueue_.clear();
}

// Shows the next picture of the running loop. True asks for another tick; a `break` out of the
// switch leads to the common end, which returns to idle and gives false.
bool Editor::PlayTick() {
    if (state_ != EditorState::kPlaying || !keys_) {
        loop_ = Loop::kNone;
        return false;
    }
    // This setting affects the two plain loops; the cut loops play their cuts regardless.
    const bool skip = settings_.cuts == 0;
    int32_t k = 0;
    switch (loop_) {
    case Loop::kForward:
        k = position_ + 1;
        // From position 9 with a cut of 10..20, k goes from 10 to 21. The range test has to come
        // after this, as the leap may pass the last key frame.
        if (skip) k = lists_.SkipCuts(k, +1, TimeMap());
        if (k > lastKeyFrame()) break;
        ShowAt(k);
        return true;
    case Loop::kBackward:
        k = position_ - 1;
        // A cut that begins at key frame 0 gives -1 here, and the test below then ends the loop.
        if (skip) k = lists_.SkipCuts(k, -1, TimeMap());
        if (k < 0) break;
        ShowAt(k);
        return true;
    case Loop::kCut:
        // Past this cut's end: the next queued cut goes on at once.
        if ((loopNext_ > loopLast_ || loopNext_ > lastKeyFrame()) && !NextQueuedCut()) break;
        // After a change of cut, loopNext_ is already the new cut's first key frame. Cuts of
        // 10..12 and 30..31 show 10, 11, 12, 30 and 31 on five ticks, and the sixth ends the loop.
        ShowAt(loopNext_);
        loopNext_ = position_ + 1;
        return true;
    case Loop::kCutBackward:
        // Ends at the cut's first key frame without looking at the queue. If that is key frame 0,
        // loopNext_ reaches -1.
        if (loopNext_ < loopFirst_ || loopNext_ < 0) break;
        ShowAt(loopNext_);
        loopNext_ = position_ - 1;
        return true;
    case Loop::kPreview:
        if (loopNext_ >= 0 && static_cast<size_t>(loopNext_) < fields_.size()) {
            const FieldEntry& e = fields_[static_cast<size_t>(loopNext_)];
            // The screen shows a frame's first field: this entry's field is made first.
            YuvPicture view = e.frame->View();
            view.topFieldFirst = e.topField;
            DitherTo8Bit(view, screen_);
            // shownKey_ and shownTime_ stay at the key frame during the preview, so jumps and
            // chapter points still count from there.
            pictureWidth_ = view.width;
            pictureHeight_ = view.height;
            ++pictureSerial_;
            status_ = " Displaying: " + std::to_string(position_) + " -> " + std::to_string(loopNext_);
            ++loopNext_;
            return true;
        }
        // Cleared before ShowAt, which may put a decode error into the status.
        status_.clear();
        ShowAt(position_);
        break;
    case Loop::kNone:
        break;
    }
    state_ = EditorState::kIdle;
    loop_ = Loop::kNone;
    return false;
}

// With reportFailure the user reads why the save failed, otherwise there is a beep. The message
// with the path comes before the write, so it does not confirm a save.
bool Editor::SaveTo(const std::string& path, bool reportFailure) {
    prompts_.Inform("Mine", "Save! == '" + path + "'");
    std::string error;
    if (!SaveCutFile(path, lists_, error)) {
        if (reportFailure)
            prompts_.Warn(kCaption, "The cut file could not be saved: " + error +
                                        "\r\n\r\nThe editor stays open so that the changes are not lost.");
        else
            prompts_.Beep();
        return false;
    }
    // Reached after a successful write; a failed one leaves the lists marked as changed, so
    // RequestClose will still ask.
    lists_.ClearDirty();
    return true;
}

bool Editor::Save() {
    if (!keys_) {
        prompts_.Beep();
        return false;
    }
    // The path is derived from the key file each time, so a name chosen in SaveAs is not used
    // here.
    return SaveTo(defaultCutPath(), false);
}

bool Editor::SaveAs() {
    std::string path = prompts_.ChooseSaveFile("Save CUT As", kCutFilter, "cut", dialogDir_);
    if (path.empty()) return false;
    return SaveTo(path, false);
}

void Editor::LoadCutList() {
    std::string path = prompts_.ChooseOpenFile("Open", kCutFilter, dialogDir_);
    if (path.empty()) return;
    // The qualifier is needed: inside the class the plain name finds this member, which takes no
    // arguments.
    if (!quillcut::LoadCutList(path, lists_)) prompts_.Beep();
}

void Editor::SaveBitmap() {
    if (state_ == EditorState::kBusy) return;
    if (!keys_ || shownKey_ < 0) {
        prompts_.Beep();
        return;
    }
    std::string path = prompts_.ChooseSaveFile("Save BMP As", "Bitmap Files (*.bmp)", "bmp", dialogDir_);
    if (path.empty()) return;
    // The dialog has asked before replacing a file.
    std::string error;
    // Takes shownKey_ and not position_, which may stand at a key frame that could not be decoded.
    if (!SaveKeyFrameBitmap(*keys_, decoder_, shownKey_, path, ExistingFile::kReplace, error))
        prompts_.Warn(kCaption, error);
}

void Editor::ShowResolution() {
    prompts_.Inform(kCaption, "Resolution: " + std::to_string(pictureWidth_) + "x" + std::to_string(pictureHeight_));
}

void Editor::ListShortcuts() { prompts_.Warn("Keyboard Short-Cuts:", ShortcutText()); }

// True means the window may close. Cancel, a failed save, or Yes with no key file open return
// false and leave the state as it was; No gives up the changes.
bool Editor::RequestClose() {
    if (lists_.dirty()) {
        switch (prompts_.Ask(kCaption, "There are unsaved changes...\r\nDo you want to save the cut file?")) {
        case EditorPrompts::Answer::kCancel:
            return false;
        case EditorPrompts::Answer::kYes:
            // A failed save keeps the window and the edits.
            if (!keys_) {
                prompts_.Warn(kCaption, "There is no key file open, so there is no cut file to save to. "
                                        "Use Save Cut List As.");
                return false;
            }
            if (!SaveTo(defaultCutPath(), true)) return false;
            break;
        case EditorPrompts::Answer::kNo:
            break;
        }
    }
    Stop();
    state_ = EditorState::kClosing;
    return true;
}

// With no key file open each key is reported as ignored, Ctrl-O included. kClose just passes the
// wish on: RequestClose is not called from here.
KeyOutcome Editor::HandleKey(const KeyPress& key) {
    if (!keys_) return KeyOutcome::kIgnored;
    const bool ctrl = key.ctrl;
    const bool shift = key.shift;
    switch (key.key) {
    case Key::kLeft:
        // Shift counts together with Ctrl alone: plain and Shift-Left both move by 1.
        StepKeyFrames(ctrl ? (shift ? -50 : -10) : -1);
        break;
    case Key::kRight:
        StepKeyFrames(ctrl ? (shift ? 50 : 10) : 1);
        break;
    case Key::kMinus:
        StepKeyFrames(ctrl ? -50 : -1);
        break;
    case Key::kEquals:
        StepKeyFrames(ctrl ? 50 : 1);
        break;
    case Key::kUp:
        MoveSelection(-1);
        break;
    case Key::kDown:
        MoveSelection(1);
        break;
    case Key::kHome:
        if (ctrl)
            ShowFirst();
        else
            MarkStart();
        break;
    case Key::kEnd:
        if (ctrl)
            ShowLast();
        else
            MarkEnd();
        break;
    case Key::kPageUp:
        RefineStart();
        break;
    case Key::kPageDown:
        RefineEnd();
        break;
    case Key::kInsert:
        AddChapter();
        break;
    case Key::kDelete:
        AddCut();
        break;
    case Key::kBackspace:
        DeleteSelected();
        break;
    case Key::kDigit:
        // Shift turns the jump backward: 4 gives 120 seconds and Shift-4 gives -120. The digits 0
        // and 9 have no command and show their key code.
        if (key.value >= 1 && key.value <= 6)
            JumpSeconds((shift ? -30 : 30) * key.value);
        else if (key.value == 7)
            JumpToCutStart();
        else if (key.value == 8)
            JumpToCutEnd();
        else
            frameField_ = KeyCodeText('0' + key.value);
        break;
    case Key::kSpace:
    case Key::kEscape:
        Stop();
        break;
    case Key::kF1:
        if (!shift) PreviewGroup();
        break;
    case Key::kF2:
        PlayOnlyCuts();
        break;
    case Key::kF3:
        PlaySelectedCutBackward();
        break;
    case Key::kF4:
        PlayBackward();
        break;
    case Key::kF5:
        PlayForward();
        break;
    case Key::kF6:
        PlaySelectedCut();
        break;
    case Key::kF8:
        SetChapterMode(!lists_.chapterMode());
        break;
    case Key::kLetter:
        if (ctrl) {
            // The letters are compared as capitals, so key.value must arrive that way. The
            // commands return at once because a `break` would leave just this inner switch and
            // overwrite the frame field with the key code.
            switch (key.value) {
            case 'O':
                OpenKeyFile({});
                return KeyOutcome::kHandled;
            case 'L':
                LoadCutList();
                return KeyOutcome::kHandled;
            case 'S':
                Save();
                return KeyOutcome::kHandled;
            case 'A':
                SaveAs();
                return KeyOutcome::kHandled;
            case 'R':
                ClearList();
                return KeyOutcome::kHandled;
            case 'X':
            case 'E':
                return KeyOutcome::kClose;
            default:
                break;
            }
        }
        frameField_ = KeyCodeText(key.value);
        break;
    case Key::kOther:
        frameField_ = KeyCodeText(key.value);
        break;
    }
    return KeyOutcome::kHandled;
}

std::string ShortcutText() {
    // The bytes C2 BD are the one-half sign in UTF-8. The blank after them matters: a hex digit in
    // its place would be read as part of the escape.
    static const char* const kLines[] = {
        "Home\t\tMark the start of a GAE cut",
        "End\t\tMark the end of a GAE cut",
        "Page Up\t\tDo a FAE start cut",
        "Page Down\tDo a FAE end cut",
        "DEL\t\tAdd it to the cut list",
        "Insert\t\tAdd a chapter point",
        "",
        "Left Arrow\tMove by 1 to the left",
        "Right Arrow\tMove by 1 to the right",
        "Ctrl-Left Arrow\tMove by 10 to the left",
        "Ctrl-Right Arrow\tMove by 10 to the right",
        "Ctrl-Home\tJump to the beginning of the file",
        "Ctrl-End\t\tJump to the end of the file",
        "Ctrl-Shift-Left\tMove by 50 to the left",
        "Ctrl-Shift-Right\tMove by 50 to the right",
        "",
        "1\t\tSkip forward 30 seconds",
        "2\t\tSkip forward 60 seconds",
        "3\t\tSkip forward 90 seconds",
        "4\t\tSkip forward 120 seconds (2 minutes)",
        "5\t\tSkip forward 150 seconds (2 \xC2\xBD minutes)",
        "6\t\tSkip forward 180 seconds (3 minutes)",
        "",
        "F1\t\tPreview the current GOP (plays each field in order)",
        "F2\t\tPlay only the cuts. Will start with the first one and play each in order",
        "F3\t\tPlay the selected cut backwards (from the end of the cut to the start)",
        "F4\t\tPlay backwards from the current Key frame to the start of the file",
        "F5\t\tPlay forwards from the current Key frame to the end of the file",
        "F6\t\tPlay the selected cut forwards (from the start of the cut to the end)",
        "F8\t\tToggle between the cut and chapter modes",
        "Space\t\tStop playing in any of the playing modes",
        "",
        "Ctrl-R\t\tClear the list box for the current mode (cut or chapter)",
        "Ctrl-S\t\tSave the current cut/chapter list",
    };
    std::string out;
    for (const char* line : kLines) {
        out += line;
        out += "\r\n";
    }
    return out;
}

}  // namespace velmora::quillcut
