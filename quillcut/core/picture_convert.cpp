/*
 * Converts decoded 4:2:0 pictures along two separate paths. ToRgb24 interpolates chroma vertically
 * within each row's own field, then horizontally, and sends each pixel through YuvToBgr.
 * DitherTo8Bit reduces each pixel to a palette index with an ordered-dither offset. DitherIndex
 * and ScreenPalette share the index layout 16 * luma + 4 * cb + cr, so they must change together.
 */
#include "quillcut/core/picture_convert.h"

#include <algorithm>

namespace velmora::quillcut {

namespace {

inline uint8_t Clip(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// Each offset from 0 to 15 occurs once, so over a 4 x 4 block the share of pixels rounded up
// follows the value's fraction.
constexpr int kDither[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

}  // namespace

// Fixed point with 13 fraction bits; 4096 is the half that rounds. Luma 16 gives 0 and 235 gives
// 255 at neutral chroma, while luma 255 would give 278, hence the clipping.
Bgr YuvToBgr(int y, int cb, int cr) {
    const int yy = (y - 16) * 9539 + 4096;
    const int u = cb - 128;
    const int v = cr - 128;
    return {Clip((yy + 16525 * u) >> 13), Clip((yy - 6660 * v - 3209 * u) >> 13), Clip((yy + 13075 * v) >> 13)};
}

uint8_t UpsampleChromaRow(const uint8_t* c, int stride, int chromaRows, int x, int field, int fieldRow) {
    // The field's chroma rows are the plane's rows of its parity.
    const int rows = (chromaRows - field + 1) / 2;
    // A picture two lines high has one chroma row and so none for the bottom field; the top
    // field's row serves instead.
    if (rows <= 0) return c[x];
    auto at = [&](int j) { return int{c[(2 * std::clamp(j, 0, rows - 1) + field) * stride + x]}; };
    // A 6-line picture has three bottom luma lines but one bottom chroma row, so field row 2 is
    // held at row 0. The clamp in `at` likewise repeats the edge rows.
    const int j = std::min(fieldRow >> 1, rows - 1);
    // Top-field chroma sits a quarter of the way from its first luma line to
    // its second, bottom-field chroma three quarters.
    int sum;
    if ((fieldRow & 1) == 0)
        sum = field == 0 ? at(j - 1) + 7 * at(j) : 3 * at(j - 1) + 5 * at(j);
    else
        sum = field == 0 ? 5 * at(j) + 3 * at(j + 1) : 7 * at(j) + at(j + 1);
    // The weights add up to 8, so no clipping is needed. For the top field at field row 2, chroma
    // rows of 100 and 108 give (100 + 756 + 4) >> 3 = 107.
    return static_cast<uint8_t>((sum + 4) >> 3);
}

void ToRgb24(const YuvPicture& pic, Fields fields, std::vector<uint8_t>& out) {
    const int w = pic.width;
    const int h = pic.height;
    const size_t rowBytes = static_cast<size_t>(w) * 3;
    out.resize(rowBytes * static_cast<size_t>(h));
    if (w <= 0 || h <= 0) return;
    const int cw = pic.chromaWidth();
    const int ch = pic.chromaHeight();
    std::vector<uint8_t> cb422(static_cast<size_t>(cw)), cr422(static_cast<size_t>(cw));
    for (int y = 0; y < h; ++y) {
        const int field = y & 1;
        if ((fields == Fields::kTop && field != 0) || (fields == Fields::kBottom && field != 1)) continue;
        for (int x = 0; x < cw; ++x) {
            cb422[static_cast<size_t>(x)] = UpsampleChromaRow(pic.cb, pic.cStride, ch, x, field, y >> 1);
            cr422[static_cast<size_t>(x)] = UpsampleChromaRow(pic.cr, pic.cStride, ch, x, field, y >> 1);
        }
        const uint8_t* luma = pic.y + static_cast<ptrdiff_t>(y) * pic.yStride;
        uint8_t* dst = out.data() + static_cast<size_t>(h - 1 - y) * rowBytes;
        for (int x = 0; x < w; ++x) {
            const int i = x >> 1;
            // The last chroma sample has no right neighbour: at width 4, pixel 3 averages sample 1
            // with itself.
            const int n = std::min(i + 1, cw - 1);
            int u = cb422[static_cast<size_t>(i)];
            int v = cr422[static_cast<size_t>(i)];
            if ((x & 1) != 0) {
                u = (u + cb422[static_cast<size_t>(n)] + 1) >> 1;
                v = (v + cr422[static_cast<size_t>(n)] + 1) >> 1;
            }
            const Bgr p = YuvToBgr(luma[x], u, v);
            dst[3 * x] = p.b;
            dst[3 * x + 1] = p.g;
            dst[3 * x + 2] = p.r;
        }
    }
}

std::array<PaletteColour, 256> ScreenPalette() {
    // The inverse colour table row of the default matrix coefficients.
    constexpr int crv = 117504, cbu = 138453, cgu = 13954, cgv = 34903;
    std::array<PaletteColour, 256> p{};
    // A luma level L stands for the middle of its band of 16, luma 16 * L + 8, scaled by 1.164 in
    // 16-bit fixed point. The chroma levels stand for -48, -16, 16 and 48 around neutral.
    for (int i = 16; i < 240; ++i) {
        const int yy = 1220944 * (i >> 4) - 610472;
        const int u = 32 * ((i >> 2) & 3) - 48;
        const int v = 32 * (i & 3) - 48;
        p[static_cast<size_t>(i)] = {Clip((yy + crv * v + 32768) >> 16), Clip((yy - cgu * u - cgv * v + 32768) >> 16),
                                     Clip((yy + cbu * u + 32786) >> 16)};
    }
    return p;
}

int DitherOffset(int x, int y) { return kDither[y & 3][x & 3]; }

// The clamps keep the index within 16 to 239. Luma and chroma of 128 give 117 for offsets 0 to 7
// and 138 for 8 to 15: neutral chroma has no level of its own and comes out as an even mix of -16
// and 16.
uint8_t DitherIndex(int y, int cb, int cr, int offset) {
    const int ly = std::clamp((y + offset - 8) >> 4, 1, 14);
    const int lu = std::clamp(((cb >> 1) + offset - 40) >> 4, 0, 3);
    const int lv = std::clamp(((cr >> 1) + offset - 40) >> 4, 0, 3);
    return static_cast<uint8_t>(16 * ly + 4 * lu + lv);
}

void DitherTo8Bit(const YuvPicture& pic, std::vector<uint8_t>& out) {
    const int w = pic.width;
    const int h = pic.height;
    out.resize(static_cast<size_t>(std::max(w, 0)) * static_cast<size_t>(std::max(h, 0)));
    if (w <= 0 || h <= 0) return;
    const int shown = pic.topFieldFirst ? 0 : 1;
    for (int y = 0; y < h; ++y) {
        const uint8_t* above = nullptr;
        const uint8_t* below = nullptr;
        const uint8_t* own = pic.y + static_cast<ptrdiff_t>(y) * pic.yStride;
        // `above` stays null for lines of the shown field, which is how the pixel loop knows to
        // take the line's own luma. At the top or bottom edge the one neighbour there is stands in
        // for both.
        if ((y & 1) != shown) {
            // A line of the other field: the mean of its neighbours of the shown field.
            above = y > 0 ? own - pic.yStride : nullptr;
            below = y + 1 < h ? own + pic.yStride : nullptr;
            if (above == nullptr) above = below;
            if (below == nullptr) below = above;
            if (above == nullptr) above = below = own;  // a one-line picture
        }
        const uint8_t* cb = pic.cb + static_cast<ptrdiff_t>(y >> 1) * pic.cStride;
        const uint8_t* cr = pic.cr + static_cast<ptrdiff_t>(y >> 1) * pic.cStride;
        uint8_t* dst = out.data() + static_cast<size_t>(y) * static_cast<size_t>(w);
        for (int x = 0; x < w; ++x) {
            const int luma = above == nullptr ? own[x] : (above[x] + below[x] + 1) >> 1;
            dst[x] = DitherIndex(luma, cb[x >> 1], cr[x >> 1], DitherOffset(x, y));
        }
    }
}

}  // namespace velmora::quillcut
