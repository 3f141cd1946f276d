// The window's texts and paths that need no window: the bounded log, free
// space, the naming preview, the DVD size read-out, picker paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/support/scratch_dir.h"
#include "tests/support/test_files.h"
#include "velmora/shell/shell_texts.h"

namespace velmora {
namespace {

TEST(BoundedLog, TrimsFromTheSecondCharacterAndStaysUnderTheLimit) {
    std::string log = "A" + std::string(20999, 'x');  // exactly 21,000
    // The result tells whether the log was trimmed: a log of exactly the limit with nothing added
    // is left alone.
    EXPECT_FALSE(BoundedAppend(log, ""));
    EXPECT_TRUE(BoundedAppend(log, "new line\n"));
    // The nine new characters would pass the limit, so 5,000 are cut first: 21,000 - 5,000 + 9 =
    // 16,009.
    EXPECT_EQ(log.size(), 21000u - 5000u + 9u);
    EXPECT_EQ(log.front(), 'A');  // the first character stays
    EXPECT_EQ(log.substr(log.size() - 9), "new line\n");

    // Text longer than the whole log: its end is kept.
    std::string big(30000, 'b');
    big.back() = 'Z';
    BoundedAppend(log, big);
    EXPECT_LE(log.size(), kLogLimit);
    EXPECT_EQ(log.back(), 'Z');
    EXPECT_EQ(log.front(), 'A');
}

TEST(BoundedLog, TenHoursOfProgressLinesStayBounded) {
    // A progress line a second for ten hours.
    std::string log;
    const std::string line = "show: looping total = 1234 meg (567 sec) [2.17 m/s] 00:10:00 remaining...\n";
    size_t largest = 0;
    for (int i = 0; i < 36000; ++i) {
        BoundedAppend(log, line);
        largest = std::max(largest, log.size());
    }
    EXPECT_LE(largest, kLogLimit);
    // A trim must take away no more than its fixed count, so even just after one the log keeps at
    // least the limit less that count and one line.
    EXPECT_GT(log.size(), kLogLimit - kLogTrimCount - line.size());
    EXPECT_EQ(log.substr(log.size() - line.size()), line);
}

TEST(ShellTexts, FreeSpaceNamePreviewAndDvdSize) {
    EXPECT_EQ(FreeSpaceText(uint64_t{900} << 20), "Free Space: 900 Meg");
    EXPECT_EQ(FreeSpaceText(uint64_t{1000} << 20), "Free Space: 1000 Meg");
    // The unit changes somewhere above 1000 Meg, and the fraction of a Gig is not shown.
    EXPECT_EQ(FreeSpaceText(uint64_t{1500} << 20), "Free Space: 1 Gig");
    EXPECT_TRUE(FreeSpaceText(std::string("/")).has_value());
    EXPECT_FALSE(FreeSpaceText(std::string("/no/such/dir")).has_value());

    // The first flag puts spaces around the dash, the second and third add the day and the date,
    // and the last adds the station.
    EXPECT_EQ(NamePreviewText(false, false, false, false), "-> Title-Episode");
    EXPECT_EQ(NamePreviewText(true, false, false, true), "-> Title - Episode-ABC");
    EXPECT_EQ(NamePreviewText(false, true, true, true), "-> Title-Episode-Day-01/01/04-ABC");
    EXPECT_EQ(ArrowItemText("/x/"), "  -> \"/x/\"");

    // The percentage is of 4500 MiB: 2250 / 4500 is 50%, and 2250 / 1024 is 2.20 Gig. Exactly 100%
    // already counts as too big.
    EXPECT_EQ(DvdSizeText(uint64_t{2250} << 20), "  2.20 Gig ( 50.00% DVD - OK)");
    EXPECT_EQ(DvdSizeText(uint64_t{4600} << 20), "  4.49 Gig (102.22% DVD - BAD!!!!!)");
    EXPECT_EQ(DvdSizeText(uint64_t{4500} << 20), "  4.39 Gig (100.00% DVD - BAD!!!!!)");
}

TEST(ShellTexts, PickerPathsAndListing) {
    // Paths keep their trailing slash, so a result can be passed in again until it ends at the
    // empty path.
    EXPECT_EQ(ParentPath("/home/u/Video/"), "/home/u/");
    EXPECT_EQ(ParentPath("/home/"), "/");
    EXPECT_EQ(ParentPath("/"), "");  // the list of roots
    EXPECT_EQ(ParentPath(""), "");
    EXPECT_EQ(PickerRoots().front(), "/");
    EXPECT_EQ(HomeDirectory().back(), '/');

    test::ScratchDir dir;
    std::filesystem::create_directory(dir / "sub");
    for (const char* f : {"a.ty", "B.TY", "c.tmf", "d.txt", "e.ty+", "f.key"}) test::WriteText(dir / f, "x");
    DirListing l = ListDirectory(dir.path().string() + "/", {".ty", ".tmf", ".ty+"});
    EXPECT_TRUE(l.readable);
    EXPECT_EQ(l.dirs, std::vector<std::string>{"sub"});
    // Endings match in either case, but names sort by character code, which puts "B.TY" before
    // "a.ty".
    EXPECT_EQ(l.files, (std::vector<std::string>{"B.TY", "a.ty", "c.tmf", "e.ty+"}));
    // A missing directory is reported through `readable`, which tells it from an empty one.
    EXPECT_FALSE(ListDirectory(dir.File("none") + "/", {".ty"}).readable);
}

}  // namespace
}  // namespace velmora
