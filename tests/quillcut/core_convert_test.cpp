// The screen and bitmap conversions, pixel by pixel, and the bitmap layout.
#include <gtest/gtest.h>

#include "common/bmp_file.h"
#include "quillcut/core/mpeg2_decoder.h"
#include "quillcut/core/picture_convert.h"

namespace velmora::quillcut {
namespace {

// Luma runs from 16 for black to 235 for white, so 126 gives (126 - 16) * 255 / 219, rounded to
// 128. Results are in the order blue, green, red: 81, 90, 240 is red and fills the last place. The
// rows with 0 and 255 lie outside the nominal range and check that results are clamped instead of
// wrapping round.
TEST(Rgb24, ColourMatrixCases) {
    struct Case {
        int y, cb, cr;
        Bgr want;
    };
    const Case cases[] = {
        {16, 128, 128, {0, 0, 0}},       {235, 128, 128, {255, 255, 255}}, {126, 128, 128, {128, 128, 128}},
        {81, 90, 240, {0, 0, 254}},      {145, 54, 34, {1, 255, 0}},       {41, 240, 110, {255, 0, 0}},
        {0, 0, 0, {0, 136, 0}},          {255, 255, 255, {255, 125, 255}}, {210, 16, 146, {0, 255, 255}},
    };
    for (const Case& c : cases) EXPECT_EQ(YuvToBgr(c.y, c.cb, c.cr), c.want) << c.y << " " << c.cb << " " << c.cr;
}

TEST(Rgb24, ChromaUpsamplingFollowsEachFieldsSiting) {
    // One chroma column of four rows: top field rows 0 and 160, bottom 80 and 240.
    const uint8_t c[4] = {0, 80, 160, 240};
    // Each field is interpolated from its own two chroma rows. In the top field, row 2 is (5 * 0 +
    // 3 * 160) / 8 = 60 and row 4 is (0 + 7 * 160) / 8 = 140. In the bottom field, row 3 is (7 *
    // 80 + 240) / 8 = 100 and row 5 is (3 * 80 + 5 * 240) / 8 = 180. The outer rows repeat the
    // nearest sample.
    const int want[8] = {0, 80, 60, 100, 140, 180, 160, 240};  // output rows 0..7
    for (int y = 0; y < 8; ++y)
        EXPECT_EQ(UpsampleChromaRow(c, 1, 4, 0, y & 1, y >> 1), want[y]) << "row " << y;
}

TEST(Rgb24, WholePictureRowsBottomUpAndOddSamplesAveraged) {
    // 4 x 4 luma, 2 x 2 chroma: Cb columns 10 and 21, Cr flat; one field at a time.
    uint8_t luma[16];
    // Every sample differs, so a pixel taken from the wrong place shows.
    for (int i = 0; i < 16; ++i) luma[i] = static_cast<uint8_t>(100 + i);
    // Both rows are alike, which keeps the vertical interpolation out of the result.
    const uint8_t cb[4] = {10, 21, 10, 21};
    const uint8_t cr[4] = {128, 128, 128, 128};
    YuvPicture p{4, 4, luma, cb, cr, 4, 2};
    std::vector<uint8_t> out;
    ToRgb24(p, Fields::kBoth, out);
    ASSERT_EQ(out.size(), 48u);
    // Picture row 0 is the last stored row; pixel 1 takes the mean (10 + 21 + 1) / 2 = 16.
    auto at = [&](int x, int y) {
        // Rows are 4 * 3 = 12 bytes long and stored from the bottom up, so picture row 0 starts at
        // byte 36.
        const uint8_t* q = out.data() + (3 - y) * 12 + x * 3;
        return Bgr{q[0], q[1], q[2]};
    };
    EXPECT_EQ(at(0, 0), YuvToBgr(100, 10, 128));
    EXPECT_EQ(at(1, 0), YuvToBgr(101, 16, 128));
    // The last column has no chroma sample to its right and repeats its own, 21.
    EXPECT_EQ(at(3, 3), YuvToBgr(115, 21, 128));

    // Filled with 7 to reveal any byte written outside the chosen field.
    std::vector<uint8_t> top(48, 7);
    ToRgb24(p, Fields::kTop, top);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            const uint8_t* q = top.data() + (3 - y) * 12 + x * 3;
            if (y % 2 == 0)
                EXPECT_EQ((Bgr{q[0], q[1], q[2]}), at(x, y));
            else
                EXPECT_EQ(q[0], 7) << "bottom-field rows stay as they were";
        }
}

TEST(Screen, PaletteAndDitherCases) {
    const auto pal = ScreenPalette();
    struct P {
        int i;
        uint8_t r, g, b;
    };
    // From entry 16, adding 3 raises red to 95 and adding 12 raises blue to 111; entry 31 = 16 + 3
    // + 12 has both.
    for (P c : {P{16, 0, 45, 0}, P{19, 95, 0, 0}, P{28, 0, 25, 111}, P{31, 95, 0, 111}, P{120, 35, 143, 155},
                P{122, 150, 109, 155}, P{224, 165, 255, 150}, P{239, 255, 216, 255}}) {
        EXPECT_EQ(pal[c.i].r, c.r) << c.i;
        EXPECT_EQ(pal[c.i].g, c.g) << c.i;
        EXPECT_EQ(pal[c.i].b, c.b) << c.i;
    }
    // The extremes land on 16 and 239. The same grey gives 117 with offset 0 and 138 with offset
    // 8, so the offset alone moves a pixel to another entry.
    struct D {
        int y, u, v, d, want;
    };
    for (D c : {D{0, 0, 0, 0, 16}, D{255, 255, 255, 15, 239}, D{128, 128, 128, 0, 117}, D{128, 128, 128, 8, 138},
                D{23, 80, 200, 5, 19}, D{240, 100, 50, 12, 228}})
        EXPECT_EQ(DitherIndex(c.y, c.u, c.v, c.d), c.want);
    EXPECT_EQ(DitherOffset(0, 0), 0);
    // This and the next check differ, so x and y cannot be swapped unnoticed.
    EXPECT_EQ(DitherOffset(1, 0), 8);
    EXPECT_EQ(DitherOffset(0, 1), 12);
    EXPECT_EQ(DitherOffset(7, 7), 5);
}

TEST(Screen, OtherFieldLinesAreMeansForTheWholeHeight) {
    // 576 lines: every line of the picture is written, the last from its only neighbour.
    const int w = 16, h = 576;
    // One buffer of neutral 128 serves as both Cb and Cr.
    std::vector<uint8_t> luma(static_cast<size_t>(w * h)), chroma(static_cast<size_t>(w / 2 * h / 2), 128);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) luma[static_cast<size_t>(y * w + x)] = static_cast<uint8_t>(y % 2 ? 250 : 20);
    YuvPicture p{w, h, luma.data(), chroma.data(), chroma.data(), w, w / 2};
    std::vector<uint8_t> out;
    DitherTo8Bit(p, out);
    ASSERT_EQ(out.size(), static_cast<size_t>(w * h));
    // Top field first: odd lines come from the even ones around them (20), so the whole picture is dark.
    for (int y = 0; y < h; ++y) EXPECT_EQ(out[static_cast<size_t>(y * w)], DitherIndex(20, 128, 128, DitherOffset(0, y)));
    p.topFieldFirst = false;
    DitherTo8Bit(p, out);
    EXPECT_EQ(out[0], DitherIndex(250, 128, 128, 0));
    EXPECT_EQ(out[static_cast<size_t>((h - 1) * w)], DitherIndex(250, 128, 128, DitherOffset(0, h - 1)));
}

