// Windows bitmap files held in memory: bounded field reads and row layout.
// The format checks (bit depth, size) belong to each reader, since each
// reports its own messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velmora {

constexpr uint16_t kBmpMagic = 0x4D42;  // "BM"
constexpr size_t kBmpHeadersSize = 54;  // 14-byte file header + 40-byte info header

// Field offsets of the file and info headers.
constexpr size_t kBmpOffReserved1 = 6;
constexpr size_t kBmpOffReserved2 = 8;
constexpr size_t kBmpOffPixels = 10;
constexpr size_t kBmpOffWidth = 18;
constexpr size_t kBmpOffHeight = 22;
constexpr size_t kBmpOffBitCount = 28;
constexpr size_t kBmpOffClrUsed = 46;

// Little-endian reads; nullopt when the field lies past the end of `data`.
std::optional<uint16_t> ReadLe16(std::span<const uint8_t> data, size_t offset);
std::optional<uint32_t> ReadLe32(std::span<const uint8_t> data, size_t offset);

// Bytes of one stored row: rows are padded to a multiple of 4 bytes.
uint64_t BmpRowStride(uint32_t width, uint32_t bitCount);

// True when `rows` rows of `stride` bytes starting at `offset` lie inside a
// file of `fileSize` bytes (computed without overflow).
bool BmpRowsFit(uint64_t fileSize, uint64_t offset, uint64_t stride, uint64_t rows);

// The 14-byte file header and 40-byte info header of an uncompressed
// bottom-up bitmap, appended to `out`: the pixels follow `colours` palette
// entries, `imageSize` bytes of them.
void AppendBmpHeaders(std::vector<uint8_t>& out, uint32_t width, uint32_t height, uint16_t bitCount,
                      uint32_t pixelsPerMetre, uint32_t colours, uint32_t imageSize);

// A bottom-up 24-bit bitmap file of `bgr` (blue, green, red; width * 3
// bytes a row, bottom row first): 54 header bytes, 3780 pixels per metre,
// rows padded to 4 bytes as readers expect.
std::vector<uint8_t> EncodeBmp24(uint32_t width, uint32_t height, std::span<const uint8_t> bgr);

enum class FileReadResult { kOk, kCannotOpen, kShortRead, kTooLarge };

// The name under which FileStream opens the file called `name`: FileStream
// reads "stdin" as standard input, so a file of that name becomes "./stdin".
// For paths the user gives as files (bitmaps, outputs).
std::string PlainFileName(const std::string& name);

// Reads a whole regular file (up to `maxBytes`) into `out`; `error` gets the
// errno of a failed open or read. The name is always a file (PlainFileName).
FileReadResult ReadWholeFile(const std::string& path, std::vector<uint8_t>& out, uint64_t maxBytes,
                             int* error = nullptr);

}  // namespace velmora
