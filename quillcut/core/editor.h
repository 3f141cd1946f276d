// The cut editor without its window: the editor state, the shown key
// frame and its screen picture, the fields of the control column, every
// command and key, and the play loops as steps a timer drives. The window
// forwards its events here and shows what it reads back.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "quillcut/core/cut_lists.h"
#include "quillcut/core/editor_settings.h"
#include "quillcut/core/key_frames.h"
#include "quillcut/core/field_list.h"
#include "quillcut/core/group_reader.h"
#include "quillcut/core/mpeg2_decoder.h"

namespace velmora::quillcut {

// What the editor asks of its window: boxes, dialogs, the beep.
class EditorPrompts {
public:
    enum class Answer { kYes, kNo, kCancel };
    virtual ~EditorPrompts() = default;
    virtual void Beep() = 0;
    virtual void Warn(const std::string& caption, const std::string& text) = 0;
    virtual void Inform(const std::string& caption, const std::string& text) = 0;
    virtual Answer Ask(const std::string& caption, const std::string& text) = 0;
    // A path, or empty when the user cancels. `filter` as "Name (*.ext)".
    virtual std::string ChooseOpenFile(const std::string& title, const std::string& filter, const std::string& dir) = 0;
    virtual std::string ChooseSaveFile(const std::string& title, const std::string& filter,
                                       const std::string& defaultSuffix, const std::string& dir) = 0;
    // The title changed during a long step (the index pass): show it now.
    virtual void Progress() {}
    // Runs the frame editor on a group's fields; the chosen entry, or -1.
    virtual int RunFrameEditor(int mode, const FieldList& fields) { return -1; }
};

enum class EditorState { kNoFile = 0, kIdle = 1, kPlaying = 2, kClosing = 5, kBusy = 6 };

enum class Key {
    kLeft, kRight, kMinus, kEquals, kUp, kDown, kHome, kEnd, kPageUp, kPageDown, kInsert, kDelete, kBackspace,
    kDigit, kSpace, kEscape, kF1, kF2, kF3, kF4, kF5, kF6, kF8, kLetter, kOther,
};

struct KeyPress {
    Key key = Key::kOther;
    int value = 0;  // the digit, the upper-case letter, or the key code of any other key
    bool ctrl = false;
    bool shift = false;
};

enum class KeyOutcome { kHandled, kIgnored, kClose };

class Editor {
public:
    explicit Editor(EditorPrompts& prompts);

    // Key file. With an empty path the open dialog asks for one. A failed
    // open keeps the key file that was open.
    bool OpenKeyFile(const std::string& path);
    bool hasKeyFile() const { return keys_ != nullptr; }
    KeyFrames* keys() { return keys_.get(); }

    // Navigation.
    void ShowKeyFrame(int32_t k);
    void StepKeyFrames(int n);
    void SliderMoved(int32_t k);
    void JumpSeconds(int n);
    void ShowFirst();
    void ShowLast();

    // Marks, cuts and chapters.
    void MarkStart();
    void MarkEnd();
    void RefineStart();
    void RefineEnd();
    void AddCut();
    void DeleteSelected();
    void ClearList();
    void AddChapter();
    void SetChapterMode(bool on);
    void JumpToCutStart() { JumpToCut(false); }
    void JumpToCutEnd() { JumpToCut(true); }
    void MoveSelection(int direction) { lists_.MoveSelection(direction); }
    void SelectLine(int i);
    void PreviewGroup();

    // Play loops: started here, then PlayTick every playIntervalMs() until it returns false.
    void PlayForward() { StartLoop(false); }
    void PlayBackward() { StartLoop(true); }
    void PlaySelectedCut() { PlaySelected(false); }
    void PlaySelectedCutBackward() { PlaySelected(true); }
    void PlayOnlyCuts();
    void Stop();
    bool PlayTick();
    // The group preview shows a field every 15 ms, whatever the play speed,
    // and holds the last field 250 ms longer before the key frame comes back.
    int playIntervalMs() const;
    static constexpr int kPreviewFieldMs = 15;
    static constexpr int kPreviewEndPauseMs = 250;

