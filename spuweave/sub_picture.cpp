#include "spuweave/sub_picture.h"

#include <algorithm>

#include "common/bmp_file.h"

namespace velmora {

namespace {

// Bitmaps above this are not overlays; refusing them keeps memory bounded.
constexpr uint64_t kMaxBitmapFile = uint64_t{256} << 20;

// Writes 4-bit codes most significant first into a bounded byte buffer.
class NibbleWriter {
public:
    NibbleWriter(std::span<uint8_t> out, size_t pos) : out_(out), nibble_(pos * 2) {}

    // Puts the low `count` nibbles of `value`, highest first.
    bool Put(uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            const size_t byte = nibble_ / 2;
            if (byte >= out_.size()) return false;
            const uint8_t n = static_cast<uint8_t>((value >> (4 * i)) & 0x0F);
            if (nibble_ % 2 == 0) {
                out_[byte] = static_cast<uint8_t>(n << 4);
            } else {
                out_[byte] = static_cast<uint8_t>(out_[byte] | n);
            }
            ++nibble_;
        }
        return true;
    }

    // Completes a half-written byte with a zero nibble.
    bool Align() { return nibble_ % 2 == 0 || Put(0, 1); }
    size_t bytePos() const { return (nibble_ + 1) / 2; }

private:
    std::span<uint8_t> out_;
    size_t nibble_;
};

// Code of a run of 1..255 pixels of colour `c`, in the shortest form.
bool PutRun(NibbleWriter& w, uint32_t n, uint8_t c) {
    const uint32_t code = (n << 2) | c;
    if (n < 4) return w.Put(code, 1);
    if (n < 16) return w.Put(code, 2);
    if (n < 64) return w.Put(code, 3);
    return w.Put(code, 4);
}

void PutBe16(uint8_t* p, size_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

}  // namespace

BitmapStatus DecodeOverlayBitmap(std::span<const uint8_t> file, OverlayCanvas& canvas, uint32_t displayHeight) {
    const auto magic = ReadLe16(file, 0);
    const auto reserved1 = ReadLe16(file, kBmpOffReserved1);
    const auto reserved2 = ReadLe16(file, kBmpOffReserved2);
    // The signature is judged on whatever of it the file holds: a short file
    // of some other kind is not a bitmap, rather than a cut-off one.
    if ((magic && *magic != kBmpMagic) || (reserved1 && *reserved1 != 0) || (reserved2 && *reserved2 != 0))
        return BitmapStatus::kNotDib;
    if (!magic || !reserved2) return BitmapStatus::kTruncated;
    const auto bitCount = ReadLe16(file, kBmpOffBitCount);
    if (!bitCount) return BitmapStatus::kTruncated;
    if (*bitCount != 8) return BitmapStatus::kNot8Bit;
    const auto width = ReadLe32(file, kBmpOffWidth);
    const auto height = ReadLe32(file, kBmpOffHeight);
    const auto clrUsed = ReadLe32(file, kBmpOffClrUsed);
    if (!width || !height || !clrUsed) return BitmapStatus::kTruncated;
    const int32_t w = static_cast<int32_t>(*width);
    const int32_t h = static_cast<int32_t>(*height);
    // The fixed display area needs 720 x 480 pixels (576 lines for PAL); a
    // negative height (top-down rows) is not the bottom-up layout read here.
    if (w < static_cast<int32_t>(kDisplayWidth) || h < static_cast<int32_t>(displayHeight))
        return BitmapStatus::kTooSmall;

    const uint64_t colours = *clrUsed != 0 ? *clrUsed : 256;
    const uint64_t pixelOffset = kBmpHeadersSize + 4 * colours;
    const uint64_t stride = BmpRowStride(static_cast<uint32_t>(w), 8);
    if (!BmpRowsFit(file.size(), pixelOffset, stride, static_cast<uint64_t>(h))) return BitmapStatus::kTruncated;

    // Only the top-left 720 x 480 (576) pixels are ever shown, so only they are kept.
    canvas.width = kDisplayWidth;
    canvas.height = displayHeight;
    canvas.pixels.assign(size_t{kDisplayWidth} * displayHeight, 0);
    for (uint32_t line = 0; line < displayHeight; ++line) {
        // Rows are stored bottom-up: canvas line 0 is the file's last row.
        const uint64_t stored = static_cast<uint64_t>(h) - 1 - line;
        const uint8_t* src = file.data() + pixelOffset + stored * stride;
        uint8_t* dst = canvas.pixels.data() + size_t{line} * kDisplayWidth;
        for (uint32_t x = 0; x < kDisplayWidth; ++x) dst[x] = src[x] != 0 ? 1 : 0;
    }
    return BitmapStatus::kOk;
}

BitmapStatus ReadOverlayBitmap(const std::string& path, OverlayCanvas& canvas, uint32_t displayHeight) {
    std::vector<uint8_t> file;
    switch (ReadWholeFile(path, file, kMaxBitmapFile)) {
        case FileReadResult::kOk:
            return DecodeOverlayBitmap(file, canvas, displayHeight);
        case FileReadResult::kTooLarge:
            return BitmapStatus::kFileTooLarge;
        case FileReadResult::kCannotOpen:
        case FileReadResult::kShortRead:
            break;
    }
    return BitmapStatus::kCannotOpen;
}

const char* BitmapStatusMessage(BitmapStatus status, bool* toStderr) {
    *toStderr = true;
    switch (status) {
        case BitmapStatus::kOk:
            return "";
        case BitmapStatus::kCannotOpen:
            *toStderr = false;
            return "Failed to open the file!\n";
        case BitmapStatus::kNotDib:
            return "ERROR: It is not a DIB bitmap file!\n";
        case BitmapStatus::kNot8Bit:
            return "ERROR: Only 8bit BMPs are supported!\n";
        case BitmapStatus::kTooSmall:
            return "ERROR: The bitmap must be at least 720x480 pixels, stored bottom-up!\n";
        case BitmapStatus::kTruncated:
            return "ERROR: The bitmap file ends before its header or pixel rows do!\n";
        case BitmapStatus::kFileTooLarge:
            return "ERROR: The bitmap file is too large for a menu overlay!\n";
    }
    return "";
}

size_t EncodeSubPictureLine(const uint8_t* row, std::span<uint8_t> out, size_t pos) {
    NibbleWriter w(out, pos);
    // Columns 0..718 are cut into runs; the last run goes out as the
    // end-of-line code, which also covers column 719.
    constexpr uint32_t kLastWalked = kDisplayWidth - 1;
    uint32_t x = 0;
    while (true) {
        const uint8_t c = row[x];
        uint32_t end = x + 1;
        while (end < kLastWalked && row[end] == c) ++end;
        if (end >= kLastWalked) {
            if (!w.Put(c, 4)) return 0;
            break;
        }
        uint32_t n = end - x;
        for (uint32_t i = 0; i < (n - 1) / 255; ++i) {
            if (!w.Put(0x03FCu | c, 4)) return 0;
        }
        n = (n - 1) % 255 + 1;
        if (!PutRun(w, n, c)) return 0;
        x = end;
    }
    if (!w.Align()) return 0;
    return w.bytePos();
}

SubPictureStatus BuildSubPictureUnit(const OverlayCanvas& canvas, std::span<uint8_t> buffer, size_t& unitSize) {
    unitSize = 0;
    if (buffer.size() < kSubPictureMaxUnit) return SubPictureStatus::kImageTooLarge;
    // A PAL canvas shows 576 lines, any other the NTSC 480.
    const uint32_t last = canvas.height >= kDisplayHeightPal ? kDisplayHeightPal - 1 : kDisplayLastLine;
    size_t pos = 4;
    size_t bottomField = 0;
    for (uint32_t first : {kDisplayFirstLine, kDisplayFirstLine + 1}) {
        if (first == kDisplayFirstLine + 1) bottomField = pos;
        for (uint32_t line = first; line <= last; line += 2) {
            const size_t next = EncodeSubPictureLine(canvas.row(line), buffer, pos);
            if (next == 0 || next >= kSubPictureMaxUnit) return SubPictureStatus::kImageTooLarge;
            pos = next;
        }
    }

    static constexpr size_t kControlSize = 25;
    if (pos + kControlSize > kSubPictureMaxUnit) {
        unitSize = pos + kControlSize;
        return SubPictureStatus::kUnitTooLarge;
    }
    const size_t control = pos;
    uint8_t* p = buffer.data();
    PutBe16(p + 2, control);
    uint8_t* q = p + control;
    PutBe16(q, 0);  // delay: execute at once
    PutBe16(q + 2, control);  // next sequence: itself, so this is the last
    q[4] = 0x00;  // forced start of display
    q[5] = 0x03;  // colours: palette entry 15 for all four
    q[6] = 0xFF;
    q[7] = 0xFF;
    q[8] = 0x04;  // contrast: pattern and emphasis opaque, background clear
    q[9] = 0xFF;
    q[10] = 0xF0;
    // Display area: columns 0..719, lines 2..479 (575), as four 12-bit values.
    const uint32_t x1 = 0, x2 = kDisplayWidth - 1, y1 = kDisplayFirstLine, y2 = last;
    q[11] = 0x05;
    q[12] = static_cast<uint8_t>(x1 >> 4);
    q[13] = static_cast<uint8_t>(((x1 & 0x0F) << 4) | (x2 >> 8));
    q[14] = static_cast<uint8_t>(x2);
    q[15] = static_cast<uint8_t>(y1 >> 4);
    q[16] = static_cast<uint8_t>(((y1 & 0x0F) << 4) | (y2 >> 8));
    q[17] = static_cast<uint8_t>(y2);
    q[18] = 0x06;  // field offsets
    PutBe16(q + 19, 4);
    PutBe16(q + 21, bottomField);
    q[23] = 0xFF;  // end of commands
    q[24] = 0xFF;
    pos += kControlSize;
    PutBe16(p, pos);
    unitSize = pos;
    return SubPictureStatus::kOk;
}

}  // namespace velmora
