// Drawing the DVD menu off screen with Qt's painter (no window): the menu
// picture, or its highlight overlay (button texts white on black).
#pragma once

#include <string>

#include "velmora/dvd/menu_bitmaps.h"
#include "velmora/dvd/menu_description.h"

namespace velmora {

class MenuPicture;

enum class MenuLayer { kPicture, kOverlay };

constexpr uint32_t kMenuWidth = 720;
constexpr uint32_t kMenuHeightNtsc = 480;
constexpr uint32_t kMenuHeightPal = 576;

// The Liberation face with the metrics of a face that templates name
// ("Courier New" -> "Liberation Mono", "Arial" -> "Liberation Sans",
// "Times New Roman" -> "Liberation Serif"); other names stay.
std::string MenuFontFamily(const std::string& face);

// Starts Qt's GUI library on the offscreen platform when the program has
// not started it (velmora-cli, tests). Call on the main thread.
void EnsureMenuPainter();

// Draws the menu at `height` lines (480 or 576). Every element with a VOB
// is drawn and gets its layout rectangle as its button rectangle.
RgbImage RenderMenu(MenuDescription& menu, const MenuPicture& picture, MenuLayer layer, bool showBoxes,
                    uint32_t height = kMenuHeightNtsc);

}  // namespace velmora
