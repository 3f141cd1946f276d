/*
 * Makes a file name from a show's fields, then finds a free path for it. ShowOutputName replaces
 * slashes, so the result adds no directory to FreeTyName's dir.
 */
#include "velmora/net/output_name.h"

#include <sys/stat.h>

#include <cstring>

namespace velmora {

std::string ShowOutputName(const ShowRecord& show, const NamingOptions& naming) {
    std::string name = show.Title;
    if (!show.EpisodeTitle.empty()) name += (naming.useSpaces ? " - " : "-") + show.EpisodeTitle;
    if (naming.useDay) name += "-" + show.Day;
    if (naming.useDate) name += "-" + show.Year;
    if (naming.useStation) name += "-" + show.Station;
    for (char& c : name) {
        auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || std::strchr("/\\:*?\"<>", c) != nullptr) c = '-';
    }
    if (name.size() > kMaxNameBytes) {
        // name[cut] is the first byte dropped. If a character fills bytes 199 to 201, cut steps
        // back to 199 and the whole character goes.
        size_t cut = kMaxNameBytes;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name.resize(cut);
    }
    if (name.empty()) name = "show";
    return name;
}

std::string FreeTyName(const std::string& dir, const std::string& name) {
    struct stat st {};
    std::string path = dir + name + ".ty";
    // lstat also counts a dangling link as taken.
    for (int i = 1; lstat(path.c_str(), &st) == 0; ++i) path = dir + name + "-" + std::to_string(i) + ".ty";
    return path;
}

}  // namespace velmora
