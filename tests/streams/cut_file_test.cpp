/*
 * Checks how a cut list is found beside a recording or in the output directory, parsed line by
 * line and put into the cut and chapter tables. Most tests hand their text to Load, which writes
 * it to a scratch folder, runs LoadCutFile on it and returns the result code, tables and log
 * together. Cuts and Chapters then reduce the fixed tables to vectors that can be compared whole.
 */
#include "common/cut_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/clock_time.h"
#include "common/trace.h"
#include "tests/support/scratch_dir.h"

namespace velmora {
namespace {

// Stands for a frame number that is not given, a chapter time that cannot be read, and the start
// of the entry behind the last cut.
constexpr uint32_t kNone = 0xFFFFFFFFu;

// Holds just the four values a line can set. The defaulted comparison lets EXPECT_EQ compare whole
// vectors of cuts.
struct Cut {
    uint32_t start, end, startFrame, endFrame;
    bool operator==(const Cut&) const = default;
};

// Reads only the first cutCount entries, so the end marker behind them is not part of the result.
std::vector<Cut> Cuts(const CutTables& t) {
    std::vector<Cut> out;
    for (int i = 0; i < t.cutCount; ++i) {
        const CutEntry& c = t.cutTable[static_cast<size_t>(i)];
        out.push_back({c.start, c.end, c.startFrame, c.endFrame});
    }
    return out;
}

std::vector<uint32_t> Chapters(const CutTables& t) {
    return {t.chapterTable.begin(), t.chapterTable.begin() + t.chapterCount};
}

uint32_t T(int h, int m, int s, int ms) { return ClockFieldsToTicks(h, m, s, ms); }

struct Loaded {
    CutLoadResult result;
    CutTables tables;
    std::string log;
};

// The recording itself is empty; only its name matters, since the list is looked for under that
// name plus ".cut". The scratch folder goes away on return, so everything a test needs is carried
// out in Loaded.
Loaded Load(const std::string& content, int verbose = 0) {
    test::ScratchDir dir;
    std::string input = dir.Write("show.ty", "");
    dir.Write("show.ty.cut", content);
    Loaded out;
    StringReport report;
    Trace trace(&report, verbose);
    out.result = LoadCutFile(input, "", out.tables, trace);
    out.log = report.log;
    return out;
}

// A frame number of -1 comes out as kNone, and a lone trailing number is dropped, leaving both
// frames kNone. An unreadable chapter time still takes a chapter entry, with kNone as its value.
// The long line is 1 + 253 + 17 + 29 = 300 characters, so the comment fills the first 254 exactly
// and CHAP starts the next piece.
TEST(CutFile, LineForms) {
    struct Case {
        const char* name;
        std::string content;
        std::vector<Cut> cuts;
        std::vector<uint32_t> chapters;
    } cases[] = {
        {"as the editor writes it",
         "# This cut file created by the Velmora Quillcut...\n\n"
         "00:00:00.000   00:15:40.002     -1    3\n"
         "01:00:00.000   13:15:21.858     -1   -1\n"
         "# Chapters!\nCHAP:00:10:00.000\n# Done!\n",
         {{0, T(0, 15, 40, 2), kNone, 3}, {T(1, 0, 0, 0), 0xFFFFFFB4u, kNone, kNone}},
         {T(0, 10, 0, 0)}},
        {"frame numbers", "00:12:05.315   00:15:40.002      3   -1\n",
         {{T(0, 12, 5, 315), T(0, 15, 40, 2), 3, kNone}}, {}},
        {"one trailing number", "00:12:05.315   00:15:40.002   7\n",
         {{T(0, 12, 5, 315), T(0, 15, 40, 2), kNone, kNone}}, {}},
        {"comma without blanks", "01:00:00.000,01:05:00.000\n", {{T(1, 0, 0, 0), T(1, 5, 0, 0), kNone, kNone}}, {}},
        {"tabs and CRLF", "01:00:00.000\t\t01:05:00.000 1 2\r\n", {{T(1, 0, 0, 0), T(1, 5, 0, 0), 1, 2}}, {}},
        {"raw ticks", "12345 67890\n12345,67890 3 4\n", {{12345, 67890, kNone, kNone}, {12345, 67890, 3, 4}}, {}},
        {"chapter in lower case, comments, bad chapter text",
         "; note\n#\nchap:00:10:00.000\nChAp:garbage\n", {}, {T(0, 10, 0, 0), kNone}},
        // The piece behind the first 254 characters is a line of its own.
        {"300-character line", "#" + std::string(253, 'x') + "CHAP:00:10:00.000" + std::string(29, ' ') + "\n",
         {}, {T(0, 10, 0, 0)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Loaded l = Load(c.content);
        EXPECT_EQ(l.result, CutLoadResult::kLoaded);
        EXPECT_EQ(Cuts(l.tables), c.cuts);
        EXPECT_EQ(Chapters(l.tables), c.chapters);
        EXPECT_EQ(l.log, "");
        // The entry behind the last cut must carry the end marker; in the chapter-only cases that
        // is entry 0.
        EXPECT_EQ(l.tables.cutTable[static_cast<size_t>(l.tables.cutCount)].start, kNone);
        EXPECT_EQ(l.tables.cutTable[0].audioStart, kNone);
    }
}

// A good cut stands before the bad line and a chapter after it, yet both counts must be 0: a
// failed load leaves no partial list. A line of blanks counts as unknown, while the wholly empty
// line in LineForms is accepted.
TEST(CutFile, UnknownLinesStopTheLoad) {
    for (const char* line : {"   ", "hello", "12345", "00:00:01.000"}) {
        SCOPED_TRACE(line);
        Loaded l = Load(std::string("00:00:01.000 00:00:02.000\n") + line + "\nCHAP:00:00:03.000\n");
        EXPECT_EQ(l.result, CutLoadResult::kBadLine);
        EXPECT_EQ(l.log, std::string("ERROR PARSING CUT FILE: Unknown line format: '") + line + "'\n");
        EXPECT_EQ(l.tables.cutCount, 0);
        EXPECT_EQ(l.tables.chapterCount, 0);
    }
}

// Entries 256 to 299 of each kind are dropped, but the load still succeeds and each warning
// appears once, not 44 times. Chapters are whole seconds of 90000 ticks, so going through clock
// text loses nothing.
TEST(CutFile, TablesHoldAtMost256OfEach) {
    std::string content;
    for (int i = 0; i < 300; ++i) {
        content += std::to_string(i * 1000) + " " + std::to_string(i * 1000 + 500) + "\n";
        content += "CHAP:" + FormatClockTime(static_cast<uint32_t>(i) * 90000) + "\n";
    }
    Loaded l = Load(content);
    EXPECT_EQ(l.result, CutLoadResult::kLoaded);
    ASSERT_EQ(l.tables.cutCount, kMaxCuts);
    ASSERT_EQ(l.tables.chapterCount, kMaxChapters);
    EXPECT_EQ(l.tables.cutTable[255].start, 255000u);
    EXPECT_EQ(l.tables.chapterTable[255], 255u * 90000);
    EXPECT_EQ(l.log,
              "WARNING: The cut file holds more than 256 cuts; the rest are ignored.\n"
              "WARNING: The cut file holds more than 256 chapter points; the rest are ignored.\n");
}

// The clock text is cut to whole milliseconds beside the exact ticks: 12345 / 90 is 137.17, shown
// as 137.
TEST(CutFile, VerboseListing) {
    Loaded l = Load("12345 67890\nCHAP:00:00:01.000\n", 1);
    EXPECT_EQ(l.log,
              "CutList:\n\t  0 = (    12345) - 00:00:00.137 -> (    67890) - 00:00:00.754\n"
              "Chapter List:\n\t  0 = (    90000) - 00:00:01.000\n\nCut list loaded!\n\n");
}

TEST(CutFile, WhereTheFileIsLookedFor) {
    test::ScratchDir dir;
    std::filesystem::create_directory(dir.path() / "out");
    std::string input = dir.Write("show.ty", "");
    std::string outDir = (dir.path() / "out").string();
    StringReport report;
    Trace trace(&report);
    CutTables tables;

    // With no list in either place, the message names the path beside the input, not the one in
    // the output directory.
    EXPECT_EQ(LoadCutFile(input, outDir, tables, trace), CutLoadResult::kNoFile);
    EXPECT_EQ(report.log, "Error: Could not open the cut list file: '" + input + ".cut'\n");
    EXPECT_EQ(tables.cutCount, 0);

    dir.Write("show.ty.cut", "1 2\n");
    report.log.clear();
    EXPECT_EQ(LoadCutFile(input, outDir, tables, trace), CutLoadResult::kLoaded);
    // The same tables serve all three loads, so finding a single cut here and after the next load
    // shows that each load replaces the old content.
    EXPECT_EQ(Cuts(tables), (std::vector<Cut>{{1, 2, kNone, kNone}}));

    dir.Write("out/show.ty.cut", "3 4\n");  // the output directory comes first
    EXPECT_EQ(LoadCutFile(input, outDir, tables, trace), CutLoadResult::kLoaded);
    EXPECT_EQ(Cuts(tables), (std::vector<Cut>{{3, 4, kNone, kNone}}));
    EXPECT_EQ(report.log, "");
}

}  // namespace
}  // namespace velmora
