/*
 * Builds small bitmaps in memory, moves bytes and text to and from disk, and runs programs as
 * child processes with their output captured. Both bitmap makers have BmpHeaders write the header
 * and palette, then grow the same vector and fill in the pixels. RunProgram sends the child's
 * output into files of a TempDir and reads them back once the child has ended, so that folder has
 * to outlive the wait.
 */
#include "tests/spuweave/test_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>

extern char** environ;

namespace velmora::test {

namespace {

// The caller sizes the vector first: nothing here checks at + 1 against its end.
void PutLe16(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    v[at] = static_cast<uint8_t>(x);
    v[at + 1] = static_cast<uint8_t>(x >> 8);
}

void PutLe32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
}

// Returns headers and palette only. dataBytes goes into the size fields, and the caller appends
// that many pixel bytes at v.size(); with two colours that is 54 + 4 * 2 = 62.
std::vector<uint8_t> BmpHeaders(int32_t width, int32_t height, uint16_t bits, uint32_t colours, size_t dataBytes) {
    const size_t offset = 54 + 4 * size_t{colours};
    std::vector<uint8_t> v(offset, 0);
    v[0] = 'B';
    v[1] = 'M';
    PutLe32(v, 2, static_cast<uint32_t>(offset + dataBytes));
    PutLe32(v, 10, static_cast<uint32_t>(offset));
    PutLe32(v, 14, 40);
    PutLe32(v, 18, static_cast<uint32_t>(width));
    // A negative height keeps its two's complement bits through the cast, which marks the rows as
    // stored top-down.
    PutLe32(v, 22, static_cast<uint32_t>(height));
    PutLe16(v, 26, 1);
    PutLe16(v, 28, bits);
    PutLe32(v, 34, static_cast<uint32_t>(dataBytes));
    PutLe32(v, 46, bits == 8 ? colours : 0);
    // Entry 0 stays black from the zero fill and the others turn white. Entry 1 sets bytes 58 to
    // 60 and leaves the reserved byte 61 at zero.
    for (uint32_t i = 1; i < colours; ++i) {
        v[54 + 4 * i] = v[55 + 4 * i] = v[56 + 4 * i] = 0xFF;
    }
    return v;
}

}  // namespace

TempDir::TempDir() {
    static std::atomic<int> counter{0};
    path_ = fs::temp_directory_path() /
            ("velmora-spu-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    // Process ids get reused, so a folder left by an earlier run could carry this name.
    fs::remove_all(path_);
    fs::create_directories(path_);
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::vector<uint8_t> MakeBmp8(int32_t width, int32_t height, const std::function<uint8_t(int, int)>& pixel,
                              uint32_t colours) {
    // Width 5 gives (5 + 3) / 4 * 4 = 8, the last three bytes staying zero.
    const size_t stride = (static_cast<size_t>(width) + 3) / 4 * 4;
    const size_t rows = static_cast<size_t>(height < 0 ? -height : height);
    std::vector<uint8_t> v = BmpHeaders(width, height, 8, colours, stride * rows);
    const size_t base = v.size();
    v.resize(base + stride * rows, 0);
    for (size_t r = 0; r < rows; ++r) {
        // With height 3 the first stored row is y = 2; with height -3 it is y = 0.
        const int y = height < 0 ? static_cast<int>(r) : static_cast<int>(rows - 1 - r);
        for (int x = 0; x < width; ++x) v[base + r * stride + x] = pixel(x, y);
    }
    return v;
}

std::vector<uint8_t> MakeBmp24(int32_t width, int32_t height, const std::function<uint32_t(int, int)>& pixel) {
    const size_t stride = (static_cast<size_t>(width) * 3 + 3) / 4 * 4;
    const size_t rows = static_cast<size_t>(height < 0 ? -height : height);
    std::vector<uint8_t> v = BmpHeaders(width, height, 24, 0, stride * rows);
    const size_t base = v.size();
    v.resize(base + stride * rows, 0);
    for (size_t r = 0; r < rows; ++r) {
        const int y = height < 0 ? static_cast<int>(r) : static_cast<int>(rows - 1 - r);
        for (int x = 0; x < width; ++x) {
            const uint32_t rgb = pixel(x, y);
            uint8_t* p = &v[base + r * stride + size_t(x) * 3];
            // Low byte first means blue, green, red: 0x112233 is stored as 33 22 11.
            p[0] = static_cast<uint8_t>(rgb);
            p[1] = static_cast<uint8_t>(rgb >> 8);
            p[2] = static_cast<uint8_t>(rgb >> 16);
        }
    }
    return v;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::string ReadText(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

RunResult RunProgram(const std::vector<std::string>& argv, const std::string& stdinPath,
                     const std::vector<std::string>& extraEnv) {
    RunResult result;
    TempDir capture;
    const std::string outPath = capture.file("stdout");
    const std::string errPath = capture.file("stderr");

    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // The extra settings go in front of the inherited ones, so a lookup that takes the first match
    // finds them.
    std::vector<std::string> envStrings(extraEnv);
    for (char** e = environ; *e != nullptr; ++e) envStrings.emplace_back(*e);
    std::vector<char*> env;
    // Pointers are taken only after the last string is in, because growing envStrings would move
    // the strings.
    for (std::string& e : envStrings) env.push_back(e.data());
    env.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, stdinPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    // When the spawn fails there is no child to wait for, and exitCode keeps its -1000.
    if (rc != 0) return result;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return result;
    }
    // A child ended by signal 9 gives 128 + 9 = 137, as a shell reports it.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = ReadText(outPath);
    result.err = ReadText(errPath);
    return result;
}

std::string ProgramPath(const std::string& name) { return std::string(VELMORA_BINARY_DIR) + "/bin/" + name; }

}  // namespace velmora::test
