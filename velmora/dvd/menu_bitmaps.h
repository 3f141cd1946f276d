// menu.bmp (the menu picture, 24-bit) and overlay.bmp (its highlight
// overlay, 8-bit with two colours) from a drawn menu.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace velmora {

// A drawn menu: rows top first, red-green-blue, no row padding.
struct RgbImage {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;
    const uint8_t* At(uint32_t x, uint32_t y) const { return rgb.data() + (size_t{y} * width + x) * 3; }
};

// The files' bytes: 54-byte headers, bottom-up rows of blue-green-red.
std::vector<uint8_t> MenuBitmapBytes(const RgbImage& image);
// 54-byte headers, a 256-entry palette (0 black, 1 white, the rest black),
// one byte a pixel: 0 where the pixel is exactly black, else 1.
std::vector<uint8_t> OverlayBitmapBytes(const RgbImage& image);

// Writes `bytes` as `file` (replacing an earlier build's file through a
// rename, so a failed write leaves no half file); false with `error`.
bool WriteBuildFile(const std::filesystem::path& file, const std::vector<uint8_t>& bytes, std::string& error);

}  // namespace velmora
