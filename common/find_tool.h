// Finding the outside programs a job runs (tessary, spuweave, mpeg2enc,
// dvdauthor, quillcut). Order: the tools folder the user set (when set),
// the directory of the running program, a "tools" folder beside it, then
// the directories of PATH. The first executable regular file wins.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// The directory of the running executable (/proc/self/exe); empty if unknown.
std::filesystem::path ProgramDirectory();

struct FoundTool {
    std::filesystem::path path;  // empty when not found
    std::string error;           // "cannot find NAME" when not found
    explicit operator bool() const { return !path.empty(); }
};

// `name` is a bare program name; a name holding '/' is refused, so a
// setting cannot point the lookup outside the folders above.
FoundTool FindTool(std::string_view name, const std::filesystem::path& toolsDir = {});

}  // namespace velmora