    // Files.
    bool Save();
    bool SaveAs();
    void LoadCutList();
    void SaveBitmap();
    void ShowResolution();
    void ListShortcuts();
    // The close box, Exit, Ctrl+X/E: false when the window stays open.
    bool RequestClose();

    KeyOutcome HandleKey(const KeyPress& key);

    // Settings.
    EditorSettings& settings() { return settings_; }
    void SetSpeed(int speed) { settings_.speed = speed; }
    void SetPlayWithCuts(bool on) { settings_.cuts = on ? 1 : 0; }

    // What the window shows.
    EditorState state() const { return state_; }
    int32_t position() const { return position_; }
    int32_t lastKeyFrame() const { return keys_ ? keys_->lastKeyFrame() : 0; }
    int32_t shownKeyFrame() const { return shownKey_; }
    uint32_t shownTime() const { return shownTime_; }
    const CutLists& lists() const { return lists_; }
    // The screen picture: palette indices, top row first (empty before the first key frame).
    const std::vector<uint8_t>& screen() const { return screen_; }
    // Counts the pictures shown, so a window redraws only when one changed.
    uint64_t pictureSerial() const { return pictureSerial_; }
    int pictureWidth() const { return pictureWidth_; }
    int pictureHeight() const { return pictureHeight_; }
    const std::string& title() const { return title_; }
    const std::string& frameField() const { return frameField_; }
    const std::string& currField() const { return currField_; }
    const std::string& startField() const { return startField_; }
    const std::string& stopField() const { return stopField_; }
    const std::string& startFrameField() const { return startFrameField_; }
    const std::string& endFrameField() const { return endFrameField_; }
    const std::string& status() const { return status_; }
    // The key frame whose group's fields are held (-1: none), and the fields.
    int32_t heldGroup() const { return heldGroup_; }
    const FieldList& fields() const { return fields_; }
    const std::string& dialogDirectory() const { return dialogDir_; }
    std::string defaultCutPath() const;

private:
    enum class Loop { kNone, kForward, kBackward, kCut, kCutBackward, kPreview };

    int32_t KeyFrameForTime(uint32_t t);
    KeyFrameOfTime TimeMap();
    void ShowAt(int32_t k);
    void SetFrameField();
    bool SaveTo(const std::string& path, bool reportFailure);
    void JumpToCut(bool end);
    void StartLoop(bool backward);
    void PlaySelected(bool backward);
    bool StartCut(const std::string& line, bool backward);
    bool NextQueuedCut();
    bool SourceAvailable();
    void Refine(bool start);
    // Re-reads and decodes the group of key frame k into fields_; false
    // (after the warning) when it cannot.
    bool DecodeGroupOf(int32_t k);

    EditorPrompts& prompts_;
    std::unique_ptr<KeyFrames> keys_;
    Mpeg2Decoder decoder_;
    GroupReader groupReader_;
    FieldList fields_;
    int32_t heldGroup_ = -1;
    CutLists lists_;
    EditorSettings settings_;
    EditorState state_ = EditorState::kNoFile;
    int32_t position_ = 0;
    int32_t shownKey_ = -1;
    uint32_t shownTime_ = 0;
    std::vector<uint8_t> screen_;
    int pictureWidth_ = 0, pictureHeight_ = 0;
    uint64_t pictureSerial_ = 0;

    Loop loop_ = Loop::kNone;
    int32_t loopNext_ = 0, loopFirst_ = 0, loopLast_ = 0;
    std::vector<std::string> cutQueue_;  // Play Only The Cuts: the lines still to play

    std::string title_ = "Velmora Quillcut";
    std::string frameField_ = " 0/0";
    std::string currField_, startField_, stopField_, startFrameField_, endFrameField_, status_;
    std::string dialogDir_;
};

// The text of "List Keyboard Shortcuts" (lines end in CR LF).
std::string ShortcutText();

}  // namespace velmora::quillcut
