// Helpers of the menu tests: temporary folders, bitmap files, and running
// the real programs with an argument vector.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace velmora::test {

namespace fs = std::filesystem;

// A fresh folder under the system temporary directory, removed at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    fs::path path_;
};

// 8-bit bitmap, rows stored bottom-up and padded to 4 bytes; pixel(x, y)
// gives the palette index with y counted from the top.
std::vector<uint8_t> MakeBmp8(int32_t width, int32_t height, const std::function<uint8_t(int, int)>& pixel,
                              uint32_t colours = 2);
// 24-bit bitmap; pixel(x, y) returns 0xRRGGBB with y counted from the top.
std::vector<uint8_t> MakeBmp24(int32_t width, int32_t height, const std::function<uint32_t(int, int)>& pixel);

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadFile(const std::string& path);
std::string ReadText(const std::string& path);

struct RunResult {
    int exitCode = -1000;  // the low 8 bits as the shell sees them; -1000 when it did not run
    std::string out;
    std::string err;
};

// Runs argv[0] (a path, or a name looked up on PATH) with stdout and stderr
// captured; stdin comes from `stdinPath` (default /dev/null).
RunResult RunProgram(const std::vector<std::string>& argv, const std::string& stdinPath = "/dev/null",
                     const std::vector<std::string>& extraEnv = {});

// The built programs.
std::string ProgramPath(const std::string& name);

}  // namespace velmora::test
