/*
 * Keeps the cuts in two forms that must change together: sorted text lines for display and records
 * in insertion order, tied to each other by the text. The marks gather in the pending selection
 * until AddCut turns them into a line and a record and resets it. Chapter points exist as text
 * alone. Overlap and chapter checks use the times in the records, while key frame bounds are read
 * back out of a line's text through the caller's time map.
 */
#include "quillcut/core/cut_lists.h"

#include <algorithm>

#include "common/clock_time.h"
#include "common/scan_fields.h"

namespace velmora::quillcut {

namespace {

// Changes ASCII letters alone, so the list order does not depend on the locale.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsWithNoCase(const std::string& line, const std::string& prefix) {
    if (line.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (Lower(line[i]) != Lower(prefix[i])) return false;
    return true;
}

}  // namespace

bool CutLists::ListOrder(const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return Lower(x) < Lower(y); });
}

// With three lines, 7 becomes 2 and -4 becomes -1; an empty list gives -1 for any index.
int CutLists::Clamp(int i, const std::vector<std::string>& lines) {
    if (lines.empty() || i < 0) return -1;
    return std::min(i, static_cast<int>(lines.size()) - 1);
}

// Needs `lines` sorted by ListOrder already. A line equal to others goes in after them.
size_t CutLists::Insert(std::vector<std::string>& lines, const std::string& text) {
    auto at = std::upper_bound(lines.begin(), lines.end(), text, ListOrder);
    return static_cast<size_t>(lines.insert(at, text) - lines.begin());
}

void CutLists::MarkStart(int32_t k, uint32_t t) {
    // The first key frame may have time stamp 0, which would mean "not set".
    selection_.markStart = k == 0 ? 1 : t;
    selection_.markStartIndex = k;
    // A frame number refined earlier belonged to the former mark, so a new mark starts without
    // one.
    selection_.markStartFrame = -1;
}

// In a recording of one key frame, k is both 0 and last: the marks become 1 and 0xFFFFFFFF and
// still form a valid cut.
void CutLists::MarkEnd(int32_t k, uint32_t t, int32_t last) {
    // The last key frame stands for the end of the stream.
    selection_.markEnd = k == last ? 0xFFFFFFFFu : t;
    selection_.markEndIndex = k;
    selection_.markEndFrame = -1;
}

ListResult CutLists::AddCut() {
    const Selection& s = selection_;
    if (s.markStart == 0 || s.markEnd == 0) return ListResult::kBeep;
    if (s.markEnd < s.markStart || CutOverlaps(s.markStart, s.markEnd)) return ListResult::kEndBeforeStartOrOverlap;
    CutRecord r;
    r.text = FormatClockTime(s.markStart) + "   " + FormatClockTime(s.markEnd);
    r.start = s.markStart;
    r.startFrame = s.markStartFrame;
    r.end = s.markEnd;
    r.endFrame = s.markEndFrame;
    Insert(cutLines_, r.text);
    records_.push_back(std::move(r));
    // The new line may have shifted the others, so the old index could point to a different cut.
    cutSelected_ = -1;
    selection_ = Selection{};
    dirty_ = true;
    return ListResult::kDone;
}

ListResult CutLists::AddChapter(uint32_t t) {
    if (TimeInCut(t)) return ListResult::kChapterInCut;
    const std::string text = FormatClockTime(t);
    // The prefix test also finds a loaded line with more text after the time. A repeat leaves the
    // dirty flag and the selection alone.
    for (const std::string& line : chapterLines_)
        if (StartsWithNoCase(line, text)) return ListResult::kDone;  // already there
    Insert(chapterLines_, text);
    chapterSelected_ = -1;
    dirty_ = true;
    return ListResult::kDone;
}

