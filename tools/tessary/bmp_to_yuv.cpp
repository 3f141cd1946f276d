/*
 * Checks an in-memory bitmap and turns it into one planar 4:2:0 picture. BmpToYuvFrame validates
 * signature, headers, size and extent before it reads a pixel, then fills the luma plane and
 * filters chroma into the two quarter-size planes behind it. A refusal comes back as a status,
 * which TessaryStatusMessage turns into text when given the same format.
 */
#include "tools/tessary/bmp_to_yuv.h"

#include <algorithm>
#include <cmath>

#include "common/bmp_file.h"

namespace velmora {

namespace {

constexpr size_t kBmpOffCompression = 30;

struct Rgb {
    int r, g, b;
};

// BT.601 studio-range conversion, rounded to nearest. (libswscale is not
// among our libraries, and this is the whole of what a still needs.)
uint8_t Level(double v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 255.0))); }
// The weights add up to 219, so black gives 16 and white 235. Level clamps before rounding, which
// keeps the narrowing cast from wrapping.
uint8_t Luma(const Rgb& p) { return Level(16 + (65.481 * p.r + 128.553 * p.g + 24.966 * p.b) / 255); }
// The weights cancel out, so a grey pixel gives exactly 128; pure blue gives 128 + 112 = 240.
uint8_t Cb(const Rgb& p) { return Level(128 + (-37.797 * p.r - 74.203 * p.g + 112.0 * p.b) / 255); }
uint8_t Cr(const Rgb& p) { return Level(128 + (112.0 * p.r - 93.786 * p.g - 18.214 * p.b) / 255); }

}  // namespace

const char* TessaryStatusMessage(TessaryStatus status, const TvFormat& format) {
    switch (status) {
        case TessaryStatus::kOk:
            return "";
        case TessaryStatus::kNotBmp:
            return "ERROR: The input is not a BMP file!\n";
        case TessaryStatus::kNot24Bit:
            return "ERROR: Only uncompressed 24bit BMPs are supported!\n";
        case TessaryStatus::kWrongSize:
            return format.height == kTessaryHeight ? "ERROR: The bitmap must be 720x480 pixels!\n"
                                                   : "ERROR: The bitmap must be 720x576 pixels!\n";
        case TessaryStatus::kTruncated:
            return "ERROR: The bitmap file ends before its header or pixel rows do!\n";
    }
    return "";
}

TessaryStatus BmpToYuvFrame(std::span<const uint8_t> file, std::vector<uint8_t>& frame, const TvFormat& format) {
    const uint32_t rows = format.height;
    const auto magic = ReadLe16(file, 0);
    if (!magic) return TessaryStatus::kTruncated;
    if (*magic != kBmpMagic) return TessaryStatus::kNotBmp;
    const auto pixelOffset = ReadLe32(file, kBmpOffPixels);
    const auto width = ReadLe32(file, kBmpOffWidth);
    const auto height = ReadLe32(file, kBmpOffHeight);
    const auto bitCount = ReadLe16(file, kBmpOffBitCount);
    const auto compression = ReadLe32(file, kBmpOffCompression);
    // An empty value means the field lies past the end of the file, so this test must come before
    // the dereferences below.
    if (!pixelOffset || !width || !height || !bitCount || !compression) return TessaryStatus::kTruncated;
    if (*bitCount != 24 || *compression != 0) return TessaryStatus::kNot24Bit;
    const int32_t h = static_cast<int32_t>(*height);
    // A negative height marks top-down rows.
    const bool topDown = h < 0;
    // The expected height is negated, not h, because negating the smallest int32_t would overflow.
    if (*width != kTessaryWidth || (h != static_cast<int32_t>(rows) && h != -static_cast<int32_t>(rows)))
        return TessaryStatus::kWrongSize;
    const uint64_t stride = BmpRowStride(kTessaryWidth, 24);
    // The pixel lambda below does no bounds checks and relies on this one.
    if (!BmpRowsFit(file.size(), *pixelOffset, stride, rows)) return TessaryStatus::kTruncated;

    auto pixel = [&](uint32_t x, uint32_t y) {
        // Bottom-up files store the last picture row first: with 480 rows, picture row 0 is stored
        // row 479.
        const uint32_t stored = topDown ? y : rows - 1 - y;
        const uint8_t* p = file.data() + *pixelOffset + stored * stride + size_t{x} * 3;
        // BMP stores each pixel as blue, green, red.
        return Rgb{p[2], p[1], p[0]};
    };

    frame.assign(format.FrameBytes(), 0);
    uint8_t* yPlane = frame.data();
    // For 720x480, Cb starts at byte 345600 and Cr at 432000, and the picture ends at 518400.
    uint8_t* cbPlane = yPlane + size_t{kTessaryWidth} * rows;
    uint8_t* crPlane = cbPlane + size_t{kTessaryWidth / 2} * (rows / 2);
    for (uint32_t y = 0; y < rows; ++y) {
        for (uint32_t x = 0; x < kTessaryWidth; ++x) yPlane[size_t{y} * kTessaryWidth + x] = Luma(pixel(x, y));
    }
    // Chroma: co-sited with the even luma columns ([1 2 1] filter), midway
    // between each pair of lines. The picture is a still, so both fields
    // come from the same instant and frame-based subsampling is exact enough.
    for (uint32_t cy = 0; cy < rows / 2; ++cy) {
        for (uint32_t cx = 0; cx < kTessaryWidth / 2; ++cx) {
            int sumCb = 0, sumCr = 0;
            for (uint32_t dy = 0; dy < 2; ++dy) {
                const uint32_t y = 2 * cy + dy;
                const uint32_t x0 = 2 * cx;
                // Column 0 has no left neighbour and uses itself. The right side needs no such
                // case, as x0 + 1 reaches at most 719.
                const uint32_t xl = x0 == 0 ? 0 : x0 - 1;
                const uint32_t xr = x0 + 1;
                const Rgb l = pixel(xl, y), c = pixel(x0, y), r = pixel(xr, y);
                sumCb += Cb(l) + 2 * Cb(c) + Cb(r);
                sumCr += Cr(l) + 2 * Cr(c) + Cr(r);
            }
            const size_t at = size_t{cy} * (kTessaryWidth / 2) + cx;
            // The weights 1, 2, 1 over two lines add up to 8; adding 4 first rounds to nearest.
            cbPlane[at] = static_cast<uint8_t>((sumCb + 4) / 8);
            crPlane[at] = static_cast<uint8_t>((sumCr + 4) / 8);
        }
    }
    return TessaryStatus::kOk;
}

}  // namespace velmora
