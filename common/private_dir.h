// A directory of this process's own (mode 0700, a fresh name), removed with
// everything in it when the object goes: for the temporary files of outside
// programs, which must never land beside a user's files under a name that
// could be theirs.
#pragma once

#include <filesystem>
#include <string>

namespace velmora {

class PrivateDir {
public:
    // Made in `parent` (the system's temporary directory when empty) under
    // `prefix` followed by six random characters; path() is empty when that failed.
    PrivateDir(const std::filesystem::path& parent, const std::string& prefix);
    ~PrivateDir();
    PrivateDir(const PrivateDir&) = delete;
    PrivateDir& operator=(const PrivateDir&) = delete;

    // An absolute path, or empty.
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace velmora
