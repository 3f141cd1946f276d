// Menu templates: the three blocks, every malformation with its message,
// and what a good template sets.
#include "velmora/dvd/template_reader.h"

#include <gtest/gtest.h>

#include "tests/support/scratch_dir.h"
#include "tests/support/test_files.h"
#include "velmora/dvd/menu_picture.h"

namespace velmora {
namespace {

// Builds menu template texts and checks what the reader makes of them: its result code, the
// messages it sends and the menu it fills. Cells writes the cell blocks, Template joins them to an
// init block and header lines, and Parse runs the reader on the text with a fresh menu and gathers
// its messages. The malformed and the good texts go through Parse; the other two tests call
// LoadTemplate on real files, where a background is looked up beside its template. A refusal gives
// -1 and a message, while an unreadable background gives messages but still 0.
std::string Cells(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "CELL:\nRECT: " + std::to_string(10 * i) + ",20,300,60\n";
    return s;
}

// init and header are joined as they stand, so a non-empty one must end in a newline or its last
// line would run into the next block's heading. cells need not agree with the NUMCELLS in init,
// which is how the count errors are made.
std::string Template(const std::string& init, int cells, const std::string& header = "") {
    return init + "HEADER:\n" + header + "CELLS:\n" + Cells(cells);
}

struct Loaded {
    int result;
    std::vector<std::string> messages;
    MenuDescription menu;
};

// vobs is how many VOBs the menu must have cells for; the default 0 keeps that check from failing.
// The picture is dropped on return, so a test of the background has to call the reader itself.
Loaded Parse(const std::string& text, size_t vobs = 0) {
    Loaded l;
    MenuPicture picture;
    l.result = ParseTemplate(text, ".", vobs, l.menu, picture, [&](const std::string& m) { l.messages.push_back(m); });
    return l;
}

TEST(TemplateReader, MalformedTemplatesSayWhy) {
    // Three cells are declared, so two cell blocks bring the "fewer" message and four the "more"
    // one. Other rows reuse this valid block to get past it and fail further on.
    const std::string init = "VERSION: 1\nNUMCELLS: 3\n";
    struct Case {
        std::string text;
        size_t vobs;
        std::string message;
    };
    // Messages are compared whole, line endings included, and these differ from row to row. The
    // rows also fix how lines are read: VERSION:2 counts as 2 without a space, header: in lower
    // case is refused, and the CHAPMODE line is quoted without its carriage return.
    const Case cases[] = {
        {Template(init, 2), 0,
         "ERROR: Malformed template file.\r\nThere are fewer cell definitions in the file than the specified count.\n"},
        {Template(init, 4), 0,
         "ERROR: Malformed template file.\r\nThere are more cells definitions in the file than the specified count.\n"},
        {Template("VERSION: 1\nNUMCELLS: 0\n", 1), 0, "ERROR: Too many cells specified: 0.\r\nMust be between 1 and 99."},
        {Template("VERSION: 1\nNUMCELLS: 100\n", 1), 0, "ERROR: Too many cells specified: 100.\r\nMust be between 1 and 99."},
        {Template("VERSION:2\nNUMCELLS: 3\n", 3), 0, "ERROR: Wrong version of template file.\r\nFound version 2, should be 1"},
        {Template(init, 3), 4, "ERROR: Too few cells specified: 3.\r\nThere are 4 vobs loaded for this menu."},
        {"VERSION: 1\nTITLE: x\n", 0,
         "ERROR: Malformed template file.\r\nFound 'TITLE: x' before locating all of the init block.\r\n"},
        {"VERSION: 1\nVERSION: 1\nNUMCELLS: 3\n", 0,
         "ERROR: Malformed template file.\r\nFound 'VERSION: 1' twice in the init block.\r\n"},
        {"NUMCELLS: 3\nNUMCELLS: 2\n", 0, "ERROR: Malformed template file.\r\nFound 'NUMCELLS: 2' twice in the init block.\r\n"},
        {init + "header:\nCELLS:\n", 0, "ERROR: Malformed template file.\r\nFound 'header:' but should have found 'HEADER:'\r\n"},
        {init + "HEADER:\nCHAPMODE: 1\r\n", 0, "ERROR: Malformed template file.\r\nFound 'CHAPMODE: 1' in the Header block.\r\n"},
        {init + "HEADER:\nCELLS:\nRECT: 1,2,3,4\n" + Cells(3), 0,
         "ERROR: Malformed template file.\r\nFound 'RECT: 1,2,3,4' in the Cell block.\r\n"},
        {init + "HEADER:\nCELLS:\nCELL:\nTITLE: no\n", 0, "ERROR: Malformed template file.\r\nFound 'TITLE: no' in the Cell block.\r\n"},
        {init + "HEADER:\n", 0,
         "ERROR: Malformed template file.\r\nThere are fewer cell definitions in the file than the specified count.\n"},
    };
    for (const Case& c : cases) {
        const Loaded l = Parse(c.text, c.vobs);
        EXPECT_EQ(l.result, -1) << c.text;
        // One message exactly: the reader stops at the first fault. This must be an assert, since
        // the next check indexes the list.
        ASSERT_EQ(l.messages.size(), 1u) << c.text;
        EXPECT_EQ(l.messages[0], c.message) << c.text;
    }
}

TEST(TemplateReader, AGoodTemplateSetsTheMenu) {
    // The init block holds an empty line, a lone x and a line of blanks that must be skipped,
    // though TITLE: x in the same block is an error above. Line ends are mixed, and the second
    // RECT is cut short on purpose.
    const std::string text =
        "# a comment\nVERSION: 1\n\nx\n \t \r\nNUMCELLS: 2\nHEADER:\nTITLE: First\nTITLE:Second\r\nDVDDIR:/tmp/dvd\n"
        "FONT:Arial\nSIZE:32pt\nALIGN:-1\nUNDERLINE:1\nRECT: 10,20,300,60\nCELLS:\nCELL: one\nRECT: 1,2,3,4\n"
        "FONT:Times New Roman\nSIZE:18\nALIGN:1\nCHAPMODE:1\nCHAPMINS:7\nCELL:\nRECT: 5,6\n";
    // Two VOBs for two cells is the tightest fit; 3 cells for 4 VOBs is refused above.
    Loaded l = Parse(text, 2);
    ASSERT_EQ(l.result, 0) << (l.messages.empty() ? "" : l.messages[0]);
    EXPECT_TRUE(l.messages.empty());
    EXPECT_EQ(l.menu.title, "Second");  // the last one wins, nothing trimmed
    EXPECT_EQ(l.menu.dvdDir, "/tmp/dvd");
    EXPECT_EQ(l.menu.titleFont, "Arial");
    EXPECT_EQ(l.menu.titleSizeText, "32pt");
    // The size is kept as written, "32pt", and TitleSize() takes the number out of it.
    EXPECT_EQ(l.menu.TitleSize(), 32);
    EXPECT_EQ(l.menu.titleAlign, -1);
    EXPECT_TRUE(l.menu.underline);
    EXPECT_EQ(l.menu.titleRect, (MenuRect{10, 20, 300, 60}));
    ASSERT_EQ(l.menu.elements.size(), 2u);
    const MenuElement& a = l.menu.elements[0];
    // The "one" after CELL: does not become the name; names are numbered from 1, so index 0 is
    // Menu Element 1.
    EXPECT_EQ(a.name, "Menu Element 1");
    EXPECT_EQ(a.layout, (MenuRect{1, 2, 3, 4}));
    EXPECT_EQ(a.fontFace, "Times New Roman");
    EXPECT_EQ(a.fontSize, 18);
    EXPECT_EQ(a.align, 1);
    EXPECT_EQ(a.chapterMode, ChapterMode::kEveryMinutes);
    EXPECT_EQ(a.chapterMinutes, 7);
    EXPECT_EQ(l.menu.elements[1].layout, (MenuRect{5, 6, 0, 0}));  // the fields that scan
}

TEST(TemplateReader, FilesAndBackgroundPictures) {
    test::ScratchDir dir;
    // A background named relative to the template is its neighbour; one
    // that cannot be read is reported and the reading goes on.
    std::vector<uint8_t> bmp = {'B', 'M'};
    // A minimal BMP: 54 bytes of headers, then 4 x 2 pixels of 3 bytes, 78 bytes in all. A row is
    // 12 bytes, already a multiple of four, so it needs no padding. The fields set below are
    // little-endian and small enough for their low byte.
    bmp.resize(54 + 4 * 2 * 3, 0);
    bmp[10] = 54;
    bmp[14] = 40;
    bmp[18] = 4;
    bmp[22] = 2;
    bmp[26] = 1;
    bmp[28] = 24;
    test::WriteFile(dir / "back.bmp", bmp);
    test::WriteText(dir / "good.TMP", Template("VERSION: 1\nNUMCELLS: 1\n", 1, "BITMAP:back.bmp\n"));
    test::WriteText(dir / "bad.TMP", Template("VERSION: 1\nNUMCELLS: 1\n", 1, "BITMAP:missing.bmp\n"));
    std::vector<std::string> messages;
    // All three loads below report into the same list, so it has to be empty before the next one
    // is counted.
    const MessageSink sink = [&](const std::string& m) { messages.push_back(m); };
    MenuDescription menu;
    MenuPicture picture;
    EXPECT_EQ(LoadTemplate(dir / "good.TMP", 1, menu, picture, sink), 0);
    EXPECT_TRUE(picture.loaded());
    EXPECT_EQ(picture.width(), 4u);
    EXPECT_EQ(menu.background, dir / "back.bmp");
    EXPECT_TRUE(messages.empty());

    MenuDescription other;
    MenuPicture none;
    // The result is still 0: a lost background costs the picture, not the menu. Two messages come,
    // in this order, both with the full path.
    EXPECT_EQ(LoadTemplate(dir / "bad.TMP", 1, other, none, sink), 0);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], "Error: Could not open the BMP file - " + (dir / "missing.bmp").string() + "\n");
    EXPECT_EQ(messages[1], "Failed to read the Bitmap '" + (dir / "missing.bmp").string() + "'");
    EXPECT_FALSE(none.loaded());

    messages.clear();
    EXPECT_EQ(LoadTemplate(dir / "nothing.TMP", 0, other, none, sink), -1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "ERROR! Could not open template '" + (dir / "nothing.TMP").string() + "'\n");
}

// The committed templates load.
TEST(TemplateReader, ShippedTemplatesLoad) {
    // Three VOBs are asked for, so a template with fewer than three cells would fail here.
    for (const char* name : {"Classic.TMP", "Two Columns.TMP"}) {
        MenuDescription menu;
        MenuPicture picture;
        std::string said;
        EXPECT_EQ(LoadTemplate(std::filesystem::path(VELMORA_SOURCE_DIR) / "templates" / name, 3, menu, picture,
                               [&](const std::string& m) { said += m; }),
                  0)
            << name << ": " << said;
    }
}

}  // namespace
}  // namespace velmora
