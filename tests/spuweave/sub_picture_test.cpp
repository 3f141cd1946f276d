/*
 * Checks the path from an overlay bitmap to a finished sub-picture unit, in three parts. Line
 * tests compare run-length codes, unit tests check how coded lines are laid out in two fields with
 * a control sequence behind them, and bitmap tests check which files are accepted and how pixels
 * reach the canvas. The helpers build lines, canvases and damaged files in memory. The size-limit
 * test also uses the line encoder to predict how large a unit will become.
 */
#include "spuweave/sub_picture.h"

#include <gtest/gtest.h>

#include <array>
#include <random>

#include "tests/spuweave/bmp_maker.h"

namespace velmora {
namespace {

using Line = std::array<uint8_t, kDisplayWidth>;

// The encoder returns the offset after the last byte written, which is the length here because it
// starts at 0. A return of 0 means no room and would give an empty vector. 1024 bytes are ample,
// since alternating pixels need 362.
std::vector<uint8_t> Encode(const Line& line) {
    std::vector<uint8_t> out(1024, 0xEE);
    const size_t end = EncodeSubPictureLine(line.data(), out, 0);
    out.resize(end);
    return out;
}

// Fills from the left, drops what goes past the last column and leaves the rest 0.
Line Runs(std::initializer_list<std::pair<uint8_t, int>> runs) {
    Line line{};
    size_t x = 0;
    for (auto [value, count] : runs)
        for (int i = 0; i < count && x < line.size(); ++i) line[x++] = value;
    return line;
}

struct LineCase {
    const char* name;
    Line line;
    std::vector<uint8_t> codes;
};

TEST(SubPictureLine, RunLengthCodes) {
    // A code is run << 2 | colour in 4, 8, 12 or 16 bits, the shortest that holds the run: 2 gives
    // 9, 4 gives 0x11, 16 gives 0x041 and 64 gives 0x0101. Longer runs are cut at 255, so 90 left
    // over from 600 gives 0x0169. A 16-bit code with run 0 fills the line to its end with its
    // colour, and a last half byte is padded with zero bits.
    const LineCase cases[] = {
        {"all zero: one end-of-line code", Runs({}), {0x00, 0x00}},
        {"all pattern", Runs({{1, 720}}), {0x00, 0x01}},
        {"one pixel at column 100", Runs({{0, 100}, {1, 1}}), {0x01, 0x90, 0x50, 0x00, 0x00}},
        {"run of 600 is 255 + 255 + 90", Runs({{1, 600}}), {0x03, 0xFD, 0x03, 0xFD, 0x01, 0x69, 0x00, 0x00}},
        {"run of 2: 4-bit form", Runs({{1, 2}}), {0x90, 0x00, 0x00}},
        {"run of 4: the first 8-bit form", Runs({{1, 4}}), {0x11, 0x00, 0x00}},
        {"run of 5: 8-bit form", Runs({{1, 5}}), {0x15, 0x00, 0x00}},
        {"run of 16: the first 12-bit form", Runs({{1, 16}}), {0x04, 0x10, 0x00, 0x00}},
        {"run of 64: the first 16-bit form", Runs({{1, 64}}), {0x01, 0x01, 0x00, 0x00}},
        {"run of 20: 12-bit form", Runs({{1, 20}}), {0x05, 0x10, 0x00, 0x00}},
        {"run of 255: one 16-bit code", Runs({{1, 255}}), {0x03, 0xFD, 0x00, 0x00}},
        {"run of 256: 255 then 1", Runs({{1, 256}}), {0x03, 0xFD, 0x50, 0x00, 0x00}},
        // Column 719 is not walked: the end-of-line code gives it the colour of the run before.
        {"column 719 alone", Runs({{0, 719}, {1, 1}}), {0x00, 0x00}},
        {"last run of pattern from 700", Runs({{0, 700}, {1, 20}}), {0x03, 0xFC, 0x03, 0xFC, 0x02, 0xF8, 0x00, 0x01}},
    };
    for (const LineCase& c : cases) {
        EXPECT_EQ(Encode(c.line), c.codes) << c.name;
    }
}

TEST(SubPictureLine, StopsAtTheEndOfTheBuffer) {
    Line line{};
    // Each pixel is a run of its own and takes 4 bits, so the line needs about 360 bytes and
    // cannot fit in 100.
    for (size_t x = 0; x < line.size(); ++x) line[x] = x % 2;
    std::vector<uint8_t> out(100);
    EXPECT_EQ(EncodeSubPictureLine(line.data(), out, 0), 0u);
    // Starting at the very end of the buffer leaves no room for even one code.
    EXPECT_EQ(EncodeSubPictureLine(line.data(), out, 100), 0u);
}

OverlayCanvas Canvas(const std::function<uint8_t(int, int)>& pixel) {
    OverlayCanvas c;
    c.width = kDisplayWidth;
    c.height = kDisplayHeight;
    c.pixels.resize(size_t{c.width} * c.height);
    for (uint32_t y = 0; y < c.height; ++y)
        for (uint32_t x = 0; x < c.width; ++x) c.pixels[y * c.width + x] = pixel(int(x), int(y));
    return c;
}

TEST(SubPictureUnit, LayoutOfAnEmptyOverlay) {
    const OverlayCanvas canvas = Canvas([](int, int) { return 0; });
    std::vector<uint8_t> buffer(kSubPictureBufferSize);
    size_t size = 0;
    ASSERT_EQ(BuildSubPictureUnit(canvas, buffer, size), SubPictureStatus::kOk);
    // 239 lines of 2 bytes per field, then the 25-byte control sequence.
    const size_t bottom = 4 + 239 * 2;
    const size_t control = bottom + 239 * 2;
    ASSERT_EQ(size, control + 25);
    EXPECT_EQ(buffer[0] << 8 | buffer[1], int(size));
    EXPECT_EQ(buffer[2] << 8 | buffer[3], int(control));
    const std::vector<uint8_t> expected = {
        0x00, 0x00,                                  // delay
        uint8_t(control >> 8), uint8_t(control),     // next sequence: itself
        0x00,                                        // forced start
        0x03, 0xFF, 0xFF,                            // colours
        0x04, 0xFF, 0xF0,                            // contrast
        0x05, 0x00, 0x02, 0xCF, 0x00, 0x21, 0xDF,    // columns 0..719, lines 2..479
        0x06, 0x00, 0x04, uint8_t(bottom >> 8), uint8_t(bottom),
        0xFF, 0xFF};
    // Columns and lines are packed as 12-bit pairs: 00 02 CF is 0 and 0x2CF = 719, 00 21 DF is 2
    // and 0x1DF = 479. The 0x06 command holds the offsets of the two fields, 4 and bottom.
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + control, buffer.begin() + size), expected);
}