ListResult CutLists::DeleteSelected() {
    if (chapterMode_) {
        if (chapterSelected_ < 0) return ListResult::kBeep;
        chapterLines_.erase(chapterLines_.begin() + chapterSelected_);
        chapterSelected_ = -1;
        dirty_ = true;
        return ListResult::kDone;
    }
    if (cutSelected_ < 0) return ListResult::kBeep;
    const std::string line = cutLines_[static_cast<size_t>(cutSelected_)];
    // One record goes with one line, so both counts stay equal even when two cuts share the same
    // text.
    auto r = std::find_if(records_.begin(), records_.end(), [&](const CutRecord& c) { return c.text == line; });
    if (r != records_.end()) records_.erase(r);
    cutLines_.erase(cutLines_.begin() + cutSelected_);
    cutSelected_ = -1;
    dirty_ = true;
    return ListResult::kDone;
}

void CutLists::ClearList() {
    if (chapterMode_) {
        chapterLines_.clear();
        chapterSelected_ = -1;
    } else {
        cutLines_.clear();
        // Records left behind would still make TimeInCut and CutOverlaps refuse entries for cuts
        // no longer listed.
        records_.clear();
        cutSelected_ = -1;
    }
}

void CutLists::Replace(std::vector<CutRecord> cuts, std::vector<std::string> chapters) {
    records_.clear();
    cutLines_.clear();
    chapterLines_.clear();
    for (CutRecord& c : cuts) {
        // The text must be copied into the list before the record is moved away.
        Insert(cutLines_, c.text);
        records_.push_back(std::move(c));
    }
    for (const std::string& c : chapters) Insert(chapterLines_, c);
    cutSelected_ = -1;
    chapterSelected_ = -1;
}

// The pointer goes into records_ and holds until the next change to the cuts.
const CutRecord* CutLists::FindCut(const std::string& text) const {
    for (const CutRecord& r : records_)
        if (r.text == text) return &r;
    return nullptr;
}

bool CutLists::TimeInCut(uint32_t t) const {
    return std::any_of(records_.begin(), records_.end(), [&](const CutRecord& r) { return r.start <= t && t <= r.end; });
}

bool CutLists::CutOverlaps(uint32_t s, uint32_t e) const {
    // Two spans meet when each starts no later than the other ends: 100..200 and 200..300 share
    // 200 and count as overlapping.
    return std::any_of(records_.begin(), records_.end(), [&](const CutRecord& r) { return s <= r.end && r.start <= e; });
}

CutBoundsResult CutLists::CutBounds(const std::string& line, const KeyFrameOfTime& map) const {
    int f[8] = {};
    if (ScanFields(line, "%d%[:]%d%[:]%d%[.]%d%[ \t,\n]%d%[:]%d%[:]%d%[.]%d", f, 8) < 15) return {};
    return {true, map(ClockFieldsToTicks(f[0], f[1], f[2], f[3])), map(ClockFieldsToTicks(f[4], f[5], f[6], f[7]))};
}

// With bounds 10..20, a k of 10 to 19 gives 21 forward and 9 backward, while 20 stays 20. The
// result can be -1 or beyond the last key frame, so the caller must test the range afterwards.
int32_t CutLists::SkipCuts(int32_t k, int direction, const KeyFrameOfTime& map) const {
    for (const std::string& line : cutLines_) {
        CutBoundsResult b = CutBounds(line, map);
        if (b.valid && b.first <= k && k < b.last) return direction > 0 ? b.last + 1 : b.first - 1;
    }
    return k;
}

void CutLists::MoveSelection(int direction) {
    int& sel = chapterMode_ ? chapterSelected_ : cutSelected_;
    const std::vector<std::string>& lines = chapterMode_ ? chapterLines_ : cutLines_;
    if (lines.empty()) return;
    sel = sel < 0 ? 0 : Clamp(std::max(sel + direction, 0), lines);
}

std::string CutLists::SelectedCut() const {
    // The index is valid here because each method that changes cutLines_ also resets cutSelected_.
    return cutSelected_ < 0 ? std::string() : cutLines_[static_cast<size_t>(cutSelected_)];
}

}  // namespace velmora::quillcut
