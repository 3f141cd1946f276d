// The button table spuweave writes behind -b: where it sits in the menu
// stream, and its bytes against what Debian's spumux writes for the same
// overlay and buttons.
#include <gtest/gtest.h>

#include "bmp_maker.h"
#include "common/run_process.h"
#include "spuweave/button_sector.h"
#include "spuweave/menu_mux.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_files.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Returns an empty string on success and otherwise the outcome with the tool's output, so that
// comparing with "" prints the reason for a failure.
std::string Tool(const std::vector<std::string>& argv, const fs::path& in = {}, const fs::path& cwd = {}) {
    ProcessOptions o;
    o.stdinPath = in;
    o.workingDir = cwd;
    const ProcessResult r = RunProcess(argv, o);
    return r.Succeeded() ? "" : r.Outcome() + ": " + r.err + r.out;
}

// The body of the padding packet that starts "dvdauthor-data", and the index of its pack.
std::vector<uint8_t> Table(const std::vector<uint8_t>& stream, size_t* packIndex = nullptr) {
    const std::string tag = "dvdauthor-data";
    auto it = std::search(stream.begin(), stream.end(), tag.begin(), tag.end());
    if (it == stream.end()) return {};
    const size_t at = size_t(it - stream.begin());
    // Integer division turns the byte position into a pack number, which works because packs have
    // a fixed size and start at byte 0.
    if (packIndex != nullptr) *packIndex = at / kMenuPackSize;
    const size_t end = (at / kMenuPackSize + 1) * kMenuPackSize;
    // The table ends at its 0xFF; the rest of the packet is 0xFF fill.
    std::vector<uint8_t> body(stream.begin() + at, stream.begin() + end);
    while (!body.empty() && body.back() == 0xFF) body.pop_back();
    // The loop above strips the table's own end byte along with the fill, so one 0xFF is put back.
    // Tables with different amounts of fill can then be compared.
    body.push_back(0xFF);
    return body;
}

