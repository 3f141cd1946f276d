// The descriptions dvdauthor builds from (its XML form): one title set per
// menu element, and the VMGM menu whose buttons start the titles.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

enum class TvSystem { kNtsc, kPal };

struct TitleFile {
    std::string path;                 // absolute
    std::vector<uint32_t> chapters;   // seconds, starting with 0
};

std::string XmlEscape(std::string_view text);

// dvdauthor runs a file name that ends in "|" as a shell command: such a
// name is refused. Also refused: names with control characters.
bool DvdauthorTakesPath(std::string_view path);

// One title set holding one title: the files in order, each with its
// chapters, then back to the menu.
std::string TitleSetXml(const std::vector<TitleFile>& files, TvSystem tv);
// The VMGM menu over `menuFile`: button i starts title titles[i].
std::string MenuXml(const std::string& menuFile, const std::vector<int>& titles, TvSystem tv);

}  // namespace velmora
