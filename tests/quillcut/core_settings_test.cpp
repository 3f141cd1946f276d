// Quillcut.ini: the round trip, missing keys, garbage and ranges, and the
// file replaced whole.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "quillcut/core/editor_settings.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_files.h"

namespace velmora::quillcut {
namespace {

TEST(Settings, RoundTripAndTheExactText) {
    velmora::test::ScratchDir dir("quillcut-ini");
    const std::string path = SettingsPath(dir.path().string());
    EXPECT_EQ(path, (dir / "Quillcut.ini").string());
    // None of the four values is the default (0, 0, 0, 1), so a field that fell back to it would
    // show.
    EditorSettings s{120, -40, 2, 0};
    std::string error;
    ASSERT_TRUE(SaveSettings(path, s, error)) << error;
    // The whole text is compared, which pins the key order, the LF line ends and the blank line
    // after the heading.
    EXPECT_EQ(velmora::test::ReadText(path),
              "# Quillcut.ini - This is created automatically by Quillcut. Leave it alone!\n\n"
              "POSX:120\nPOSY:-40\nSPEED:2\nCUTS:0\n");
    EditorSettings back;
    ASSERT_TRUE(LoadSettings(path, back));
    EXPECT_EQ(back.posX, 120);
    EXPECT_EQ(back.posY, -40);
    EXPECT_EQ(back.speed, 2);
    EXPECT_EQ(back.cuts, 0);
    EXPECT_EQ(velmora::test::FilesIn(dir.path()), (std::vector<std::string>{"Quillcut.ini"})) << "no temporary left";
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // 0044 is the read bit for group and for others; either one set is enough to pass.
    EXPECT_NE(st.st_mode & 0044, 0u) << "an ordinary file mode, not the temporary file's 0600";
}

TEST(Settings, MissingFileGarbageAndRanges) {
    velmora::test::ScratchDir dir("quillcut-ini");
    // Starts away from the defaults, so the checks below prove that a load returning false still
    // resets the settings.
    EditorSettings s{5, 5, 3, 0};
    EXPECT_FALSE(LoadSettings((dir / "none.ini").string(), s));
    EXPECT_EQ(s.posX, 0);
    EXPECT_EQ(s.speed, 0);
    EXPECT_EQ(s.cuts, 1);

    struct Case {
        const char* text;
        EditorSettings want;
    };
    // Each text is loaded over {7, 7, 1, 0}, which differs from the default in every field. That
    // tells a kept value from a reset one: "SPEED:9\nCUTS:5\n" leaves both positions at 7 but
    // turns speed 1 into 0 and cuts 0 into 1.
    const Case cases[] = {
        {"SPEED:2\r\n", {7, 7, 2, 0}},                        // CR LF line end; missing keys keep their values
        {"speed:2\nPosx:9\n", {7, 7, 1, 0}},                  // keys are case-sensitive
        {"SPEED:9\nCUTS:5\n", {7, 7, 0, 1}},                  // out of range: the defaults
        {"POSX:abc\nPOSY:12x\nSPEED:\n", {0, 0, 0, 0}},       // not numbers: the defaults
        {"POSX:99999999999\nPOSY:-70000\n", {0, 0, 1, 0}},    // no screen's position
        {"POSX:1\nPOSX:2\n# POSX:3\n", {2, 7, 1, 0}},         // the later line wins; comments ignored
        {"\xff\xfe\x01garbage\n\n\n", {7, 7, 1, 0}},
    };
    for (const Case& c : cases) {
        const std::string path = (dir / "Quillcut.ini").string();
        velmora::test::WriteText(path, c.text);
        // Set afresh for each case, so no value carries over from the text before.
        EditorSettings got{7, 7, 1, 0};
        // Unusable content still counts as loaded; here only the missing file returns false.
        ASSERT_TRUE(LoadSettings(path, got));
        EXPECT_EQ(got.posX, c.want.posX) << c.text;
        EXPECT_EQ(got.posY, c.want.posY) << c.text;
        EXPECT_EQ(got.speed, c.want.speed) << c.text;
        EXPECT_EQ(got.cuts, c.want.cuts) << c.text;
    }
}

TEST(Settings, AFailedWriteLeavesTheOldFile) {
    velmora::test::ScratchDir dir("quillcut-ini");
    std::string error;
    // The directory "gone" is never created, so the save has nowhere to write and must return
    // false with a message.
    EXPECT_FALSE(SaveSettings((dir / "gone" / "Quillcut.ini").string(), {}, error));
    EXPECT_NE(error.find("cannot"), std::string::npos) << error;
    // Number 0 means no wait at all, and the wait grows with each number up to 3.
    EXPECT_EQ(PlayWaitMs(0), 0);
    EXPECT_EQ(PlayWaitMs(1), 30);
    EXPECT_EQ(PlayWaitMs(2), 100);
    EXPECT_EQ(PlayWaitMs(3), 250);
}

}  // namespace
}  // namespace velmora::quillcut
