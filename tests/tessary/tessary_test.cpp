/*
 * Tests the bitmap conversion at two levels. The TessaryFrame tests call BmpToYuvFrame on
 * generated bitmaps and check single samples or the returned status. The TessaryCli tests run the
 * built program on files in a scratch directory and check its exit status, messages and output
 * bytes, with ffmpeg and ffprobe as outside readers.
 */
#include "tools/tessary/bmp_to_yuv.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/run_process.h"
#include "tests/spuweave/bmp_maker.h"
#include "tests/support/media_check.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_files.h"

namespace velmora {
namespace {

using test::MakeBmp24;

// The planes follow each other: 345600 bytes of luma, then 86400 each of Cb and Cr. Cb therefore
// starts at kLuma and Cr at kLuma + kChroma, which is 432000.
constexpr size_t kLuma = 720 * 480;
constexpr size_t kChroma = 360 * 240;

TEST(TessaryFrame, ColoursInStudioRange) {
    struct Case {
        uint32_t rgb;
        uint8_t y, cb, cr;
    };
    // BT.601 values: luma runs from 16 to 235, and colours without a hue have both chroma samples
    // at 128. Grey 0x80 gives 16 + 219 * 128 / 255 = 125.9, so the expected 126 also catches
    // truncation in place of rounding.
    const Case cases[] = {
        {0x000000, 16, 128, 128}, {0xFFFFFF, 235, 128, 128}, {0xFF0000, 81, 90, 240},
        {0x00FF00, 145, 54, 34},  {0x0000FF, 41, 240, 110},  {0x808080, 126, 128, 128},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> frame;
        ASSERT_EQ(BmpToYuvFrame(MakeBmp24(720, 480, [&](int, int) { return c.rgb; }), frame), TessaryStatus::kOk);
        ASSERT_EQ(frame.size(), kTessaryFrameBytes);
        // The picture is one flat colour, so any index within a plane would do.
        EXPECT_EQ(frame[12345], c.y) << std::hex << c.rgb;
        EXPECT_EQ(frame[kLuma + 999], c.cb) << std::hex << c.rgb;
        EXPECT_EQ(frame[kLuma + kChroma + 999], c.cr) << std::hex << c.rgb;
    }
}

TEST(TessaryFrame, TopRowComesFirstInBothRowOrders) {
    // White top half, black bottom half, stored bottom-up and top-down.
    const auto pixel = [](int, int y) { return y < 240 ? 0xFFFFFFu : 0u; };
    // A negative height in a BMP header marks rows stored top-down. The frame must come out the
    // same for both.
    for (int32_t height : {480, -480}) {
        std::vector<uint8_t> frame;
        ASSERT_EQ(BmpToYuvFrame(MakeBmp24(720, height, pixel), frame), TessaryStatus::kOk);
        EXPECT_EQ(frame[0], 235) << height;
        // The last pixel of row 239, the final white row; the next check reads the first pixel of
        // row 240, which is black.
        EXPECT_EQ(frame[239 * 720 + 719], 235) << height;
        EXPECT_EQ(frame[240 * 720], 16) << height;
        EXPECT_EQ(frame[kLuma - 1], 16) << height;
    }
}

TEST(TessaryFrame, ChromaIsSitedOnEvenColumns) {
    // Blue from column 2 on: chroma sample 0 covers columns -1..1 (red side
    // only), sample 1 covers columns 1..3 with weights 1, 2, 1.
    std::vector<uint8_t> frame;
    ASSERT_EQ(BmpToYuvFrame(MakeBmp24(720, 480, [](int x, int) { return x < 2 ? 0xFF0000u : 0x0000FFu; }), frame),
              TessaryStatus::kOk);
    EXPECT_EQ(frame[kLuma + 0], 90);                          // red Cb
    // Each line sums to 90 + 2 * 240 + 240 = 810, and two lines to 1620. Adding 4 and dividing by
    // 8 gives 203, the exact 202.5 rounded up.
    EXPECT_EQ(frame[kLuma + 1], (2 * (90 + 2 * 240 + 240) + 4) / 8);  // 1/4 red, 3/4 blue, two lines
    // Sample 2 is centred on column 4, so its neighbours 3 and 5 are blue as well.
    EXPECT_EQ(frame[kLuma + 2], 240);
}

TEST(TessaryFrame, RefusesOtherBitmaps) {
    const auto black = [](int, int) { return 0u; };
    std::vector<uint8_t> good = MakeBmp24(720, 480, black);
    std::vector<uint8_t> notBmp = good;
    notBmp[0] = 'P';
    std::vector<uint8_t> eightBit = good;
    // Byte 28 is the low byte of the header's bits per pixel, and byte 30 that of its compression
    // field. A compressed bitmap is refused even though it still claims 24 bits.
    eightBit[28] = 8;
    std::vector<uint8_t> thirtyTwo = good;
    thirtyTwo[28] = 32;
    std::vector<uint8_t> compressed = good;
    compressed[30] = 3;
    std::vector<uint8_t> shortRows = good;
    // A row of 720 pixels takes 2160 bytes, a multiple of four, so it has no padding and the lost
    // byte belongs to a pixel.
    shortRows.resize(shortRows.size() - 1);
    std::vector<uint8_t> offsetPastEnd = good;
    // The top byte of the little-endian pixel offset in bytes 10 to 13; the offset becomes at
    // least 0x7F000000, far beyond the file.
    offsetPastEnd[13] = 0x7F;
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        TessaryStatus status;
    };
    // The altered copies each differ from an accepted bitmap in one respect, so the status points
    // to that change. The 20-byte file still begins with a valid signature but ends inside the
    // width field, hence kTruncated.
    const Case cases[] = {
        {"not BM", notBmp, TessaryStatus::kNotBmp},
        {"8-bit", eightBit, TessaryStatus::kNot24Bit},
        {"32-bit", thirtyTwo, TessaryStatus::kNot24Bit},
        {"compressed", compressed, TessaryStatus::kNot24Bit},
        {"640x480", MakeBmp24(640, 480, black), TessaryStatus::kWrongSize},
        {"720x576", MakeBmp24(720, 576, black), TessaryStatus::kWrongSize},
        {"rows past the end", shortRows, TessaryStatus::kTruncated},
        {"pixel offset past the end", offsetPastEnd, TessaryStatus::kTruncated},
        {"header only", std::vector<uint8_t>(good.begin(), good.begin() + 20), TessaryStatus::kTruncated},
        {"empty", {}, TessaryStatus::kTruncated},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> frame;
        EXPECT_EQ(BmpToYuvFrame(c.file, frame), c.status) << c.name;
    }
}

// Runs the built program for the command-line tests. gtest constructs the fixture anew for each
// test, so no files carry over from one to the next.
class TessaryCli : public ::testing::Test {
protected:
    ProcessResult Run(std::vector<std::string> args) {
        args.insert(args.begin(), test::BuiltProgram("tessary").string());
        return RunProcess(args);
    }
    test::ScratchDir dir;
};

TEST_F(TessaryCli, WritesAStillThatFfmpegReads) {
    const std::string in = dir.File("menu.bmp"), out = dir.File("menu.yuv");
    // Red follows the column and blue the row, so the picture varies in both directions.
    test::WriteFile(in, MakeBmp24(720, 480, [](int x, int y) { return uint32_t(x % 256) << 16 | uint32_t(y % 256); }));
    const ProcessResult r = Run({in, out});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<uint8_t> yuv = test::ReadFile(out);
    const size_t header = std::strlen(kTessaryStreamHeader);
    const size_t frameBytes = 6 + kTessaryFrameBytes;
    // The stream header, then 15 pictures of six leading bytes and one frame each. This has to be
    // an ASSERT, as the iterator ranges below rely on the size.
    ASSERT_EQ(yuv.size(), header + 15 * frameBytes);
    EXPECT_EQ(std::string(yuv.begin(), yuv.begin() + header), kTessaryStreamHeader);
    // Picture 0 is the reference; the compared range includes the six leading bytes.
    for (size_t i = 1; i < 15; ++i) {
        EXPECT_TRUE(std::equal(yuv.begin() + header, yuv.begin() + header + frameBytes,
                               yuv.begin() + header + i * frameBytes))
            << "picture " << i << " differs";
    }
    EXPECT_EQ(test::FfmpegDecodeErrors(out), "");
    const ProcessResult probe =
        test::FfprobeStreams(out, "width,height,r_frame_rate,field_order,nb_read_frames", {"-count_frames"});
    // ffprobe prints fields in its own order, so field_order (tt, top field first) comes before
    // the rate although it was requested after it. The 15 is filled in only because -count_frames
    // makes ffprobe decode the stream.
    EXPECT_EQ(probe.out, "720,480,tt,30000/1001,15\n") << probe.err;
}

// "stdin" is an ordinary file name for both the bitmap and the output.
TEST_F(TessaryCli, StdinIsAFileName) {
    const std::string menu = dir.File("menu.bmp");
    test::WriteFile(menu, MakeBmp24(720, 480, [](int x, int) { return x < 360 ? 0xFF0000u : 0x0000FFu; }));
    ASSERT_EQ(Run({menu, dir.File("menu.yuv")}).status, 0);
    // The run with ordinary names sets the bytes that both runs below must reproduce.
    const std::vector<uint8_t> expected = test::ReadFile(dir.File("menu.yuv"));
    ProcessOptions inDir;
    // The relative names below resolve against the child's working directory, so "stdin" means the
    // file in the scratch directory.
    inDir.workingDir = dir.path();
    const std::string tessary = test::BuiltProgram("tessary").string();

    std::filesystem::copy_file(menu, dir.File("stdin"));
    ProcessResult r = RunProcess({tessary, "stdin", "from-file.yuv"}, inDir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(test::ReadFile(dir.File("from-file.yuv")), expected);

    // The copy used as input must go first, because the program refuses an output file that
    // already exists.
    std::filesystem::remove(dir.File("stdin"));
    r = RunProcess({tessary, menu, "stdin"}, inDir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(test::ReadFile(dir.File("stdin")), expected);
}

TEST_F(TessaryCli, RefusesBadInputAndKeepsExistingFiles) {
    const std::string out = dir.File("menu.yuv");
    const std::string small = dir.File("small.bmp");
    test::WriteFile(small, MakeBmp24(352, 240, [](int, int) { return 0u; }));
    ProcessResult r = Run({small, out});
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.err, "ERROR: The bitmap must be 720x480 pixels!\n");
    EXPECT_FALSE(std::filesystem::exists(out));

    // The refused run above left no output file, so this failure can only come from the missing
    // input.
    r = Run({dir.File("missing.bmp"), out});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("Cannot read the bitmap file"), std::string::npos) << r.err;

    const std::string good = dir.File("good.bmp");
    test::WriteFile(good, MakeBmp24(720, 480, [](int, int) { return 0u; }));
    // The input is valid this time, so the existing output is the sole reason to refuse. Its two
    // bytes must survive the run.
    test::WriteFile(out, {9, 9});
    r = Run({good, out});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("Cannot create the output file"), std::string::npos) << r.err;
    EXPECT_EQ(test::ReadFile(out), (std::vector<uint8_t>{9, 9}));

    r = Run({good});
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.err, "USAGE: tessary <in.bmp> <out.yuv>\n");
}

}  // namespace
}  // namespace velmora
