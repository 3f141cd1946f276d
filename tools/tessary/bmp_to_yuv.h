// tessary: a 720x480 24-bit bitmap becomes a still-picture YUV4MPEG2 stream
// for mpeg2enc (NTSC 29.97 Hz, interlaced, 4:2:0 with MPEG-2 chroma siting);
// with -p a 720x576 one becomes a PAL (25 Hz) stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace velmora {

constexpr uint32_t kTessaryWidth = 720;
constexpr uint32_t kTessaryHeight = 480;
// Bytes of one 4:2:0 picture: the Y plane, then Cb and Cr at quarter size.
constexpr size_t kTessaryFrameBytes = size_t{kTessaryWidth} * kTessaryHeight * 3 / 2;

// Stream header: 720x480, 30000/1001 frames/s, top field first, 10:11
// sample aspect (4:3 NTSC), 4:2:0 MPEG-2 siting.
constexpr const char* kTessaryStreamHeader = "YUV4MPEG2 W720 H480 F30000:1001 It A10:11 C420mpeg2\n";
constexpr const char* kTessaryFrameHeader = "FRAME\n";

// One TV system: picture height, stream header and the pictures written
// (one group of pictures as mpeg2enc -f 8 codes it, well within a second,
// since the menu stream is one VOBU).
struct TvFormat {
    uint32_t height;
    const char* streamHeader;
    int frames;
    size_t FrameBytes() const { return size_t{kTessaryWidth} * height * 3 / 2; }
};
constexpr TvFormat kTessaryNtsc = {kTessaryHeight, kTessaryStreamHeader, 15};
constexpr TvFormat kTessaryPal = {576, "YUV4MPEG2 W720 H576 F25:1 It A59:54 C420mpeg2\n", 12};

enum class TessaryStatus {
    kOk,
    kNotBmp,      // no "BM" at the start
    kNot24Bit,    // not 24 bits per pixel, or compressed
    kWrongSize,   // not 720 x 480 (720 x 576 for PAL)
    kTruncated,   // headers or pixel rows run past the end of the file
};

const char* TessaryStatusMessage(TessaryStatus status, const TvFormat& format = kTessaryNtsc);

// Converts the bitmap file held in memory into one picture (BT.601 studio
// range) of format.FrameBytes() bytes.
TessaryStatus BmpToYuvFrame(std::span<const uint8_t> file, std::vector<uint8_t>& frame,
                            const TvFormat& format = kTessaryNtsc);

}  // namespace velmora
