// Bitmap files for the menu and tessary tests, built pixel by pixel.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace velmora::test {

// 8-bit bitmap, rows stored bottom-up and padded to 4 bytes; pixel(x, y)
// gives the palette index with y counted from the top.
std::vector<uint8_t> MakeBmp8(int32_t width, int32_t height, const std::function<uint8_t(int, int)>& pixel,
                              uint32_t colours = 2);
// 24-bit bitmap; pixel(x, y) returns 0xRRGGBB with y counted from the top.
std::vector<uint8_t> MakeBmp24(int32_t width, int32_t height, const std::function<uint32_t(int, int)>& pixel);

}  // namespace velmora::test