TEST(ButtonTable, SitsBeforeTheSubPictureAndMatchesSpumux) {
    test::ScratchDir dir;
    const std::vector<ButtonRect> buttons = {{99, 199, 301, 241}, {99, 299, 301, 341}, {400, 199, 600, 241}};
    // The edges are excluded: the first button spans 99 to 301, but its lit pixels run from x =
    // 100 to 300. The drawing therefore lies strictly within the coordinates given to both tools.
    auto inButton = [&](int x, int y) {
        for (const ButtonRect& b : buttons)
            if (x > b.left && x < b.right && y > b.top && y < b.bottom) return true;
        return false;
    };
    test::WriteFile(dir / "overlay.bmp", test::MakeBmp8(720, 480, [&](int x, int y) { return inButton(x, y) ? 1 : 0; }));
    ASSERT_EQ(Tool({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "color=c=black:s=720x480:r=30000/1001",
                   "-frames:v", "2", "-c:v", "mpeg2video", "-f", "mpeg2video", (dir / "menu.m2v").string()}),
              "");
    std::vector<std::string> weave = {test::BuiltProgram("spuweave").string()};
    // One -b per button, in vector order; the expected table is built from the same vector, so the
    // order must match.
    for (const ButtonRect& b : buttons)
        weave.insert(weave.end(), {"-b", std::to_string(b.left) + "," + std::to_string(b.top) + "," +
                                             std::to_string(b.right) + "," + std::to_string(b.bottom)});
    // These names are relative and resolve because the tool runs with the scratch directory as its
    // working directory.
    weave.insert(weave.end(), {"menu.m2v", "overlay.bmp", "menu.mpg"});
    ASSERT_EQ(Tool(weave, {}, dir.path()), "");
    const std::vector<uint8_t> ours = test::ReadFile(dir / "menu.mpg");
    size_t pack = 0;
    const std::vector<uint8_t> table = Table(ours, &pack);
    ASSERT_FALSE(table.empty());
    EXPECT_EQ(pack, 2u);  // navigation pack, first video pack, then the table
    // A pack header takes 14 bytes; the packet after it starts with 00 00 01, so its stream id is
    // at offset 3.
    EXPECT_EQ(ours[pack * kMenuPackSize + 14 + 3], 0xBE);  // a padding packet
    EXPECT_EQ(ours[(pack + 1) * kMenuPackSize + 14 + 3], 0xBD);  // the sub-picture follows
    EXPECT_EQ(table, ButtonSectorData(buttons, kMenuFirstPts));

    // spumux, for the same overlay and buttons, over the video in a program stream.
    ASSERT_EQ(Tool({"mplex", "-f", "8", "-o", (dir / "ps.mpg").string(), (dir / "menu.m2v").string()}), "");
    ASSERT_EQ(Tool({"ffmpeg", "-nostdin", "-v", "error", "-i", (dir / "overlay.bmp").string(), "-pix_fmt", "rgb24",
                   (dir / "overlay.png").string()}),
              "");
    // The same picture serves as image, highlight and select, so the XML adds no second drawing
    // that spuweave was not given.
    std::string xml = "<subpictures><stream><spu start=\"00:00:00.00\" force=\"yes\" image=\"overlay.png\" "
                      "highlight=\"overlay.png\" select=\"overlay.png\">";
    for (size_t i = 0; i < buttons.size(); ++i) {
        const ButtonRect& b = buttons[i];
        xml += "<button name=\"b" + std::to_string(i + 1) + "\" x0=\"" + std::to_string(b.left) + "\" y0=\"" +
               std::to_string(b.top) + "\" x1=\"" + std::to_string(b.right) + "\" y1=\"" + std::to_string(b.bottom) +
               "\"/>";
    }
    test::WriteText(dir / "spu.xml", xml + "</spu></stream></subpictures>\n");
    ProcessOptions o;
    // spumux reads the program stream from standard input and writes the result to standard
    // output, which is why the table is later searched for in spumux.out.
    o.stdinPath = dir / "ps.mpg";
    o.workingDir = dir.path();
    const ProcessResult spumux = RunProcess({"spumux", "-m", "dvd", "spu.xml"}, o);
    ASSERT_TRUE(spumux.Succeeded()) << spumux.err;
    const std::vector<uint8_t> theirs = Table(std::vector<uint8_t>(spumux.out.begin(), spumux.out.end()));
    // The comparisons below step to byte 22 of this vector, so an empty or cut-off table must stop
    // the test here.
    ASSERT_GT(theirs.size(), 26u) << spumux.err;
    // Everything but the start time (spumux shows the overlay at its own time).
    constexpr size_t kStartPts = 18;
    EXPECT_EQ(std::vector<uint8_t>(table.begin(), table.begin() + kStartPts),
              std::vector<uint8_t>(theirs.begin(), theirs.begin() + kStartPts));
    // Skips the four bytes 18 to 21 and compares from 22 on. Comparing whole vectors also catches
    // a difference in length.
    EXPECT_EQ(std::vector<uint8_t>(table.begin() + kStartPts + 4, table.end()),
              std::vector<uint8_t>(theirs.begin() + kStartPts + 4, theirs.end()));
}

TEST(ButtonTable, BadButtonsAreRefused) {
    struct Case {
        const char* text;
        bool ok;
    };
    // Coordinates count from 0, so in a 720x480 picture 719 and 479 are the last accepted values,
    // while 720 and 480 are refused. Wrong counts, reversed edges, a sign and non-digits are
    // refused too.
    const Case cases[] = {{"1,2,3,4", true},     {"0,0,719,479", true}, {"1,2,3", false},   {"1,2,3,4,5", false},
                          {"5,2,3,4", false},    {"1,2,720,4", false},  {"1,2,3,480", false}, {"a,2,3,4", false},
                          {"-1,2,3,4", false},   {"", false}};
    for (const Case& c : cases) EXPECT_EQ(ParseButtonRect(c.text, 720, 480).has_value(), c.ok) << c.text;
    test::ScratchDir dir;
    // The test creates none of the three files, so the expected message has to come from checking
    // the -b argument.
    const ProcessResult r = RunProcess({test::BuiltProgram("spuweave").string(), "-b", "9,9,1,1", "a.m2v", "o.bmp", "m.mpg"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("ERROR: Bad button '9,9,1,1'"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace velmora