TEST(SubPictureUnit, FieldsCarryEvenAndOddLines) {
    // Only line 3 (bottom field, first line) has a pattern pixel.
    const OverlayCanvas canvas = Canvas([](int x, int y) { return y == 3 && x == 100 ? 1 : 0; });
    std::vector<uint8_t> buffer(kSubPictureBufferSize);
    size_t size = 0;
    ASSERT_EQ(BuildSubPictureUnit(canvas, buffer, size), SubPictureStatus::kOk);
    const size_t bottom = 4 + 239 * 2;
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + bottom, buffer.begin() + bottom + 5),
              (std::vector<uint8_t>{0x01, 0x90, 0x50, 0x00, 0x00}));
    // These are the last two bytes of the top field; a pattern pixel put in the wrong field would
    // lengthen that field and move the bottom one.
    EXPECT_EQ(buffer[bottom - 2], 0);  // top field lines stay empty
    // Lines 0 and 1 are outside the display area: a pattern there changes nothing.
    const OverlayCanvas hidden = Canvas([](int x, int y) { return y < 2 ? 1 : 0; });
    size_t hiddenSize = 0;
    ASSERT_EQ(BuildSubPictureUnit(hidden, buffer, hiddenSize), SubPictureStatus::kOk);
    EXPECT_EQ(hiddenSize, 4 + 478 * 2 + 25u);
}

