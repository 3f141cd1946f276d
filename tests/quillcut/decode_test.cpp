// Key frames decoded from tygen key files of every family: the planes are
// ffmpeg's own for the same I-picture of the recording, the bitmap is a
// bottom-up 24-bit BMP close to ffmpeg's BGR conversion of the same
// planes with the same chroma siting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "common/bmp_file.h"
#include "quillcut/core/key_frame_bitmap.h"
#include "quillcut_test_support.h"
#include "tests/support/test_files.h"

namespace velmora::quillcut::test {
namespace {

namespace tg = velmora::tygen;

uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t{p[3]} << 24); }
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// ffmpeg's own up-sampling of interlaced 4:2:0 chroma: each field on its
// own (fields split, then woven back), chroma co-sited with the left luma
// sample, a quarter of a field line below the top field's first line and
// three quarters for the bottom field; bilinear, accurately rounded. Its
// default bgr24 conversion takes each chroma sample for a progressive 2 x 2
// block, which on a picture coded as fields differs at every colour edge.
const std::string kFieldSitedChroma =
    "il=l=d:c=d,split[a][b];"
    "[a]crop=iw:ih/2:0:0,scale=flags=bilinear+accurate_rnd+full_chroma_int:in_h_chr_pos=0:in_v_chr_pos=64,"
    "format=yuv444p[t];"
    "[b]crop=iw:ih/2:0:ih/2,scale=flags=bilinear+accurate_rnd+full_chroma_int:in_h_chr_pos=0:in_v_chr_pos=192,"
    "format=yuv444p[u];"
    "[t][u]vstack,il=l=i:c=i,scale=flags=accurate_rnd,format=bgr24";

// PSNR of a bottom-up BGR picture against a top-down one, over every sample.
double Psnr(const uint8_t* bottomUp, const uint8_t* topDown, int w, int h) {
    const size_t row = static_cast<size_t>(w) * 3;
    double sum = 0;
    for (int y = 0; y < h; ++y) {
        const uint8_t* a = bottomUp + static_cast<size_t>(h - 1 - y) * row;
        const uint8_t* b = topDown + static_cast<size_t>(y) * row;
        for (size_t i = 0; i < row; ++i) {
            const double d = static_cast<double>(a[i]) - static_cast<double>(b[i]);
            sum += d * d;
        }
    }
    return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * static_cast<double>(row) * h / sum);
}

class KeyFrameDecoding : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyFrameDecoding, PlanesAreFfmpegsAndTheBitmapIsClose) {
    velmora::test::ScratchDir dir("quillcut-decode");
    clitest::Recording rec;
    fs::path key;
    ASSERT_EQ(MakeKeyFile(GetParam(), 3, dir.path(), rec, key), "");

    KeyFrames keys;
    std::string message;
    ASSERT_TRUE(keys.Open(key.string(), message)) << message;
    const int32_t n = keys.lastKeyFrame() + 1;
    ASSERT_GE(n, 5);
    std::vector<uint32_t> pts;
    for (int32_t k = 0; k < n; ++k) pts.push_back(keys.TimeOf(k));

    fs::path ref = dir / "ref.m2v";
    velmora::test::WriteFile(ref, ReferenceKeyStream(rec, pts));
    std::string errors;
    const Bytes yuv = FfmpegRawFrames(ref, "yuv420p", errors);
    ASSERT_EQ(errors, "");
    const Bytes bgr = FfmpegRawFrames(ref, "bgr24", errors, kFieldSitedChroma);
    ASSERT_EQ(errors, "");
    const Bytes bgrDefault = FfmpegRawFrames(ref, "bgr24", errors);
    ASSERT_EQ(errors, "");
    const int w = static_cast<int>(rec.m.width), h = static_cast<int>(rec.m.height);
    const size_t frameBytes = static_cast<size_t>(w * h * 3 / 2);
    ASSERT_EQ(yuv.size(), frameBytes * static_cast<size_t>(n));
    ASSERT_EQ(bgr.size(), static_cast<size_t>(w * h * 3 * n));
    ASSERT_EQ(bgrDefault.size(), bgr.size());

