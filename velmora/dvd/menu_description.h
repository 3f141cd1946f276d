// The DVD menu as the template reader, the menu rendering, the build and
// the Make Menu dialog share it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace velmora {

struct MenuRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const MenuRect&) const = default;
};

enum class ChapterMode { kCutPoints = 0, kEveryMinutes = 1, kUserPoints = 2 };

struct MenuElement {
    std::string name;
    int vob = -1;                         // index into MenuDescription::vobs; -1 = "FREE"
    std::vector<std::string> extraVobs;   // played after the main VOB in the same title
    ChapterMode chapterMode = ChapterMode::kCutPoints;
    int chapterMinutes = 10;
    std::string fontFace = "Courier New";
    int fontSize = 20;
    int align = 0;                        // -1 left, 0 centre, 1 right
    MenuRect layout;                      // where the name is drawn
    MenuRect button;                      // set when drawn (the DVD button)
};

constexpr int kMaxMenuElements = 99;

struct MenuDescription {
    std::filesystem::path dvdDir;
    std::vector<std::string> vobs;
    std::string title;
    std::string titleFont = "Courier New";
    std::string titleSizeText = "28";     // as the template or the dialog gives it
    int titleAlign = 0;
    bool underline = false;
    MenuRect titleRect{35, 25, 680, 85};
    std::filesystem::path background;     // the picture's path; empty: none
    std::vector<MenuElement> elements;

    int TitleSize() const;                // the leading number of titleSizeText, else 28
};

// "Menu Element %d" with its 1-based number.
std::string DefaultElementName(int number);

}  // namespace velmora