TEST(SubPictureUnit, TooLargeImageIsRefused) {
    // The seed is fixed, so the same noise is coded on every run.
    std::mt19937 random(7);
    const OverlayCanvas noise = Canvas([&](int, int) { return uint8_t(random() & 1); });
    std::vector<uint8_t> buffer(kSubPictureBufferSize);
    size_t size = 0;
    EXPECT_EQ(BuildSubPictureUnit(noise, buffer, size), SubPictureStatus::kImageTooLarge);
}

// Coded lines that end just below the limit, so only the control sequence
// pushes the unit over it.
TEST(SubPictureUnit, ControlSequencePastTheLimitIsRefused) {
    // Busy lines (alternating pixels) and one partly busy line bring the
    // coded lines to within 24 bytes of the limit.
    Line busy{};
    for (size_t x = 0; x < busy.size(); ++x) busy[x] = x % 2;
    // 719 codes of 4 bits and the 16-bit end code make 723 half bytes, rounded up to 362 bytes.
    const size_t busyBytes = Encode(busy).size();
    const size_t target = kSubPictureMaxUnit - 10;  // after the lines; +25 passes the limit
    OverlayCanvas canvas = Canvas([](int, int) { return 0; });
    // The header and 478 empty lines are counted from the start. A line that is filled later adds
    // its length less the 2 bytes already counted here.
    size_t total = 4 + 478 * 2;
    for (uint32_t line = kDisplayFirstLine; line <= kDisplayLastLine && total < target; ++line) {
        // Grow this line until the total is reached or the line is full.
        uint8_t* row = canvas.pixels.data() + size_t{line} * kDisplayWidth;
        if (total + busyBytes - 2 <= target) {
            std::copy(busy.begin(), busy.end(), row);
            total += busyBytes - 2;
            continue;
        }
        Line partial{};
        size_t bytes = 2;
        // Two more alternating pixels add two 4-bit codes, so the line grows one byte at a time
        // and can stop exactly at the target. If this line is too short for the gap, the next one
        // carries on.
        for (size_t n = 2; n < 700 && total + bytes - 2 < target; n += 2) {
            for (size_t x = 0; x < n; ++x) partial[x] = x % 2;
            bytes = Encode(partial).size();
        }
        std::copy(partial.begin(), partial.end(), row);
        total += bytes - 2;
    }
    // From limit - 24 upward, adding 25 passes the limit, while the second check keeps the lines
    // alone below it. Outside this window the test would reach another status.
    ASSERT_GE(total, kSubPictureMaxUnit - 24);
    ASSERT_LT(total, kSubPictureMaxUnit);
    std::vector<uint8_t> buffer(kSubPictureBufferSize);
    size_t size = 0;
    EXPECT_EQ(BuildSubPictureUnit(canvas, buffer, size), SubPictureStatus::kUnitTooLarge);
    // The size is set even when the unit is refused, and it counts the control sequence.
    EXPECT_EQ(size, total + 25);
}

// --- the overlay bitmap ---

struct BitmapCase {
    const char* name;
    std::vector<uint8_t> file;
    BitmapStatus status;
};

// Works on its own copy, so the good file can be reused. Bytes are overwritten in place, so the
// patch has to lie inside the file.
std::vector<uint8_t> Patched(std::vector<uint8_t> file, size_t at, std::vector<uint8_t> bytes) {
    std::copy(bytes.begin(), bytes.end(), file.begin() + at);
    return file;
}

