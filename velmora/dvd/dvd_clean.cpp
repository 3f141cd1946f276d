/*
 * Clears a DVD folder for a new build. CleanDvdDir first unlinks the files whose names
 * IsDvdBuildFile knows, leaving the user's other files alone, then has Empty delete everything
 * below VIDEO_TS. Empty works depth first on open directory descriptors and stops at the first
 * failure, whose code travels up unchanged.
 */
#include "velmora/dvd/dvd_clean.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <string>

namespace velmora {

namespace {

namespace fs = std::filesystem;

// The fixed names a build writes; a new one must be added here, or erasing leaves it behind.
constexpr const char* kBuildFiles[] = {"make.sh", "menu.bmp", "menu.m2v", "menu.mpg", "menu.yuv", "overlay.bmp",
                                       "vmgm.xml"};

// Empties the folder open as `dirFd` (its path `shown` for messages);
// entries are opened relative to it, so a link swapped in cannot lead out.
int Empty(int dirFd, const std::string& shown, const MessageSink& message) {
    // On success the stream owns dirFd and closedir closes it, so callers must not close it
    // themselves; only a failed fdopendir leaves that to us.
    DIR* dir = ::fdopendir(dirFd);
    if (dir == nullptr) {
        ::close(dirFd);
        std::printf("ERROR: Failed to open dir '%s'\n", shown.c_str());
        return -1;
    }
    int result = 0;
    while (result == 0) {
        errno = 0;
        dirent* e = ::readdir(dir);
        if (e == nullptr) break;
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = shown + "/" + name;
        struct stat st {};
        // Without following links, a link to a folder is not seen as a folder and is unlinked
        // itself in the branch below.
        if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
            int sub = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) {
                std::printf("ERROR: Failed to open dir '%s'\n", path.c_str());
                result = -1;
                break;
            }
            result = Empty(sub, path, message);
            // A folder can only be removed once it is empty, hence after the recursion.
            if (result == 0 && ::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) != 0) {
                message(Formatted("Failed to remove dir: '%s'... exiting...\n", path.c_str()));
                result = -2;
            }
        } else if (::unlinkat(dirFd, name.c_str(), 0) != 0) {
            message(Formatted("Failed to remove FILE: '%s'... exiting...\n", path.c_str()));
            result = -3;
        }
    }
    ::closedir(dir);
    return result;
}

}  // namespace

bool IsDvdBuildFile(const std::string& name) {
    for (const char* f : kBuildFiles)
        if (name == f) return true;
    // vts1.xml, vts2.xml, ...: the title sets' descriptions
    if (name.size() < 8 || name.compare(0, 3, "vts") != 0 || name.compare(name.size() - 4, 4, ".xml") != 0) return false;
    // Checks the characters between "vts" and ".xml": positions 3 and 4 in "vts12.xml". The length
    // test above guarantees at least one.
    for (size_t i = 3; i + 4 < name.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) return false;
    return true;
}

int CleanDvdDir(const fs::path& folder, const MessageSink& message) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        // Only plain files (or links, which are removed themselves) of the build.
        if (IsDvdBuildFile(name) && !entry.is_directory(ec)) ::unlink(entry.path().c_str());
    }
    const fs::path videoTs = folder / "VIDEO_TS";
    // A VIDEO_TS that is itself a link fails to open here and ends with -1, so its target keeps
    // its files.
    int fd = ::open(videoTs.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        std::printf("ERROR: Failed to open dir '%s'\n", videoTs.c_str());
        return -1;
    }
    return Empty(fd, videoTs.string(), message);
}

}  // namespace velmora
