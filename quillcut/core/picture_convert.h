// Decoded pictures made into something to look at: the 8-bit palette
// picture of the editor's screen and the 24-bit picture of a bitmap file.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "quillcut/core/mpeg2_decoder.h"

namespace velmora::quillcut {

enum class Fields { kBoth, kTop, kBottom };

// 24-bit picture, blue-green-red, width * 3 bytes a row, bottom row first:
// chroma brought to 4:2:2 field by field (two-tap filters of 1/8 and 7/8
// or 3/8 and 5/8 by the chroma siting of each field), then to 4:4:4 (odd
// samples the rounded mean of their neighbours), then the colour matrix.
// For one field only that field's rows are written; `out` is sized to the
// picture and keeps its other rows.
void ToRgb24(const YuvPicture& pic, Fields fields, std::vector<uint8_t>& out);

// The same three steps for one pixel's samples (the last one of them).
struct Bgr {
    uint8_t b, g, r;
    bool operator==(const Bgr&) const = default;
};
Bgr YuvToBgr(int y, int cb, int cr);

// 4:2:0 to 4:2:2 for one output row: `field` 0 top, 1 bottom, `fieldRow`
// the row within that field; `c` is the chroma plane (rows of both fields).
uint8_t UpsampleChromaRow(const uint8_t* c, int stride, int chromaRows, int x, int field, int fieldRow);

// The screen's palette: entries 16 to 239 stand for 14 luma and 4 x 4
// chroma levels; the others are black.
struct PaletteColour {
    uint8_t r, g, b;
};
std::array<PaletteColour, 256> ScreenPalette();

// Palette index of one pixel: samples and the ordered-dither offset 0..15.
uint8_t DitherIndex(int y, int cb, int cr, int offset);
// The 4 x 4 ordered-dither offset of a pixel.
int DitherOffset(int x, int y);

// The screen picture: the frame's first field in display order, each line
// of the other field made from the mean of the lines above and below, for
// the picture's whole height. Indices, top row first, width a row.
void DitherTo8Bit(const YuvPicture& pic, std::vector<uint8_t>& out);

}  // namespace velmora::quillcut
