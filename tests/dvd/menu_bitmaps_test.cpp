// menu.bmp and overlay.bmp: their byte layout, the overlay's two colours,
// and a render of a test menu compared with the committed reference.
#include <gtest/gtest.h>

#include <QImage>

#include "common/bmp_file.h"
#include "tests/support/test_files.h"
#include "velmora/dvd/menu_bitmaps.h"
#include "velmora/dvd/menu_picture.h"
#include "velmora/dvd/menu_render.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Renders a small test menu and checks the result at three levels: the bytes of the two bitmap
// files, single pixels of the background copy, and whole rows against a stored reference picture.
// TestMenu() supplies the same menu to the layout test and the reference test, so a change to it
// also changes what the reference must show. Rendered images are red-green-blue with the top row
// first, while the files are stored bottom-up, and the tests convert between the two orders.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) { return *ReadLe32(b, at); }
// Like Le32, this unwraps the result without a check, so the tests assert the file size before
// they read any field.
uint16_t Le16(const std::vector<uint8_t>& b, size_t at) { return *ReadLe16(b, at); }

MenuDescription TestMenu() {
    MenuDescription menu;
    menu.title = "Velmora test menu";
    menu.underline = true;
    menu.vobs = {"a.vob", "b.vob", "c.vob"};
    // The second name is meant to be wider than its 520 pixel cell, so the render has to deal with
    // text that doesn't fit.
    const char* names[] = {"First title", "Second title with a name far too long to fit its button at all", "Unused",
                           "Third"};
    for (int i = 0; i < 4; ++i) {
        MenuElement e;
        e.name = names[i];
        // Elements 0, 1 and 3 get VOBs 0, 1 and 2, while element 2 gets -1, meaning no VOB.
        e.vob = i == 2 ? -1 : (i == 3 ? 2 : i);
        e.fontFace = i == 1 ? "Times New Roman" : "Arial";
        e.align = i - 1;
        // Cells are 50 high and start 70 apart, at 120, 190, 260 and 330. The check for an undrawn
        // element below relies on the third one covering rows 260 to 309.
        e.layout = {100, 120 + 70 * i, 620, 170 + 70 * i};
        menu.elements.push_back(e);
    }
    return menu;
}

TEST(MenuBitmaps, ByteLayoutOfBothFiles) {
    MenuDescription menu = TestMenu();
    MenuPicture none;
    const RgbImage picture = RenderMenu(menu, none, MenuLayer::kPicture, false);
    const RgbImage overlay = RenderMenu(menu, none, MenuLayer::kOverlay, false);
    const std::vector<uint8_t> bmp = MenuBitmapBytes(picture);
    // A row takes 720 * 3 = 2160 bytes, already a multiple of four, so there is no padding:
    // 1036800 bytes of pixels and 54 of headers.
    ASSERT_EQ(bmp.size(), 720u * 480 * 3 + 54);
    EXPECT_EQ(bmp[0], 'B');
    EXPECT_EQ(bmp[1], 'M');
    // Pairs of byte offset and expected 32 bit value. The height at offset 22 is positive, which
    // in a BMP means that the bottom row comes first.
    const uint32_t menuFields[][2] = {{2, 720 * 480 * 3 + 54}, {6, 0}, {10, 54}, {14, 40}, {18, 720}, {22, 480},
                                      {30, 0}, {34, 720 * 480 * 3}, {38, 3780}, {42, 3780}, {46, 0}, {50, 0}};
    for (auto [at, want] : menuFields) EXPECT_EQ(Le32(bmp, at), want) << at;
    EXPECT_EQ(Le16(bmp, 26), 1);
    EXPECT_EQ(Le16(bmp, 28), 24);
    // Bottom-up, blue-green-red: the first stored pixel is the bottom-left one, the menu colour.
    EXPECT_EQ(bmp[54], 128);
    EXPECT_EQ(bmp[55], 128);
    EXPECT_EQ(bmp[56], 0);

    const std::vector<uint8_t> ov = OverlayBitmapBytes(overlay);
    // 54 bytes of headers and 256 palette entries of 4 bytes put the pixels at 1078; 720 * 480
    // one-byte pixels bring the total to 346678.
    ASSERT_EQ(ov.size(), 346678u);
    const uint32_t overlayFields[][2] = {{2, 346678}, {6, 0}, {10, 1078}, {14, 40}, {18, 720}, {22, 480}, {30, 0},
                                         {34, 720 * 480}, {38, 2835}, {42, 2835}, {46, 256}, {50, 256}};
    for (auto [at, want] : overlayFields) EXPECT_EQ(Le32(ov, at), want) << at;
    EXPECT_EQ(Le16(ov, 28), 8);
    // Palette entry 1 is white and the other 255 are black.
    for (uint32_t i = 0; i < 256; ++i) {
        const uint8_t v = i == 1 ? 255 : 0;
        EXPECT_EQ(std::vector<uint8_t>(ov.begin() + 54 + 4 * i, ov.begin() + 58 + 4 * i),
                  (std::vector<uint8_t>{v, v, v, 0}))
            << i;
    }
    // Only the two indexes; index 1 exactly where the overlay render is not black.
    size_t ones = 0;
    for (uint32_t y = 0; y < 480; ++y)
        for (uint32_t x = 0; x < 720; ++x) {
            // The file's first row is the picture's last, so picture row y is stored as row 479 -
            // y.
            const uint8_t index = ov[1078 + size_t(479 - y) * 720 + x];
            const uint8_t* p = overlay.At(x, y);
            // ASSERT leaves the test at the first wrong pixel; EXPECT could report hundreds of
            // thousands.
            ASSERT_EQ(index, (p[0] | p[1] | p[2]) != 0 ? 1 : 0);
            ones += index;
        }
    // Without this lower bound an entirely black overlay would satisfy the loop above.
    EXPECT_GT(ones, 500u);  // the button texts are there

    // Elements without a VOB get no button and are not drawn; the others get their layout.
    EXPECT_EQ(menu.elements[0].button, menu.elements[0].layout);
    EXPECT_EQ(menu.elements[2].button, MenuRect{});
    for (uint32_t y = 260; y < 310; ++y)
        for (uint32_t x = 100; x < 620; ++x) ASSERT_EQ(overlay.At(x, y)[0], 0) << x << "," << y;
}

