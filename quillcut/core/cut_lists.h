// The cuts and chapter points of the recording being edited: the two
// sorted lists the window shows, the cut records behind the cut lines, the
// pending selection, and the rules for adding and removing entries.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace velmora::quillcut {

struct CutRecord {
    std::string text;  // "%s   %s" of the start and end clock times; the key of the record
    uint32_t start = 0;
    int32_t startFrame = -1;
    uint32_t end = 0;
    int32_t endFrame = -1;
};

struct Selection {
    uint32_t markStart = 0;  // 0: not set
    int32_t markStartIndex = 0;
    int32_t markStartFrame = -1;
    uint32_t markEnd = 0;  // 0: not set
    int32_t markEndIndex = 0;
    int32_t markEndFrame = -1;
};

enum class ListResult {
    kDone,
    kBeep,          // nothing to act on
    kEndBeforeStartOrOverlap,  // the "Error: Bad Cut" box
    kChapterInCut,  // the "Chapter Error:" box
};

// Maps a time stamp to its key frame (first at or after it).
using KeyFrameOfTime = std::function<int32_t(uint32_t)>;

struct CutBoundsResult {
    bool valid = false;  // false: the line does not hold two clock times
    int32_t first = 0, last = 0;
};

class CutLists {
public:
    // Sorted list box order (case-insensitive, as the window lists them).
    static bool ListOrder(const std::string& a, const std::string& b);

    // The marks: key frame k with time stamp t, of key frames 0..last.
    void MarkStart(int32_t k, uint32_t t);
    void MarkEnd(int32_t k, uint32_t t, int32_t last);
    const Selection& selection() const { return selection_; }
    void SetStartFrame(int32_t f) { selection_.markStartFrame = f; }
    void SetEndFrame(int32_t f) { selection_.markEndFrame = f; }

    ListResult AddCut();
    ListResult AddChapter(uint32_t t);
    // Removes the selected line of the current mode's list.
    ListResult DeleteSelected();
    // Empties the current mode's list (for cuts, the records too).
    void ClearList();
    // Replaces both lists whole (a loaded cut file); not a change by the user.
    void Replace(std::vector<CutRecord> cuts, std::vector<std::string> chapters);

    const CutRecord* FindCut(const std::string& text) const;
    bool TimeInCut(uint32_t t) const;
    // True when [s, e] meets some cut (both ends inclusive), also when it
    // lies wholly around one.
    bool CutOverlaps(uint32_t s, uint32_t e) const;
    CutBoundsResult CutBounds(const std::string& line, const KeyFrameOfTime& map) const;
    int32_t SkipCuts(int32_t k, int direction, const KeyFrameOfTime& map) const;

    bool chapterMode() const { return chapterMode_; }
    void SetChapterMode(bool on) { chapterMode_ = on; }
    bool dirty() const { return dirty_; }
    void ClearDirty() { dirty_ = false; }

    const std::vector<std::string>& cutLines() const { return cutLines_; }
    const std::vector<std::string>& chapterLines() const { return chapterLines_; }
    const std::vector<CutRecord>& records() const { return records_; }
    // Selected line of each list; -1 for none.
    int cutSelected() const { return cutSelected_; }
    int chapterSelected() const { return chapterSelected_; }
    void SelectCut(int i) { cutSelected_ = Clamp(i, cutLines_); }
    void SelectChapter(int i) { chapterSelected_ = Clamp(i, chapterLines_); }
    // Up (-1) or Down (+1) in the current mode's list.
    void MoveSelection(int direction);
    // The selected cut line, or empty.
    std::string SelectedCut() const;

private:
    static int Clamp(int i, const std::vector<std::string>& lines);
    static size_t Insert(std::vector<std::string>& lines, const std::string& text);

    std::vector<CutRecord> records_;  // in the order of insertion
    std::vector<std::string> cutLines_;
    std::vector<std::string> chapterLines_;
    int cutSelected_ = -1;
    int chapterSelected_ = -1;
    Selection selection_;
    bool chapterMode_ = false;
    bool dirty_ = false;
};

}  // namespace velmora::quillcut
