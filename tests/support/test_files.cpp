/*
 * Moves whole files between disk and memory in binary mode, so no byte is translated. Both public
 * writers share one helper that checks the stream and throws.
 */
#include "tests/support/test_files.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace velmora::test {

namespace fs = std::filesystem;

std::vector<uint8_t> ReadFile(const fs::path& path) {
    // A stream that failed to open compares equal to the end iterator at once, which gives the
    // empty result.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

namespace {

void Write(const fs::path& path, const char* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data, static_cast<std::streamsize>(size));
    // Closing flushes what is still buffered, so an error in that last write also shows in the
    // test below.
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

void WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
    Write(path, reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The length is passed along, so zero bytes inside the text are written too.
void WriteText(const fs::path& path, std::string_view text) { Write(path, text.data(), text.size()); }

std::vector<std::string> FilesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file()) names.push_back(e.path().filename().string());
    // directory_iterator promises no order; sorting lets a test compare against a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

fs::path BuiltProgram(std::string_view name) { return fs::path(VELMORA_BINARY_DIR) / "bin" / name; }

}  // namespace velmora::test
