// Texts the main window computes from its settings and the file system,
// kept free of Qt so they are tested on their own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// The window's logs keep at most this many characters: before text is
// added, the characters from position 1 (the first one stays) are removed
// in pieces of kLogTrimCount until the text fits.
inline constexpr size_t kLogLimit = 21000;
inline constexpr size_t kLogTrimCount = 5000;
// Appends `text` to `log` by that rule. True when characters were removed
// (a view then shows the log anew instead of adding at its end).
bool BoundedAppend(std::string& log, std::string_view text);

// "Free Space: N Meg" up to 1,000 MiB, else "Free Space: N Gig", for the
// file system holding `dir`; nothing when it cannot be asked.
std::optional<std::string> FreeSpaceText(const std::string& dir);
std::string FreeSpaceText(uint64_t freeBytes);

// The Naming menu's preview of an output name.
std::string NamePreviewText(bool useSpace, bool useDay, bool useDate, bool useStation);

// `  -> "TEXT"`, as the menu items under a setting show it.
std::string ArrowItemText(std::string_view value);

// The size read-out of the DVD file picker for files totalling `bytes`:
// "%6.2lf Gig (%6.2lf%% DVD - OK)" or "... - BAD!!!!!)" from 4,500 MiB on.
std::string DvdSizeText(uint64_t bytes);

// Directory picker paths: "" (the list of roots) or a directory ending in "/".
// ".." from "/" goes to the roots; from any other path to its parent.
std::string ParentPath(const std::string& path);
// The roots a picker lists when its path is empty: "/" and the home directory.
std::vector<std::string> PickerRoots();
// The directory names (without "." and "..") and the names of the regular
// files ending (in any case) in one of `extensions`, each sorted; empty
// lists when `dir` cannot be read.
struct DirListing {
    std::vector<std::string> dirs;
    std::vector<std::string> files;
    bool readable = false;
};
DirListing ListDirectory(const std::string& dir, const std::vector<std::string>& extensions);
bool HasExtension(std::string_view name, const std::vector<std::string>& extensions);

// The user's home directory, ending in "/".
std::string HomeDirectory();

}  // namespace velmora
