// Silent Layer II frames: every header a recording may carry gives a frame
// that ffmpeg decodes, with its CRC checked, to exact silence.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/es_headers.h"
#include "test_media.h"
#include "velmora/output/silent_frames.h"

namespace velmora {
namespace {

using test::Bytes;

struct HeaderCase {
    uint8_t b1, b2, b3;  // header bytes 1 to 3 (byte 0 is FF)
    int channels;
};

TEST(SilentFramesTest, DecodeCleanlyToSilenceForEveryRateAndMode) {
    // CRC off/on; 32, 44.1 and 48 kHz; low to high bit rates; stereo, joint
    // stereo (every bound), dual channel, mono; padding; flag bits.
    const HeaderCase cases[] = {
        {0xFD, 0x94, 0x00, 2}, {0xFC, 0x94, 0x00, 2}, {0xFD, 0xA4, 0x00, 2}, {0xFC, 0xA4, 0x00, 2},
        {0xFD, 0x98, 0x00, 2}, {0xFC, 0x98, 0x00, 2}, {0xFD, 0xA8, 0x00, 2}, {0xFC, 0xA8, 0x00, 2},
        {0xFC, 0xA4, 0x04, 2}, {0xFC, 0x94, 0x40, 2}, {0xFC, 0x94, 0x50, 2}, {0xFC, 0x94, 0x60, 2},
        {0xFC, 0x94, 0x70, 2}, {0xFC, 0xB4, 0x80, 2}, {0xFC, 0x54, 0xC0, 1}, {0xFC, 0x18, 0xC0, 1},
        {0xFC, 0x14, 0xC0, 1}, {0xFC, 0xE4, 0x00, 2}, {0xFD, 0xE8, 0x0F, 2}, {0xFC, 0x92, 0x00, 2},
        {0xFC, 0x90, 0x20, 2}, {0xFD, 0x66, 0x00, 2}, {0xFC, 0x28, 0x00, 2}, {0xFC, 0x84, 0xC0, 1},
    };
    test::TempDir dir;
    for (const HeaderCase& c : cases) {
        const uint8_t header[4] = {0xFF, c.b1, c.b2, c.b3};
        char name[64];
        std::snprintf(name, sizeof name, "FF %02X %02X %02X", c.b1, c.b2, c.b3);
        Bytes frame;
        ASSERT_TRUE(BuildSilentLayerII(header, 4, frame)) << name;
        ASSERT_EQ(static_cast<int>(frame.size()), LayerIIFrameLength(header, 4)) << name;
        EXPECT_TRUE(std::equal(header, header + 4, frame.begin())) << name;

        Bytes stream;
        for (int i = 0; i < 8; ++i) stream.insert(stream.end(), frame.begin(), frame.end());
        std::string path = dir / "silence.mp2";
        test::WriteFile(path, stream);
        EXPECT_EQ(test::FfmpegDecodeErrors(path, {"-err_detect", "crccheck+bitstream+explode", "-f", "mp3"}), "") << name;
        std::vector<int16_t> pcm = test::DecodeAudio(path);
        EXPECT_EQ(pcm.size(), size_t{8} * 1152 * static_cast<size_t>(c.channels)) << name;
        for (int16_t v : pcm) ASSERT_EQ(v, 0) << name;
    }
}

TEST(SilentFramesTest, RejectsWhatIsNoFixedRateMpeg1LayerIIHeader) {
    const uint8_t bad[][4] = {
        {0xFF, 0xFB, 0x94, 0x00},  // Layer III
        {0xFF, 0xFE, 0x94, 0x00},  // Layer I
        {0xFF, 0xF5, 0x94, 0x00},  // MPEG-2 low sampling rates
        {0xFF, 0xFD, 0x04, 0x00},  // free format
        {0xFF, 0xFD, 0xF4, 0x00},  // bit rate index 15
        {0xFF, 0xFD, 0x9C, 0x00},  // sampling rate index 3
        {0x0B, 0x77, 0x00, 0x00},  // AC-3
    };
    for (const auto& h : bad) {
        Bytes frame{1, 2, 3};
        EXPECT_FALSE(BuildSilentLayerII(h, 4, frame));
        EXPECT_TRUE(frame.empty());
    }
    const uint8_t ok[4] = {0xFF, 0xFD, 0x94, 0x00};
    Bytes frame;
    EXPECT_FALSE(BuildSilentLayerII(ok, 3, frame));
}

}  // namespace
}  // namespace velmora