TEST(Bitmap, RowsArePaddedToFourBytes) {
    const uint8_t bgr[3 * 3 * 2] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
    std::vector<uint8_t> b = EncodeBmp24(3, 2, bgr);
    // Three pixels take 9 bytes and are padded to 12; two rows make 24, after 54 bytes of headers.
    ASSERT_EQ(b.size(), 54u + 12u * 2);
    // The low byte of the file size, 78; byte 34 begins the size of the pixel data alone.
    EXPECT_EQ(b[2], 54 + 24);
    EXPECT_EQ(b[34], 24);
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 54, b.begin() + 66),
              (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0}));
    EXPECT_EQ(b[66], 10);
}

TEST(Decoder, SequenceHeaderCarriesTheSizes) {
    std::vector<uint8_t> s = SequenceHeaderFor(720, 576);
    ASSERT_EQ(s.size(), 22u);
    // The sizes are packed as 12 bits each: 720 is 0x2D0 and 576 is 0x240, which gives 2D 02 40.
    EXPECT_EQ(std::vector<uint8_t>(s.begin(), s.begin() + 7), (std::vector<uint8_t>{0, 0, 1, 0xB3, 0x2D, 0x02, 0x40}));
    EXPECT_EQ(s[11] & 3, 0) << "default matrices";
    EXPECT_EQ(std::vector<uint8_t>(s.begin() + 12, s.begin() + 16), (std::vector<uint8_t>{0, 0, 1, 0xB5}));
    EXPECT_EQ(s[16], 0x14);  // extension 1, profile/level high nibble 4
    EXPECT_EQ(s[17] & 0x0E, 0x02) << "interlaced, 4:2:0";

    Mpeg2Decoder d;
    std::string error;
    EXPECT_FALSE(d.SetSequence(0, 480, error));
    EXPECT_FALSE(error.empty());
    // 5000 does not fit into the 12 bits of the height field, whose largest value is 4095.
    EXPECT_FALSE(d.SetSequence(720, 5000, error));
    // The same decoder must still accept a valid size after two refusals.
    ASSERT_TRUE(d.SetSequence(720, 480, error)) << error;
    EXPECT_FALSE(d.DecodePicture({}, error)) << "no picture in an empty block";
}

}  // namespace
}  // namespace velmora::quillcut
