// The button table a DVD builder (dvdauthor) reads from a menu stream: the
// body of a padding packet that begins "dvdauthor-data", in the layout
// Debian's spumux writes for a two-colour overlay (black background, white
// pattern).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace velmora {

struct ButtonRect {
    uint16_t left = 0, top = 0, right = 0, bottom = 0;  // inclusive menu pixels
    bool operator==(const ButtonRect&) const = default;
};

// A DVD menu highlights at most 36 buttons.
constexpr size_t kMaxMenuButtons = 36;

// "LEFT,TOP,RIGHT,BOTTOM" with left <= right, top <= bottom, inside a
// `width` x `height` picture; nullopt otherwise.
std::optional<ButtonRect> ParseButtonRect(std::string_view text, uint32_t width, uint32_t height);

// The table for sub-picture stream 0 shown from `startPts`: palette, one
// colour group, and the buttons named "b1", "b2", ... with the nearest
// button above, below, left and right of each as its neighbours (itself
// when there is none).
std::vector<uint8_t> ButtonSectorData(std::span<const ButtonRect> buttons, uint32_t startPts);

}  // namespace velmora
