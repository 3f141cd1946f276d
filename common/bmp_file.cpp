/*
 * Reads little-endian fields, works out row layout, and builds uncompressed bitmaps in memory.
 * Encoding computes the padded row length first, since both the header sizes and the position of
 * each row depend on it, then appends the headers and copies the rows in behind them. Whole files
 * are loaded through FileStream, with the size checked before memory is taken. The functions share
 * no state; results go back by value or into the caller's vector.
 */
#include "common/bmp_file.h"

#include <algorithm>
#include <new>

#include "common/input_stream.h"

namespace velmora {

std::optional<uint16_t> ReadLe16(std::span<const uint8_t> data, size_t offset) {
    // The offset is compared first because the subtraction is unsigned: an offset past the end
    // would wrap round to a huge remainder and pass the second test.
    if (offset > data.size() || data.size() - offset < 2) return std::nullopt;
    return static_cast<uint16_t>(data[offset] | data[offset + 1] << 8);
}

std::optional<uint32_t> ReadLe32(std::span<const uint8_t> data, size_t offset) {
    if (offset > data.size() || data.size() - offset < 4) return std::nullopt;
    // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would be
    // shifted into the sign bit.
    return static_cast<uint32_t>(data[offset]) | static_cast<uint32_t>(data[offset + 1]) << 8 |
           static_cast<uint32_t>(data[offset + 2]) << 16 | static_cast<uint32_t>(data[offset + 3]) << 24;
}

uint64_t BmpRowStride(uint32_t width, uint32_t bitCount) {
    const uint64_t bits = uint64_t{width} * bitCount;
    // Rounds up to whole 32-bit words: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 is 4
    // words, so 16 bytes.
    return (bits + 31) / 32 * 4;
}

bool BmpRowsFit(uint64_t fileSize, uint64_t offset, uint64_t stride, uint64_t rows) {
    if (offset > fileSize) return false;
    if (rows == 0) return true;
    const uint64_t room = fileSize - offset;
    // Dividing avoids the product stride * rows, which could overflow. Rounding down loses
    // nothing: with 100 bytes left and 3 rows, a stride of 33 fits and 34 does not.
    return stride <= room / rows;
}

namespace {

void PutLe(std::vector<uint8_t>& out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

void AppendBmpHeaders(std::vector<uint8_t>& out, uint32_t width, uint32_t height, uint16_t bitCount,
                      uint32_t pixelsPerMetre, uint32_t colours, uint32_t imageSize) {
    // Palette entries take 4 bytes each, so 256 colours put the pixels at 54 + 1024 = 1078.
    const uint32_t offset = static_cast<uint32_t>(kBmpHeadersSize) + 4 * colours;
    out.push_back('B');
    out.push_back('M');
    PutLe(out, offset + imageSize, 4);
    PutLe(out, 0, 4);  // reserved
    PutLe(out, offset, 4);
    PutLe(out, 40, 4);
    PutLe(out, width, 4);
    PutLe(out, height, 4);
    PutLe(out, 1, 2);  // planes
    PutLe(out, bitCount, 2);
    PutLe(out, 0, 4);  // no compression
    PutLe(out, imageSize, 4);
    PutLe(out, pixelsPerMetre, 4);
    PutLe(out, pixelsPerMetre, 4);
    PutLe(out, colours, 4);  // used
    PutLe(out, colours, 4);  // important
}

std::string PlainFileName(const std::string& name) { return name == "stdin" ? "./stdin" : name; }

FileReadResult ReadWholeFile(const std::string& path, std::vector<uint8_t>& out, uint64_t maxBytes, int* error) {
    FileStream in;
    if (!in.Open(PlainFileName(path), "rb")) {
        if (error != nullptr) *error = in.lastError();
        return FileReadResult::kCannotOpen;
    }
    const int64_t size = in.Size();
    if (size < 0) {
        if (error != nullptr) *error = in.lastError();
        return FileReadResult::kShortRead;
    }
    if (static_cast<uint64_t>(size) > maxBytes) return FileReadResult::kTooLarge;
    try {
        out.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
        return FileReadResult::kTooLarge;
    }
    const int64_t got = in.Read(out.data(), out.size());
    if (got != size) {
        if (error != nullptr) *error = in.lastError();
        return FileReadResult::kShortRead;
    }
    return FileReadResult::kOk;
}

std::vector<uint8_t> EncodeBmp24(uint32_t width, uint32_t height, std::span<const uint8_t> bgr) {
    const uint64_t stride = BmpRowStride(width, 24);
    const uint64_t pixels = stride * height;
    std::vector<uint8_t> out;
    out.reserve(kBmpHeadersSize + pixels);
    AppendBmpHeaders(out, width, height, 24, 3780, 0, static_cast<uint32_t>(pixels));
    // The zero fill supplies the row padding, and also the rows for which the source runs out
    // below.
    out.resize(kBmpHeadersSize + pixels, 0);
    const size_t rowBytes = static_cast<size_t>(width) * 3;
    for (uint32_t row = 0; row < height; ++row) {
        const size_t from = static_cast<size_t>(row) * rowBytes;
        if (from + rowBytes > bgr.size()) break;
        std::copy(bgr.begin() + static_cast<ptrdiff_t>(from), bgr.begin() + static_cast<ptrdiff_t>(from + rowBytes),
                  out.begin() + static_cast<ptrdiff_t>(kBmpHeadersSize + row * stride));
    }
    return out;
}

}  // namespace velmora