    Mpeg2Decoder decoder;
    double worst = 1e9, worstDefault = 1e9;
    for (int32_t k = 0; k < n; ++k) {
        SCOPED_TRACE(k);
        KeyRecordHeader head;
        ASSERT_TRUE(DecodeKeyFrame(keys, decoder, k, head, errors)) << errors;
        const YuvPicture& p = decoder.picture();
        ASSERT_EQ(p.width, w);
        ASSERT_EQ(p.height, h);
        EXPECT_TRUE(p.topFieldFirst);
        const uint8_t* f = yuv.data() + frameBytes * static_cast<size_t>(k);
        size_t differing = 0;
        for (int y = 0; y < h; ++y)
            differing += std::memcmp(p.y + y * p.yStride, f + y * w, static_cast<size_t>(w)) != 0;
        const uint8_t* cb = f + w * h;
        const uint8_t* cr = cb + (w / 2) * (h / 2);
        for (int y = 0; y < h / 2; ++y) {
            differing += std::memcmp(p.cb + y * p.cStride, cb + y * (w / 2), static_cast<size_t>(w / 2)) != 0;
            differing += std::memcmp(p.cr + y * p.cStride, cr + y * (w / 2), static_cast<size_t>(w / 2)) != 0;
        }
        EXPECT_EQ(differing, 0u) << "rows that differ from ffmpeg's decoding";

        const Bytes bmp = BitmapOf(p);
        const size_t pixels = static_cast<size_t>(w) * 3 * static_cast<size_t>(h);
        ASSERT_EQ(bmp.size(), 54 + pixels);
        EXPECT_EQ(Le16(&bmp[0]), 0x4D42);
        EXPECT_EQ(Le32(&bmp[2]), 54 + pixels);
        EXPECT_EQ(Le32(&bmp[6]), 0u);
        EXPECT_EQ(Le32(&bmp[10]), 54u);
        EXPECT_EQ(Le32(&bmp[14]), 40u);
        EXPECT_EQ(Le32(&bmp[18]), static_cast<uint32_t>(w));
        EXPECT_EQ(Le32(&bmp[22]), static_cast<uint32_t>(h));
        EXPECT_EQ(Le16(&bmp[26]), 1);
        EXPECT_EQ(Le16(&bmp[28]), 24);
        EXPECT_EQ(Le32(&bmp[30]), 0u);
        EXPECT_EQ(Le32(&bmp[34]), pixels);
        EXPECT_EQ(Le32(&bmp[38]), 3780u);
        EXPECT_EQ(Le32(&bmp[42]), 3780u);
        EXPECT_EQ(Le32(&bmp[46]), 0u);
        EXPECT_EQ(Le32(&bmp[50]), 0u);
        // Bottom-up rows against ffmpeg's top-down BGR of the same planes,
        // with chroma up-sampled as an interlaced MPEG-2 picture sites it.
        const double sited = Psnr(bmp.data() + 54, bgr.data() + pixels * static_cast<size_t>(k), w, h);
        const double plain = Psnr(bmp.data() + 54, bgrDefault.data() + pixels * static_cast<size_t>(k), w, h);
        worst = std::min(worst, sited);
        worstDefault = std::min(worstDefault, plain);
    }
    EXPECT_GE(worst, 35.0);
    std::printf("%s: %d key frames; worst whole-picture PSNR against ffmpeg bgr24 %.2f dB with MPEG-2 field chroma "
                "siting, %.2f dB with its default conversion\n",
                GetParam().name, n, worst, worstDefault);
}

using F = tg::Family;
using R = tg::VideoRate;
INSTANTIATE_TEST_SUITE_P(Families, KeyFrameDecoding,
                         ::testing::Values(KeyCase{"dtivo_2997_480", F::kDTivo, R::k2997, {"bad-chunk"}},
                                           KeyCase{"series2_25_576", F::kSeries2, R::k25, {}},
                                           KeyCase{"standalone_2997_480", F::kStandalone, R::k2997, {}},
                                           KeyCase{"dtivo_25_576", F::kDTivo, R::k25, {"mid-gop-start"}}),
                         [](const ::testing::TestParamInfo<KeyCase>& p) { return p.param.name; });

}  // namespace
}  // namespace velmora::quillcut::test
