/*
 * Builds complete BMP files in memory, so tests can describe a picture as a function of x and y.
 * BmpHeaders makes everything before the pixels, and its length is the offset at which both makers
 * append their rows. The data size must therefore be worked out before the headers are written. A
 * negative height stores the rows top-down, but the callback's y counts from the top either way.
 */
#include "tests/spuweave/bmp_maker.h"

namespace velmora::test {

namespace {

void PutLe16(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    v[at] = static_cast<uint8_t>(x);
    v[at + 1] = static_cast<uint8_t>(x >> 8);
}

void PutLe32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
}

// The palette follows 14 + 40 header bytes: two colours put the pixels at 54 + 8 = 62, none at 54.
std::vector<uint8_t> BmpHeaders(int32_t width, int32_t height, uint16_t bits, uint32_t colours, size_t dataBytes) {
    const size_t offset = 54 + 4 * size_t{colours};
    std::vector<uint8_t> v(offset, 0);
    v[0] = 'B';
    v[1] = 'M';
    PutLe32(v, 2, static_cast<uint32_t>(offset + dataBytes));
    PutLe32(v, 10, static_cast<uint32_t>(offset));
    PutLe32(v, 14, 40);
    PutLe32(v, 18, static_cast<uint32_t>(width));
    PutLe32(v, 22, static_cast<uint32_t>(height));
    PutLe16(v, 26, 1);
    PutLe16(v, 28, bits);
    PutLe32(v, 34, static_cast<uint32_t>(dataBytes));
    PutLe32(v, 46, bits == 8 ? colours : 0);
    // Entry 0 stays black from the zero fill; the others become white.
    for (uint32_t i = 1; i < colours; ++i) {
        v[54 + 4 * i] = v[55 + 4 * i] = v[56 + 4 * i] = 0xFF;
    }
    return v;
}

}  // namespace

std::vector<uint8_t> MakeBmp8(int32_t width, int32_t height, const std::function<uint8_t(int, int)>& pixel,
                              uint32_t colours) {
    // Rounds up to a multiple of 4: width 5 gives 8.
    const size_t stride = (static_cast<size_t>(width) + 3) / 4 * 4;
    const size_t rows = static_cast<size_t>(height < 0 ? -height : height);
    std::vector<uint8_t> v = BmpHeaders(width, height, 8, colours, stride * rows);
    const size_t base = v.size();
    v.resize(base + stride * rows, 0);
    for (size_t r = 0; r < rows; ++r) {
        // With 3 rows bottom-up, stored row 0 is y = 2.
        const int y = height < 0 ? static_cast<int>(r) : static_cast<int>(rows - 1 - r);
        for (int x = 0; x < width; ++x) v[base + r * stride + x] = pixel(x, y);
    }
    return v;
}

std::vector<uint8_t> MakeBmp24(int32_t width, int32_t height, const std::function<uint32_t(int, int)>& pixel) {
    const size_t stride = (static_cast<size_t>(width) * 3 + 3) / 4 * 4;
    const size_t rows = static_cast<size_t>(height < 0 ? -height : height);
    std::vector<uint8_t> v = BmpHeaders(width, height, 24, 0, stride * rows);
    const size_t base = v.size();
    v.resize(base + stride * rows, 0);
    for (size_t r = 0; r < rows; ++r) {
        const int y = height < 0 ? static_cast<int>(r) : static_cast<int>(rows - 1 - r);
        for (int x = 0; x < width; ++x) {
            const uint32_t rgb = pixel(x, y);
            uint8_t* p = &v[base + r * stride + size_t(x) * 3];
            // Blue goes first: 0x112233 is stored as 33 22 11.
            p[0] = static_cast<uint8_t>(rgb);
            p[1] = static_cast<uint8_t>(rgb >> 8);
            p[2] = static_cast<uint8_t>(rgb >> 16);
        }
    }
    return v;
}

}  // namespace velmora::test
