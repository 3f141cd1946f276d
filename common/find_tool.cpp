/*
 * Resolves a bare program name to the path of an executable file. FindTool gathers candidate
 * directories in order of preference, tries the name in each and stops at the first hit. The file
 * system queries report through error codes instead of throwing, so an unreadable directory just
 * counts as a miss.
 */
#include "common/find_tool.h"

#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <vector>

namespace velmora {
namespace fs = std::filesystem;

fs::path ProgramDirectory() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return exe.parent_path();
}

namespace {

bool IsProgram(const fs::path& p) {
    std::error_code ec;
    // access with X_OK also succeeds on searchable directories, hence the regular-file test.
    return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

}  // namespace

FoundTool FindTool(std::string_view name, const fs::path& toolsDir) {
    FoundTool found;
    // Set up front, so a refused name and a fruitless search return the same message; only a hit
    // clears it.
    found.error = "cannot find " + std::string(name);
    if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..") return found;
    std::vector<fs::path> dirs;
    if (!toolsDir.empty()) dirs.push_back(toolsDir);
    fs::path own = ProgramDirectory();
    if (!own.empty()) {
        dirs.push_back(own);
        dirs.push_back(own / "tools");
    }
    if (const char* path = std::getenv("PATH")) {
        std::string_view rest = path;
        while (true) {
            size_t colon = rest.find(':');
            // With no colon left, substr takes the whole remainder, so the last entry is still
            // added before the loop ends.
            std::string_view dir = rest.substr(0, colon);
            // An empty entry means the current directory; a tool is never taken from there.
            if (!dir.empty()) dirs.emplace_back(std::string(dir));
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    for (const fs::path& dir : dirs) {
        fs::path candidate = dir / std::string(name);
        if (IsProgram(candidate)) {
            found.path = candidate;
            found.error.clear();
            return found;
        }
    }
    return found;
}

}  // namespace velmora
