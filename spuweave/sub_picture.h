// The menu highlight overlay: reading the 8-bit bitmap into a two-colour
// canvas and run-length coding it into a DVD sub-picture unit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace velmora {

constexpr size_t kSubPictureBufferSize = 54244;
constexpr size_t kSubPictureMaxUnit = 53220;  // DVD sub-picture unit limit

// The fixed display area: every line starts at column 0 and runs to 719.
constexpr uint32_t kDisplayWidth = 720;
constexpr uint32_t kDisplayHeight = 480;
constexpr uint32_t kDisplayFirstLine = 2;
constexpr uint32_t kDisplayLastLine = 479;
constexpr uint32_t kDisplayHeightPal = 576;  // a PAL menu: lines 2..575

// Canvas rows top first, one byte per pixel: 0 background, 1 pattern.
struct OverlayCanvas {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;

    const uint8_t* row(uint32_t line) const { return pixels.data() + size_t{line} * width; }
};

enum class BitmapStatus {
    kOk,
    kCannotOpen,   // the file cannot be opened or read
    kNotDib,       // no "BM" or non-zero reserved words
    kNot8Bit,      // biBitCount is not 8
    kTooSmall,     // narrower than 720 or lower than 480 rows (or top-down)
    kTruncated,    // headers or pixel rows run past the end of the file
    kFileTooLarge, // far larger than any overlay; not read into memory
};

// Builds the canvas of `displayHeight` lines (480, or 576 for PAL) from a
// bitmap file held in memory.
BitmapStatus DecodeOverlayBitmap(std::span<const uint8_t> file, OverlayCanvas& canvas,
                                 uint32_t displayHeight = kDisplayHeight);
// Reads the file, then DecodeOverlayBitmap.
BitmapStatus ReadOverlayBitmap(const std::string& path, OverlayCanvas& canvas, uint32_t displayHeight = kDisplayHeight);
// The message of a failed bitmap read (empty for kOk), and whether it goes to
// the error output (true) or the standard output.
const char* BitmapStatusMessage(BitmapStatus status, bool* toStderr);

// Run-length codes of one line (display columns 0..719 of `row`, which must
// hold at least kDisplayWidth pixels), appended at `out` from byte `pos`,
// ending byte aligned. Returns the new position, or 0 when `out` is too small.
size_t EncodeSubPictureLine(const uint8_t* row, std::span<uint8_t> out, size_t pos);

enum class SubPictureStatus {
    kOk,
    kImageTooLarge,  // the coded lines reached kSubPictureMaxUnit
    kUnitTooLarge,   // lines fit, but the control sequence pushed the unit past the limit
};

// Builds the whole unit (header, both fields of lines 2 to the canvas's
// last, control sequence) into
// `buffer` (kSubPictureBufferSize bytes). `unitSize` gets the bytes used.
SubPictureStatus BuildSubPictureUnit(const OverlayCanvas& canvas, std::span<uint8_t> buffer, size_t& unitSize);

}  // namespace velmora
