/*
 * Turns a drawn RGB menu into the bytes of two bitmap files and writes such bytes to disk. Both
 * encoders emit the headers first and then the rows from the last to the first, padding each to
 * the stride. They work purely in memory; WriteBuildFile does the disk work through a temporary
 * neighbour that is renamed at the end.
 */
#include "velmora/dvd/menu_bitmaps.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/bmp_file.h"

namespace velmora {

namespace {

constexpr uint32_t kMenuPpm = 3780;     // 96 dpi
constexpr uint32_t kOverlayPpm = 2835;  // 72 dpi
constexpr uint32_t kOverlayColours = 256;

}  // namespace

std::vector<uint8_t> MenuBitmapBytes(const RgbImage& image) {
    const uint64_t stride = BmpRowStride(image.width, 24);
    std::vector<uint8_t> out;
    out.reserve(kBmpHeadersSize + stride * image.height);
    AppendBmpHeaders(out, image.width, image.height, 24, kMenuPpm, 0, uint32_t(stride * image.height));
    // The test comes before the decrement, so the unsigned counter runs from height - 1 down to 0
    // and a height of 0 skips the loop.
    for (uint32_t y = image.height; y-- > 0;) {
        const size_t start = out.size();
        for (uint32_t x = 0; x < image.width; ++x) {
            const uint8_t* p = image.At(x, y);
            out.push_back(p[2]);
            out.push_back(p[1]);
            out.push_back(p[0]);
        }
        // Bitmap rows fill whole groups of 4 bytes: 3 pixels take 9 bytes and get 3 zero bytes.
        out.resize(start + stride, 0);
    }
    return out;
}

std::vector<uint8_t> OverlayBitmapBytes(const RgbImage& image) {
    const uint64_t stride = BmpRowStride(image.width, 8);
    std::vector<uint8_t> out;
    out.reserve(kBmpHeadersSize + 4 * kOverlayColours + stride * image.height);
    AppendBmpHeaders(out, image.width, image.height, 8, kOverlayPpm, kOverlayColours, uint32_t(stride * image.height));
    for (uint32_t i = 0; i < kOverlayColours; ++i) {
        const uint8_t v = i == 1 ? 255 : 0;
        out.insert(out.end(), {v, v, v, 0});
    }
    for (uint32_t y = image.height; y-- > 0;) {
        const size_t start = out.size();
        for (uint32_t x = 0; x < image.width; ++x) {
            const uint8_t* p = image.At(x, y);
            // One exact test decides, so the grey edges of smoothed text count as text too.
            out.push_back(p[0] == 0 && p[1] == 0 && p[2] == 0 ? 0 : 1);
        }
        out.resize(start + stride, 0);
    }
    return out;
}

bool WriteBuildFile(const std::filesystem::path& file, const std::vector<uint8_t>& bytes, std::string& error) {
    std::filesystem::path temp = file;
    temp += ".part";
    ::unlink(temp.c_str());
    // O_EXCL makes the open fail if the name exists again after the unlink, instead of writing
    // into whatever has it now.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    bool ok = fd >= 0;
    size_t done = 0;
    while (ok && done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A short write just moves `done` on; one that takes nothing ends the loop as a failure
        // instead of spinning.
        ok = n > 0;
        if (ok) done += size_t(n);
    }
    // Saved now because close and unlink may change errno.
    int err = errno;
    if (fd >= 0 && ::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && ::rename(temp.c_str(), file.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        error = "Could not write " + file.string() + ": " + std::strerror(err);
    }
    return ok;
}

}  // namespace velmora
