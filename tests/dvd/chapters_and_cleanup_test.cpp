// Chapter lists from chapter files, dvdauthor's descriptions, and the
// cleanup of an earlier build.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "tests/support/scratch_dir.h"
#include "tests/support/test_files.h"
#include "velmora/dvd/chapter_list.h"
#include "velmora/dvd/dvd_clean.h"
#include "velmora/dvd/dvdauthor_xml.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Feeds the chapter reader, the dvdauthor XML writer and the folder cleanup small hand-made inputs
// and compares their results with fixed values. Chapter times come out as whole seconds, and the
// XML writer takes such lists of seconds and prints them as h:mm:ss beside each VOB name. The
// cleanup runs on real files in scratch folders, where both its return code and what is left on
// disk are checked. Messages go to a callback, so a test can count them or collect them.
TEST(ChapterList, ModesAndBadLines) {
    // Out of order on purpose, with one unreadable line and two CHAP times that both fall in
    // second 300 once the milliseconds are dropped. CHP2 lines count in both point modes, CHAP
    // lines only with kCutPoints.
    const std::string file =
        "CHP2: 00:10:00.000\nCHAP: 00:05:00.900\nCHAP: garbage\nCHAP: 00:05:00.100\nCHP2: 00:01:00.000\n"
        "STOP: 00:25:00.000\n";
    struct Case {
        std::string text;
        ChapterMode mode;
        int minutes;
        std::vector<uint32_t> want;
        size_t messages;
    };
    // In the minute mode the STOP time is an excluded end: 25:00 gives 0, 600 and 1200, while
    // 20:00 gives only 0 and 600, because 1200 is the end itself.
    const Case cases[] = {
        {file, ChapterMode::kCutPoints, 0, {0, 60, 300, 600}, 0},  // sorted, the repeat dropped
        {file, ChapterMode::kUserPoints, 0, {0, 60, 600}, 0},
        {file, ChapterMode::kEveryMinutes, 10, {0, 600, 1200}, 0},
        {"STOP: 00:20:00.000\n", ChapterMode::kEveryMinutes, 10, {0, 600}, 0},
        {file, ChapterMode::kEveryMinutes, 0, {0}, 1},  // would never end
        {"STOP: 99:00:00.000\n", ChapterMode::kEveryMinutes, 1, {}, 1},
        {"", ChapterMode::kCutPoints, 0, {0}, 0},
    };
    for (const Case& c : cases) {
        size_t said = 0;
        const auto got = ChapterSecondsOf(c.text, c.mode, c.minutes, "t.vob", [&](const std::string&) { ++said; });
        // An empty want marks the 99 hour case. One chapter a minute would be 5940 entries, so
        // only the cap on the count is checked, together with the one message that reports it.
        if (c.want.empty()) EXPECT_EQ(got.size(), kMaxChapters);
        else EXPECT_EQ(got, c.want) << c.text;
        EXPECT_EQ(said, c.messages) << c.text;
    }
    test::ScratchDir dir;
    // A VOB without a chapter file still gets its chapter at 0, since a title needs a start.
    EXPECT_EQ(ChapterSeconds(dir.File("none.vob"), ChapterMode::kCutPoints, 0, [](const std::string&) {}),
              std::vector<uint32_t>{0});
    // The chapter file is found by adding .chp to the whole VOB name, extension included. Its 2.5
    // seconds are cut to 2, not rounded up.
    test::WriteText(dir / "a.vob.chp", "CHAP: 00:00:02.500\n");
    EXPECT_EQ(ChapterSeconds(dir.File("a.vob"), ChapterMode::kCutPoints, 0, [](const std::string&) {}),
              (std::vector<uint32_t>{0, 2}));
}

