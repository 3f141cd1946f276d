// Helpers of the velmora-cli tests: a scratch directory per test and a way
// to run the real executable and collect what it printed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace velmora::clitest {

namespace fs = std::filesystem;

// A fresh directory, removed with everything in it when the object goes.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

struct CliResult {
    int status = -1;  // exit status, or -1 when it did not exit normally
    std::string out;
    std::string err;
};

fs::path CliPath();

// Runs velmora-cli with `args` in directory `cwd` (stdin empty).
CliResult RunCli(const std::vector<std::string>& args, const fs::path& cwd = fs::current_path());

// Runs any program; its standard output and error are returned.
CliResult RunProgram(const std::vector<std::string>& argv, const fs::path& cwd = fs::current_path());

std::vector<uint8_t> ReadFile(const fs::path& path);
void WriteFile(const fs::path& path, const std::vector<uint8_t>& data);
void WriteText(const fs::path& path, const std::string& text);

// Names of the regular files in `dir`, sorted.
std::vector<std::string> FilesIn(const fs::path& dir);

// Number of non-overlapping occurrences of `needle` in `text`.
size_t CountOf(const std::string& text, const std::string& needle);

// "ffmpeg -v error -i FILE -f null -": what it printed (empty = decodes cleanly).
std::string DecodeErrors(const fs::path& file, const std::string& format = "");

}  // namespace velmora::clitest