// The picture is copied unscaled to the top-left corner: a larger one is
// cut, a smaller one leaves the menu colour around it.
TEST(MenuBitmaps, BackgroundIsCopiedUnscaled) {
    std::vector<uint8_t> file;
    const uint32_t w = 800, h = 20;
    AppendBmpHeaders(file, w, h, 24, 3780, 0, w * h * 3);
    // Stored as blue, green, red. 800 * 3 = 2400 is a multiple of four, so the rows need no
    // padding bytes.
    for (uint32_t i = 0; i < w * h; ++i) file.insert(file.end(), {10, 20, 30});
    MenuPicture picture;
    ASSERT_EQ(picture.DecodeBmp(file, [](const std::string&) {}), 0);
    MenuDescription menu;
    const RgbImage image = RenderMenu(menu, picture, MenuLayer::kPicture, false);
    // Pixel 719,19 is the last one that the picture covers, and its bytes come back as red, green,
    // blue. Row 20 is the first below the picture and shows the menu colour.
    EXPECT_EQ(std::vector<uint8_t>(image.At(719, 19), image.At(719, 19) + 3), (std::vector<uint8_t>{30, 20, 10}));
    EXPECT_EQ(std::vector<uint8_t>(image.At(5, 20), image.At(5, 20) + 3), (std::vector<uint8_t>{0, 128, 128}));
}

TEST(MenuBitmaps, RenderMatchesTheReference) {
    MenuDescription menu = TestMenu();
    MenuPicture none;
    const RgbImage image = RenderMenu(menu, none, MenuLayer::kPicture, true);
    // QImage uses this buffer without copying it, so the rendered image must outlive it. The row
    // length is passed because QImage would otherwise assume rows aligned to four bytes.
    QImage actual(image.rgb.data(), int(image.width), int(image.height), int(image.width * 3), QImage::Format_RGB888);
    const fs::path reference = fs::path(VELMORA_SOURCE_DIR) / "tests/dvd/reference/menu.png";
    const fs::path written = fs::path(VELMORA_BINARY_DIR) / "dvd-menu-render.png";
    // Saved before any comparison, so the render can be looked at when the reference is absent or
    // differs.
    actual.save(QString::fromStdString(written.string()));
    QImage want(QString::fromStdString(reference.string()));
    ASSERT_FALSE(want.isNull()) << "no reference; this render is " << written;
    // A PNG may load in another pixel format; the bytes can be compared only once both images are
    // RGB888 and equal in size.
    want = want.convertToFormat(QImage::Format_RGB888);
    ASSERT_EQ(want.size(), actual.size());
    size_t differ = 0;
    // Counts differing rows, and compares only the pixel bytes, because the end of a QImage row
    // may be padding.
    for (int y = 0; y < want.height(); ++y)
        differ += std::memcmp(want.constScanLine(y), actual.constScanLine(y), size_t(want.width()) * 3) != 0;
    EXPECT_EQ(differ, 0u) << "rows differ from " << reference << "; this render is " << written;
}

TEST(MenuRender, FontsHaveTheirMetricTwins) {
    EXPECT_EQ(MenuFontFamily("Courier New"), "Liberation Mono");
    EXPECT_EQ(MenuFontFamily("Arial"), "Liberation Sans");
    EXPECT_EQ(MenuFontFamily("Times New Roman"), "Liberation Serif");
    // A family without a twin is passed through unchanged.
    EXPECT_EQ(MenuFontFamily("DejaVu Sans"), "DejaVu Sans");
}

}  // namespace
}  // namespace velmora