TEST(DvdauthorXml, PathsAreEscapedAndCommandsRefused) {
    EXPECT_EQ(XmlEscape("a&b<c>\"d'"), "a&amp;b&lt;c&gt;&quot;d&apos;");
    // A '|' is refused only as the last character; inside the name it is accepted, as the third
    // check shows. A line break is refused wherever it stands.
    EXPECT_FALSE(DvdauthorTakesPath("/tmp/x.vob|"));
    EXPECT_FALSE(DvdauthorTakesPath("/tmp/a\nb.vob"));
    EXPECT_TRUE(DvdauthorTakesPath("/tmp/a|b.vob"));
    // 3725 seconds are 1 hour, 2 minutes and 5 seconds, which checks all three fields of the
    // printed time; the hour has no leading zero.
    const std::string x = TitleSetXml({{"/v/a&b.vob", {0, 300, 3725}}, {"/v/c.vob", {0}}}, TvSystem::kNtsc);
    EXPECT_NE(x.find("<vob file=\"/v/a&amp;b.vob\" chapters=\"0:00:00,0:05:00,1:02:05\"/>"), std::string::npos) << x;
    EXPECT_NE(x.find("<vob file=\"/v/c.vob\" chapters=\"0:00:00\"/>"), std::string::npos) << x;
    EXPECT_NE(x.find("<video format=\"ntsc\"/>"), std::string::npos);
    EXPECT_NE(x.find("<post>call vmgm menu;</post>"), std::string::npos);
    const std::string m = MenuXml("menu.mpg", {1, 2}, TvSystem::kPal);
    EXPECT_NE(m.find("<button name=\"b2\">jump title 2;</button>"), std::string::npos) << m;
    EXPECT_NE(m.find("<video format=\"pal\"/>"), std::string::npos);
}

TEST(CleanDvdDir, RemovesOnlyTheBuildsFilesAndNeverFollowsLinks) {
    test::ScratchDir dir, outside;
    // The first eight names belong to a build and must go. The last three only look similar:
    // vtsx.xml has no number after vts, and my.vob lies outside VIDEO_TS.
    for (const char* f : {"make.sh", "menu.bmp", "menu.m2v", "menu.mpg", "menu.yuv", "overlay.bmp", "vmgm.xml",
                          "vts12.xml", "notes.txt", "vtsx.xml", "my.vob"})
        test::WriteText(dir / f, "x");
    fs::create_directories(dir / "VIDEO_TS" / "sub");
    test::WriteText(dir / "VIDEO_TS" / "VTS_01_0.IFO", "x");
    test::WriteText(dir / "VIDEO_TS" / "sub" / "f", "x");
    test::WriteText(outside / "keep.vob", "x");
    // A cleanup that walked through this link would delete keep.vob in the other folder.
    fs::create_directory_symlink(outside.path(), dir / "VIDEO_TS" / "link");
    std::vector<std::string> said;
    ASSERT_EQ(CleanDvdDir(dir.path(), [&](const std::string& m) { said.push_back(m); }), 0);
    EXPECT_TRUE(said.empty());
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir.path())) left.push_back(e.path().filename().string());
    // A directory iterator gives no fixed order, so the names are sorted before they are compared.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"VIDEO_TS", "my.vob", "notes.txt", "vtsx.xml"}));
    EXPECT_TRUE(fs::is_empty(dir / "VIDEO_TS"));
    EXPECT_TRUE(fs::exists(outside / "keep.vob"));  // the link went, not what it pointed at

    // No VIDEO_TS (or a link in its place): nothing to empty, -1.
    fs::remove(dir / "VIDEO_TS");
    EXPECT_EQ(CleanDvdDir(dir.path(), [](const std::string&) {}), -1);
    // The link leads to a folder that does hold a file, so -1 here shows that the link itself is
    // recognised and not entered.
    fs::create_directory_symlink(outside.path(), dir / "VIDEO_TS");
    EXPECT_EQ(CleanDvdDir(dir.path(), [](const std::string&) {}), -1);
    EXPECT_TRUE(fs::exists(outside / "keep.vob"));

    // A file that cannot be removed stops the cleanup with -3.
    if (::geteuid() != 0) {
        // This removes the link, not its target, which makes room for a real folder of the same
        // name.
        fs::remove(dir / "VIDEO_TS");
        fs::create_directories(dir / "VIDEO_TS");
        test::WriteText(dir / "VIDEO_TS" / "f", "x");
        ::chmod((dir / "VIDEO_TS").c_str(), 0555);
        // Deleting a file needs write permission on its folder, which mode 0555 takes away. The
        // check is an EXPECT so that the line restoring the mode runs even when it fails, and the
        // folder can be emptied again.
        EXPECT_EQ(CleanDvdDir(dir.path(), [&](const std::string& m) { said.push_back(m); }), -3);
        ::chmod((dir / "VIDEO_TS").c_str(), 0755);
    }
}

}  // namespace
}  // namespace velmora
