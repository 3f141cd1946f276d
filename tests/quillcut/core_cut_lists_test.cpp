// The rules of the cut and chapter lists.
#include <gtest/gtest.h>

#include "common/clock_time.h"
#include "quillcut/core/cut_lists.h"

namespace velmora::quillcut {
namespace {

// Index of the last key frame. MarkEnd needs it because an end there is stored as 0xFFFFFFFF
// instead of the key frame's own time.
constexpr int32_t kLast = 99;
// Key frame k at k seconds (plus one so that key frame 0 is not 0).
uint32_t T(int k) { return static_cast<uint32_t>(k) * 90000 + 90; }
// Gives the first key frame at or after t, and the last one for a time past them all. The extra 90
// ticks in T are exactly 1 ms, so a time survives being written as text: T(20) = 1800090 is
// 00:00:20.001 and maps back to 20.
int32_t FrameOf(uint32_t t) {
    for (int k = 0; k <= kLast; ++k)
        if (T(k) >= t) return k;
    return kLast;
}

// Sets both marks afresh each time, so marks left by a refused cut cannot affect the next one.
ListResult Add(CutLists& l, int a, int b) {
    l.MarkStart(a, T(a));
    l.MarkEnd(b, T(b), kLast);
    return l.AddCut();
}

TEST(CutLists, AddingCutsFollowsTheRules) {
    CutLists l;
    EXPECT_EQ(l.AddCut(), ListResult::kBeep) << "no marks";
    l.MarkStart(10, T(10));
    EXPECT_EQ(l.AddCut(), ListResult::kBeep) << "one mark";
    EXPECT_FALSE(l.dirty());

    EXPECT_EQ(Add(l, 20, 10), ListResult::kEndBeforeStartOrOverlap) << "end before start";
    EXPECT_EQ(Add(l, 10, 20), ListResult::kDone);
    EXPECT_EQ(l.selection().markStart, 0u) << "the selection is reset";
    EXPECT_EQ(l.selection().markEnd, 0u);
    EXPECT_TRUE(l.dirty());
    struct Case {
        int a, b;
        ListResult want;
        const char* why;
    };
    // The cases run in order on one list that already holds 10 to 20. Refused cuts leave it
    // unchanged and accepted ones stay, so a new case has to fit in with those before it.
    const Case cases[] = {
        {20, 25, ListResult::kEndBeforeStartOrOverlap, "start on an existing end"},
        {5, 10, ListResult::kEndBeforeStartOrOverlap, "end on an existing start"},
        {12, 15, ListResult::kEndBeforeStartOrOverlap, "inside"},
        {5, 30, ListResult::kEndBeforeStartOrOverlap, "wholly around an existing cut"},
        {30, 30, ListResult::kDone, "start and end the same key frame"},
        {0, 5, ListResult::kDone, "from the first key frame"},
        {90, kLast, ListResult::kDone, "to the last key frame"},
    };
    for (const Case& c : cases) EXPECT_EQ(Add(l, c.a, c.b), c.want) << c.why;
    // The cut from 10 to 20 and the three accepted cases.
    ASSERT_EQ(l.records().size(), 4u);
    // Lines are kept sorted by time, not in the order they were added. The start of 1 tick is
    // under a millisecond and prints as 00:00:00.000; the end of 0xFFFFFFFF prints as
    // 13:15:21.858.
    EXPECT_EQ(l.cutLines(), (std::vector<std::string>{"00:00:00.000   00:00:05.001", "00:00:10.001   00:00:20.001",
                                                      "00:00:30.001   00:00:30.001", "00:01:30.001   13:15:21.858"}));
    const CutRecord* first = l.FindCut("00:00:00.000   00:00:05.001");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->start, 1u) << "the first key frame is written as 1";
    EXPECT_EQ(l.FindCut("00:01:30.001   13:15:21.858")->end, 0xFFFFFFFFu);
    EXPECT_EQ(l.FindCut("00:00:10.001   00:00:20.001")->startFrame, -1);
}

TEST(CutLists, DeletingRemovesLineAndRecordOnePerDelete) {
    CutLists l;
    ASSERT_EQ(Add(l, 10, 20), ListResult::kDone);
    // Adding the cut raised the flag; it must be down before Replace for the check after loading
    // to mean anything.
    l.ClearDirty();
    EXPECT_EQ(l.DeleteSelected(), ListResult::kBeep) << "nothing selected";
    // Two equal lines from a loaded file.
    CutRecord a{"00:00:01.000   00:00:02.000", 90000, 3, 180000, -1};
    CutRecord b = a;
    // The start frame is the only difference between the two records, and shows below which of
    // them was removed.
    b.startFrame = 7;
    l.Replace({a, b}, {"00:00:09.000"});
    EXPECT_FALSE(l.dirty()) << "loading is not an edit";
    l.SelectCut(0);
    EXPECT_EQ(l.DeleteSelected(), ListResult::kDone);
    ASSERT_EQ(l.records().size(), 1u);
    // The record at the selected index went, not the other one with the same text, so lines and
    // records stay in step.
    EXPECT_EQ(l.records()[0].startFrame, 7);
    EXPECT_EQ(l.cutLines().size(), 1u);
    EXPECT_TRUE(l.dirty());

    // The mode decides which list DeleteSelected works on.
    l.SetChapterMode(true);
    l.SelectChapter(0);
    EXPECT_EQ(l.DeleteSelected(), ListResult::kDone);
    EXPECT_TRUE(l.chapterLines().empty());
    EXPECT_EQ(l.records().size(), 1u) << "chapter mode leaves the cuts";
    l.SetChapterMode(false);
    l.ClearList();
    EXPECT_TRUE(l.records().empty());
    EXPECT_TRUE(l.cutLines().empty());
}

TEST(CutLists, ChaptersOutsideCutsOnceEach) {
    CutLists l;
    ASSERT_EQ(Add(l, 10, 20), ListResult::kDone);
    l.ClearDirty();
    // Both ends count as part of the cut.
    EXPECT_EQ(l.AddChapter(T(10)), ListResult::kChapterInCut) << "a cut's start";
    EXPECT_EQ(l.AddChapter(T(20)), ListResult::kChapterInCut) << "a cut's end";
    EXPECT_FALSE(l.dirty());
    EXPECT_EQ(l.AddChapter(T(40)), ListResult::kDone);
    EXPECT_EQ(l.AddChapter(T(5)), ListResult::kDone);
    // A repeated chapter is reported as done but adds no second line.
    EXPECT_EQ(l.AddChapter(T(40)), ListResult::kDone);
    EXPECT_EQ(l.chapterLines(), (std::vector<std::string>{"00:00:05.001", "00:00:40.001"}));
    EXPECT_TRUE(l.dirty());
}

TEST(CutLists, BoundsAndSkipping) {
    CutLists l;
    ASSERT_EQ(Add(l, 10, 20), ListResult::kDone);
    ASSERT_EQ(Add(l, 40, 45), ListResult::kDone);
    // The bounds come from the two times in the line's text, each turned into a key frame by the
    // function passed in.
    CutBoundsResult b = l.CutBounds(l.cutLines()[0], FrameOf);
    ASSERT_TRUE(b.valid);
    EXPECT_EQ(b.first, 10);
    EXPECT_EQ(b.last, 20);
    EXPECT_FALSE(l.CutBounds("garbage", FrameOf).valid);
    // One valid time is not enough; a cut line needs two.
    EXPECT_FALSE(l.CutBounds("00:00:01.000", FrameOf).valid);
    struct Case {
        int k, dir, want;
    };
    // Forwards, 10 and 19 go to 21, one past the cut's end; backwards, they go to 9, one before
    // its start. The end key frame 20 stays put in both directions, as do positions outside the
    // cuts.
    for (Case c : {Case{9, 1, 9}, Case{10, 1, 21}, Case{19, 1, 21}, Case{20, 1, 20}, Case{42, 1, 46},
                   Case{20, -1, 20}, Case{19, -1, 9}, Case{10, -1, 9}, Case{50, -1, 50}})
        EXPECT_EQ(l.SkipCuts(c.k, c.dir, FrameOf), c.want) << c.k << " " << c.dir;
}

TEST(CutLists, SelectionMovesWithinTheList) {
    CutLists l;
    l.MoveSelection(1);
    EXPECT_EQ(l.cutSelected(), -1) << "empty list";
    ASSERT_EQ(Add(l, 10, 20), ListResult::kDone);
    ASSERT_EQ(Add(l, 30, 40), ListResult::kDone);
    // Adding cuts selects nothing, so the first move goes from -1 to 0.
    l.MoveSelection(1);
    EXPECT_EQ(l.cutSelected(), 0);
    l.MoveSelection(1);
    // The selection is already on the last line, index 1, and stays there.
    l.MoveSelection(1);
    EXPECT_EQ(l.cutSelected(), 1);
    l.MoveSelection(-1);
    l.MoveSelection(-1);
    EXPECT_EQ(l.cutSelected(), 0) << "not above the first";
    EXPECT_EQ(l.SelectedCut(), "00:00:10.001   00:00:20.001");
}

}  // namespace
}  // namespace velmora::quillcut
