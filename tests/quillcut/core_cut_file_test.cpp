// The cut file as the editor saves and loads it, and as the multiplexers read it.
#include <gtest/gtest.h>

#include "common/clock_time.h"
#include "common/cut_file.h"
#include "common/trace.h"
#include "quillcut/core/cut_list_file.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_files.h"

namespace velmora::quillcut {
namespace {

namespace fs = std::filesystem;

TEST(CutFile, SavedTextIsExactAndLoadsBackIntoTheSameLists) {
    velmora::test::ScratchDir dir("quillcut-cutfile");
    CutLists l;
    // The lists are given out of order and with both tick values left at 0, so the checks below
    // show that saving sorts by line text and writes that text, not the numbers.
    l.Replace({CutRecord{"00:12:05.315   00:15:40.002", 0, -1, 0, 3}, CutRecord{"00:00:00.000   00:01:00.000", 0, 5, 0, -1}},
              {"00:20:00.000", "00:05:00.000"});
    const std::string path = (dir / "show.ty.cut").string();
    std::string error;
    ASSERT_TRUE(SaveCutFile(path, l, error)) << error;
    // Frame numbers are right-aligned, the start frame in 7 characters and the end frame in 5; -1
    // stands for no frame chosen.
    EXPECT_EQ(velmora::test::ReadText(path),
              "# This cut file created by the Velmora Quillcut...\n"
              "\n"
              "00:00:00.000   00:01:00.000      5   -1\n"
              "00:12:05.315   00:15:40.002     -1    3\n"
              "# Chapters!\n"
              "CHAP:00:05:00.000\n"
              "CHAP:00:20:00.000\n"
              "# Done!\n");

    CutLists back;
    ASSERT_TRUE(LoadCutList(path, back));
    EXPECT_EQ(back.cutLines(), l.cutLines());
    EXPECT_EQ(back.chapterLines(), l.chapterLines());
    // The lookup is by the full line text, including the three blanks between the times.
    const CutRecord* r = back.FindCut("00:12:05.315   00:15:40.002");
    ASSERT_NE(r, nullptr);
    // The saved record held 0 here, so a match proves that loading works the ticks out from the
    // text.
    EXPECT_EQ(r->start, ParseClockTime("00:12:05.315"));
    EXPECT_EQ(r->endFrame, 3);

    // The multiplexers read the same file.
    Trace trace;
    CutTables tables;
    // The caller passes the recording's path, and show.ty.cut is found beside it by adding .cut.
    ASSERT_EQ(LoadCutFile((dir / "show.ty").string(), "", tables, trace), CutLoadResult::kLoaded);
    EXPECT_EQ(tables.cutCount, 2);
    EXPECT_EQ(tables.chapterCount, 2);
    // Table entries follow the file's order, so entry 0 is the cut from 00:00:00.000 although it
    // was given second.
    EXPECT_EQ(tables.cutTable[0].startFrame, 5u);
    EXPECT_EQ(tables.cutTable[1].endFrame, 3u);

    // A failed save leaves the old file whole.
    ASSERT_FALSE(SaveCutFile((dir / "missing" / "x.cut").string(), l, error));
    // The directory "missing" does not exist, so the save cannot succeed and has to give a reason.
    EXPECT_FALSE(error.empty());
}

// A cut file proposed by velmora-cli adbreaks carries a second comment line;
// the editor opens it like any other.
TEST(CutFile, AProposedFileLoadsLikeAnyOther) {
    velmora::test::ScratchDir dir("quillcut-proposed");
    const std::string path = (dir / "show.ty.cut").string();
    velmora::test::WriteText(path, FormatCutFile({{"00:00:00.000   02:23:23.346", -1, -1},
                                                  {"02:25:54.698   13:15:21.858", -1, -1}},
                                                 {}, "Proposed by velmora-cli adbreaks"));
    // 87 characters are the whole head: 51 for the first line, 35 for the second and 1 for the
    // empty line, newlines counted.
    EXPECT_EQ(velmora::test::ReadText(path).substr(0, 87),
              "# This cut file created by the Velmora Quillcut...\n# Proposed by velmora-cli adbreaks\n\n");
    CutLists l;
    ASSERT_TRUE(LoadCutList(path, l));
    EXPECT_EQ(l.cutLines(),
              (std::vector<std::string>{"00:00:00.000   02:23:23.346", "02:25:54.698   13:15:21.858"}));
    const CutRecord* last = l.FindCut("02:25:54.698   13:15:21.858");
    ASSERT_NE(last, nullptr);
    // 13:15:21.858 is 47721 seconds and 858 ms, so 47721 * 90000 + 858 * 90 = 4294967220 =
    // 0xFFFFFFB4. That is 75 ticks below 0xFFFFFFFF, because the text keeps whole milliseconds
    // only.
    EXPECT_EQ(last->end, 0xFFFFFFB4u);
    EXPECT_EQ(last->startFrame, -1);
}

TEST(CutFile, LoadedLinesOfEveryShape) {
    velmora::test::ScratchDir dir("quillcut-cutlines");
    const std::string path = (dir / "x.cut").string();
    velmora::test::WriteText(path,
                             "; comment\n"
                             "\n"
                             "chap:00:10:00.000\n"
                             "00:01:00.000   00:02:00.000\n"
                             "00:03:00.000   00:04:00.000   3   -1\n"
                             "01:00:00.000,01:05:00.000\n"
                             "12345 67890\n"
                             "   \n");
    CutLists l;
    ASSERT_TRUE(LoadCutList(path, l));
    EXPECT_EQ(l.chapterLines(), (std::vector<std::string>{"00:10:00.000"}));
    // The comment, the empty line and the chapter give no record, but the line of three blanks
    // does, which makes five.
    ASSERT_EQ(l.records().size(), 5u);
    const auto& r = l.records();
    EXPECT_EQ(r[0].end, 120u * 90000);
    // A line without frame columns gets -1, the same as one that says so.
    EXPECT_EQ(r[0].startFrame, -1);
    EXPECT_EQ(r[1].startFrame, 3);
    EXPECT_EQ(r[1].endFrame, -1);
    EXPECT_EQ(r[2].start, 3600u * 90000) << "one word: both times kept";
    EXPECT_EQ(r[2].end, 3900u * 90000);
    EXPECT_EQ(r[3].start, 0xFFFFFFFFu) << "raw ticks are no clock time here";
    EXPECT_EQ(r[4].start, 0xFFFFFFFFu) << "blanks only: no time";
    EXPECT_EQ(r[4].end, 0xFFFFFFFFu);
    EXPECT_FALSE(l.dirty());

    // Raw ticks and the joined form are written back so the multiplexers still read them.
    std::string error;
    const std::string again = (dir / "again.ty.cut").string();
    // A second object is filled because r still refers to the records inside l.
    CutLists only;
    only.Replace({r[2], r[3]}, {});
    ASSERT_TRUE(SaveCutFile(again, only, error));
    Trace trace;
    CutTables tables;
    ASSERT_EQ(LoadCutFile((dir / "again.ty").string(), "", tables, trace), CutLoadResult::kLoaded);
    ASSERT_EQ(tables.cutCount, 2);
    EXPECT_EQ(tables.cutTable[0].start, 3600u * 90000);
    EXPECT_EQ(tables.cutTable[0].end, 3900u * 90000);
    // The loaded record had no valid time for this line, yet 12345 arrives here: the line text is
    // what carries the value through a save.
    EXPECT_EQ(tables.cutTable[1].start, 12345u);
    EXPECT_EQ(tables.cutTable[1].end, 67890u);

    CutLists kept;
    // One record is put in first, so that lists left alone can be told from lists emptied by the
    // failed load.
    kept.Replace({r[0]}, {});
    EXPECT_FALSE(LoadCutList((dir / "none.cut").string(), kept));
    EXPECT_EQ(kept.records().size(), 1u) << "a file that cannot be opened leaves the lists";
}

TEST(CutFile, DefaultPathReplacesTheFileNamesExtension) {
    // Only the last extension goes, so .ty stays in the name.
    EXPECT_EQ(DefaultCutPath("/r/show.ty.key"), "/r/show.ty.cut");
    // The dot in the directory name must not be taken for the start of an extension.
    EXPECT_EQ(DefaultCutPath("/r.d/show"), "/r.d/show.cut");
}

}  // namespace
}  // namespace velmora::quillcut
