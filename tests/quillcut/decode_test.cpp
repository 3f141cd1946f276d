// Key frames decoded from tygen key files of every family: the planes are
// ffmpeg's own for the same I-picture of the recording, the bitmap is a
// bottom-up 24-bit BMP close to ffmpeg's BGR conversion.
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
    const Bytes bgr = FfmpegRawFrames(ref, "bgr24", errors);
    ASSERT_EQ(errors, "");
    const int w = static_cast<int>(rec.m.width), h = static_cast<int>(rec.m.height);
    const size_t frameBytes = static_cast<size_t>(w * h * 3 / 2);
    ASSERT_EQ(yuv.size(), frameBytes * static_cast<size_t>(n));
    ASSERT_EQ(bgr.size(), static_cast<size_t>(w * h * 3 * n));

    Mpeg2Decoder decoder;
    double worst = 1e9, worstAll = 1e9;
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
        // Bottom-up rows against ffmpeg's top-down BGR. The two up-sample
        // chroma differently (ffmpeg: progressive, centred; ours: by field,
        // co-sited), which shows only where chroma changes; away from such
        // edges the conversions must agree.
        const uint8_t* g = bgr.data() + pixels * static_cast<size_t>(k);
        const int cw = w / 2, ch = h / 2;
        auto chromaEdge = [&](int x, int y) {
            const int cx = x / 2, cy = y / 2;
            const int u0 = cb[cy * cw + cx], v0 = cr[cy * cw + cx];
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int X = std::clamp(cx + dx, 0, cw - 1), Y = std::clamp(cy + dy, 0, ch - 1);
                    if (std::abs(cb[Y * cw + X] - u0) + std::abs(cr[Y * cw + X] - v0) > 6) return true;
                }
            return false;
        };
        double sumAll = 0, sumFlat = 0;
        size_t flat = 0;
        for (int y = 0; y < h; ++y) {
            const uint8_t* ours = bmp.data() + 54 + static_cast<size_t>(h - 1 - y) * static_cast<size_t>(w) * 3;
            const uint8_t* theirs = g + static_cast<size_t>(y) * static_cast<size_t>(w) * 3;
            for (int x = 0; x < w; ++x) {
                double e = 0;
                for (int c = 0; c < 3; ++c) {
                    const double d = static_cast<double>(ours[3 * x + c]) - static_cast<double>(theirs[3 * x + c]);
                    e += d * d;
                }
                sumAll += e;
                if (!chromaEdge(x, y)) {
                    sumFlat += e;
                    ++flat;
                }
            }
        }
        auto psnr = [](double sum, double samples) {
            return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * samples / sum);
        };
        worst = std::min(worst, psnr(sumFlat, 3.0 * static_cast<double>(flat)));
        worstAll = std::min(worstAll, psnr(sumAll, static_cast<double>(pixels)));
        EXPECT_GT(flat, pixels / 3 / 2) << "most of the picture is away from chroma edges";
    }
    EXPECT_GE(worst, 35.0);
    std::printf("%s: %d key frames; worst PSNR against ffmpeg bgr24 %.2f dB away from chroma edges, %.2f dB whole\n",
                GetParam().name, n, worst, worstAll);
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
