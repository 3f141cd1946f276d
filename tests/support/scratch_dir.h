// A fresh directory per test (or per suite), removed with everything in it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace velmora::test {

class ScratchDir {
public:
    // Made under the system's temporary directory as PREFIX-XXXXXX; throws when it cannot be made.
    explicit ScratchDir(std::string_view prefix = "velmora-test");
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }
    // The same as a string, for interfaces that take one.
    std::string File(std::string_view name) const { return (path_ / name).string(); }
    // Writes `bytes` as the file `name` in here and gives its path.
    std::string Write(std::string_view name, std::string_view bytes) const;

private:
    std::filesystem::path path_;
};

}  // namespace velmora::test