TEST(OverlayBitmap, RefusesBadFiles) {
    using test::MakeBmp8;
    const auto zero = [](int, int) { return uint8_t{0}; };
    const std::vector<uint8_t> good = MakeBmp8(720, 480, zero);
    std::vector<uint8_t> shortRows = good;
    shortRows.resize(shortRows.size() - 1);
    // Offset 6 and 9 lie in the two reserved words, 22 is the height, 28 the bits per pixel and 46
    // the colour count, stored low byte first. 0x40000000 colours of 4 bytes make 2^32, and
    // 0x10000000 rows of 720 bytes make 45 * 2^32. Both would wrap to 0 in 32-bit arithmetic and
    // make the file look long enough.
    const BitmapCase cases[] = {
        {"good", good, BitmapStatus::kOk},
        {"no BM", Patched(good, 0, {'X', 'M'}), BitmapStatus::kNotDib},
        {"reserved word 1", Patched(good, 6, {1}), BitmapStatus::kNotDib},
        {"reserved word 2", Patched(good, 9, {1}), BitmapStatus::kNotDib},
        {"24-bit", test::MakeBmp24(720, 480, [](int, int) { return 0u; }), BitmapStatus::kNot8Bit},
        {"4-bit", Patched(good, 28, {4, 0}), BitmapStatus::kNot8Bit},
        {"719 wide", MakeBmp8(719, 480, zero), BitmapStatus::kTooSmall},
        {"479 high", MakeBmp8(720, 479, zero), BitmapStatus::kTooSmall},
        {"top-down rows", MakeBmp8(720, -480, zero), BitmapStatus::kTooSmall},
        {"rows past the end", shortRows, BitmapStatus::kTruncated},
        {"colour count past the end", Patched(good, 46, {0, 0, 0, 0x40}), BitmapStatus::kTruncated},
        {"height past the end", Patched(good, 22, {0, 0, 0, 0x10}), BitmapStatus::kTruncated},
        {"8 bytes", std::vector<uint8_t>(good.begin(), good.begin() + 8), BitmapStatus::kTruncated},
        // A short file that is plainly no bitmap is reported as such, not as cut off.
        {"3 bytes of something else", {'G', 'I', 'F'}, BitmapStatus::kNotDib},
        {"8 bytes, reserved word 1 set", Patched(std::vector<uint8_t>(good.begin(), good.begin() + 8), 6, {1}),
         BitmapStatus::kNotDib},
        {"header cut at 40", std::vector<uint8_t>(good.begin(), good.begin() + 40), BitmapStatus::kTruncated},
        {"empty", {}, BitmapStatus::kTruncated},
    };
    for (const BitmapCase& c : cases) {
        OverlayCanvas canvas;
        EXPECT_EQ(DecodeOverlayBitmap(c.file, canvas), c.status) << c.name;
    }
}

TEST(OverlayBitmap, RowsAreFlippedAndIndicesBecomeTwoColours) {
    // Palette indices 0, 1, 7 and 255: every non-zero index is pattern.
    const auto pixel = [](int x, int y) -> uint8_t {
        // The marked rows are not mirror images of each other: without the flip, row 2 would turn
        // up at 477 and row 479 at 0.
        if (y == 2 && x < 10) return 255;
        if (y == 479 && x == 719) return 7;
        if (y == 100) return 1;
        return 0;
    };
    OverlayCanvas canvas;
    ASSERT_EQ(DecodeOverlayBitmap(test::MakeBmp8(720, 480, pixel, 256), canvas), BitmapStatus::kOk);
    for (uint32_t y = 0; y < 480; ++y)
        for (uint32_t x = 0; x < 720; ++x)
            ASSERT_EQ(canvas.row(y)[x], pixel(int(x), int(y)) != 0 ? 1 : 0) << x << "," << y;
}

TEST(OverlayBitmap, LargerBitmapShowsItsTopLeft) {
    // 723 wide: rows are padded to 724 bytes in the file.
    const auto pixel = [](int x, int y) -> uint8_t { return (x == y || x == 722) ? 1 : 0; };
    OverlayCanvas canvas;
    ASSERT_EQ(DecodeOverlayBitmap(test::MakeBmp8(723, 500, pixel), canvas), BitmapStatus::kOk);
    ASSERT_EQ(canvas.width, 720u);
    ASSERT_EQ(canvas.height, 480u);
    for (uint32_t y = 0; y < 480; ++y)
        for (uint32_t x = 0; x < 720; ++x) ASSERT_EQ(canvas.row(y)[x], x == y ? 1 : 0) << x << "," << y;
}

}  // namespace
}  // namespace velmora
