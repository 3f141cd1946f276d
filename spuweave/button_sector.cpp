/*
 * Parses button rectangles from text and serialises them into one byte table. ParseButtonRect
 * turns a text into a checked rectangle; ButtonSectorData appends a fixed head, then one record
 * per button, to a growing vector, with numbers high byte first. Each record names its neighbours,
 * which Neighbour finds by comparing all rectangles, so the list must be complete before the table
 * is built.
 */
#include "spuweave/button_sector.h"

#include <charconv>
#include <cstdlib>
#include <limits>
#include <string>

namespace velmora {

namespace {

constexpr char kTag[] = "dvdauthor-data";
constexpr uint8_t kVersion = 2;
constexpr uint8_t kTypeSubPicture = 1;
constexpr uint8_t kStream0 = 32;
// YCrCb of the overlay's two colours, black and white.
constexpr uint8_t kPalette[] = {0x01, 2, 0x10, 0x80, 0x80, 0xEB, 0x80, 0x80};
// One group: the pattern shown in colour 1, all but the background opaque,
// the same when highlighted and when selected.
constexpr uint8_t kGroups[] = {0x02, 1, 0x00, 0x10, 0x0F, 0xFF, 0x00, 0x10, 0x0F, 0xFF};

void Be16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

void Be32(std::vector<uint8_t>& out, uint32_t v) {
    Be16(out, v >> 16);
    Be16(out, v & 0xFFFF);
}

// Index 0 gives "b1" and a NUL. Own names and neighbour links both come from here, so a link
// matches the record it points to.
void Name(std::vector<uint8_t>& out, size_t index) {
    std::string name = "b" + std::to_string(index + 1);
    out.insert(out.end(), name.begin(), name.end());
    out.push_back(0);
}

enum class Side { kUp, kDown, kLeft, kRight };

// The nearest button wholly on `side` of button `i`: nearest along the
// direction first, then by the distance of the centres across it.
size_t Neighbour(std::span<const ButtonRect> b, size_t i, Side side) {
    // Starting from `i` makes a button with nothing on that side its own neighbour.
    size_t best = i;
    int64_t bestGap = std::numeric_limits<int64_t>::max(), bestAcross = bestGap;
    const ButtonRect& me = b[i];
    for (size_t j = 0; j < b.size(); ++j) {
        if (j == i) continue;
        const ButtonRect& o = b[j];
        // -1 marks a button not wholly on that side; a real gap is at least 1 because the
        // comparisons are strict.
        int64_t gap = -1, across = 0;
        // Sums of opposite edges are twice the centre, so these distances are doubled; only their
        // order matters.
        const int64_t dx = int64_t(o.left + o.right) - int64_t(me.left + me.right);
        const int64_t dy = int64_t(o.top + o.bottom) - int64_t(me.top + me.bottom);
        switch (side) {
            case Side::kUp:
                if (o.bottom < me.top) gap = me.top - o.bottom, across = std::llabs(dx);
                break;
            case Side::kDown:
                if (o.top > me.bottom) gap = o.top - me.bottom, across = std::llabs(dx);
                break;
            case Side::kLeft:
                if (o.right < me.left) gap = me.left - o.right, across = std::llabs(dy);
                break;
            case Side::kRight:
                if (o.left > me.right) gap = o.left - me.right, across = std::llabs(dy);
                break;
        }
        if (gap < 0) continue;
        // On a full tie the lower index stays. Right of 0,0,99,49, both 120,0,219,49 and
        // 120,60,219,109 have gap 21; the across values 0 and 120 pick the first.
        if (gap < bestGap || (gap == bestGap && across < bestAcross)) {
            best = j;
            bestGap = gap;
            bestAcross = across;
        }
    }
    return best;
}

// Takes one number, and its comma unless `last`, off the front of `text`. Digits must fill the
// whole field: "1,2,3,4,5" fails because the last field is "4,5".
bool Number(std::string_view& text, uint32_t& v, bool last) {
    size_t end = last ? text.size() : text.find(',');
    if (end == std::string_view::npos || end == 0) return false;
    auto [p, ec] = std::from_chars(text.data(), text.data() + end, v);
    if (ec != std::errc() || p != text.data() + end) return false;
    text.remove_prefix(last ? end : end + 1);
    return true;
}

}  // namespace

std::optional<ButtonRect> ParseButtonRect(std::string_view text, uint32_t width, uint32_t height) {
    uint32_t l, t, r, b;
    if (!Number(text, l, false) || !Number(text, t, false) || !Number(text, r, false) || !Number(text, b, true))
        return std::nullopt;
    // Bounding r and b bounds l and t too. The 16-bit casts below rely on a width and height of at
    // most 65536.
    if (l > r || t > b || r >= width || b >= height) return std::nullopt;
    return ButtonRect{uint16_t(l), uint16_t(t), uint16_t(r), uint16_t(b)};
}

std::vector<uint8_t> ButtonSectorData(std::span<const ButtonRect> buttons, uint32_t startPts) {
    std::vector<uint8_t> out(kTag, kTag + sizeof kTag);  // with its NUL
    out.push_back(kVersion);
    out.push_back(kTypeSubPicture);
    out.push_back(kStream0);
    Be32(out, startPts);
    Be32(out, 0xFFFFFFFFu);  // shown until the menu ends
    out.insert(out.end(), std::begin(kPalette), std::end(kPalette));
    out.insert(out.end(), std::begin(kGroups), std::end(kGroups));
    out.push_back(0x03);
    // The count has one byte; RunSpuweave stops at kMaxMenuButtons, well below 256.
    out.push_back(uint8_t(buttons.size()));
    for (size_t i = 0; i < buttons.size(); ++i) {
        const ButtonRect& b = buttons[i];
        Name(out, i);
        Be16(out, 0);  // no automatic action
        Be16(out, 1);  // colour group 1
        Be16(out, b.left);
        Be16(out, b.top);
        Be16(out, b.right);
        Be16(out, b.bottom);
        for (Side s : {Side::kUp, Side::kDown, Side::kLeft, Side::kRight}) Name(out, Neighbour(buttons, i, s));
    }
    out.push_back(0xFF);
    return out;
}

}  // namespace velmora
