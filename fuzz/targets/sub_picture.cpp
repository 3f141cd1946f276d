// The sub-picture coder over any two-colour overlay. The input describes
// the canvas as runs (two bytes each: 10 bits of length - 1, the top bit
// the colour), laid row after row and repeated until the canvas is full.
// Every unit is decoded again and compared with the canvas, and the size
// limits are checked against the code lengths worked out on their own.
#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzz/targets/rig.h"
#include "fuzz/targets/sub_picture_check.h"
#include "fuzz/targets/targets.h"

namespace velmora::fuzz {

namespace {

uint32_t Be16(const uint8_t* p) { return uint32_t{p[0]} << 8 | p[1]; }

class NibbleReader {
public:
    NibbleReader(const uint8_t* data, size_t size, size_t pos) : data_(data), size_(size), nibble_(pos * 2) {}
    uint32_t Get() {
        size_t byte = nibble_ / 2;
        FUZZ_CHECK(byte < size_);
        uint32_t v = nibble_ % 2 == 0 ? data_[byte] >> 4 : data_[byte] & 0x0F;
        ++nibble_;
        return v;
    }
    void Align() { nibble_ += nibble_ % 2; }
    size_t bytePos() const { return nibble_ / 2; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t nibble_;
};

// Decodes one line at `pos` and compares it with the canvas row: columns
// 0..718 as they are, column 719 in the colour of the last run.
size_t DecodeLine(const uint8_t* unit, size_t size, size_t pos, const uint8_t* row) {
    NibbleReader r(unit, size, pos);
    uint8_t line[kDisplayWidth];
    uint32_t x = 0;
    for (;;) {
        // The leading zero nibbles tell the form: 4, 8, 12 or 16 bits.
        uint32_t v = r.Get();
        if (v < 0x4) {
            v = v << 4 | r.Get();
            if (v < 0x10) {
                v = v << 4 | r.Get();
                if (v < 0x40) v = v << 4 | r.Get();
            }
        }
        const uint32_t n = v >> 2, c = v & 3;
        FUZZ_CHECK(c <= 1);
        if (n == 0) {
            FUZZ_CHECK(x < kDisplayWidth);
            std::memset(line + x, static_cast<int>(c), kDisplayWidth - x);
            break;
        }
        FUZZ_CHECK(x + n < kDisplayWidth);  // an end-of-line code always follows
        std::memset(line + x, static_cast<int>(c), n);
        x += n;
    }
    FUZZ_CHECK(std::memcmp(line, row, kDisplayWidth - 1) == 0);
    FUZZ_CHECK(line[kDisplayWidth - 1] == row[kDisplayWidth - 2]);
    r.Align();
    return r.bytePos();
}

// Bytes of one coded line, from the code table.
size_t LineBytes(const uint8_t* row) {
    size_t nibbles = 0;
    uint32_t x = 0;
    while (x < kDisplayWidth - 1) {
        uint32_t end = x + 1;
        while (end < kDisplayWidth - 1 && row[end] == row[x]) ++end;
        if (end == kDisplayWidth - 1) {
            nibbles += 4;
            break;
        }
        uint32_t n = end - x;
        nibbles += 4 * ((n - 1) / 255);
        n = (n - 1) % 255 + 1;
        nibbles += n < 4 ? 1 : n < 16 ? 2 : n < 64 ? 3 : 4;
        x = end;
    }
    return (nibbles + 1) / 2;
}

}  // namespace

void CheckSubPictureUnit(const OverlayCanvas& canvas) {
    std::vector<uint8_t> buffer(kSubPictureBufferSize);
    size_t unitSize = 0;
    SubPictureStatus status = BuildSubPictureUnit(canvas, buffer, unitSize);

    size_t pos = 4;
    bool tooLarge = false;
    for (uint32_t first : {kDisplayFirstLine, kDisplayFirstLine + 1}) {
        for (uint32_t line = first; line <= kDisplayLastLine && !tooLarge; line += 2) {
            pos += LineBytes(canvas.row(line));
            tooLarge = pos >= kSubPictureMaxUnit;
        }
    }
    if (tooLarge) {
        FUZZ_CHECK(status == SubPictureStatus::kImageTooLarge);
        return;
    }
    if (pos + 25 > kSubPictureMaxUnit) {
        FUZZ_CHECK(status == SubPictureStatus::kUnitTooLarge);
        return;
    }
    FUZZ_CHECK(status == SubPictureStatus::kOk);
    FUZZ_CHECK(unitSize == pos + 25);
    const uint8_t* u = buffer.data();
    FUZZ_CHECK(Be16(u) == unitSize);
    const size_t control = Be16(u + 2);
    FUZZ_CHECK(control == pos);
    const uint8_t* q = u + control;
    static constexpr uint8_t kFixed[] = {0x00, 0x03, 0xFF, 0xFF, 0x04, 0xFF, 0xF0, 0x05, 0x00, 0x02,
                                         0xCF, 0x00, 0x21, 0xDF, 0x06};
    FUZZ_CHECK(Be16(q) == 0 && Be16(q + 2) == control);
    for (size_t i = 0; i < sizeof kFixed; ++i) FUZZ_CHECK(q[4 + i] == kFixed[i]);
    FUZZ_CHECK(Be16(q + 19) == 4);
    FUZZ_CHECK(q[23] == 0xFF && q[24] == 0xFF);

    size_t at = 4;
    for (uint32_t line = kDisplayFirstLine; line <= kDisplayLastLine; line += 2)
        at = DecodeLine(u, control, at, canvas.row(line));
    FUZZ_CHECK(at == Be16(q + 21));
    for (uint32_t line = kDisplayFirstLine + 1; line <= kDisplayLastLine; line += 2)
        at = DecodeLine(u, control, at, canvas.row(line));
    FUZZ_CHECK(at == control);
}

int FuzzSubPicture(const uint8_t* data, size_t size) {
    OverlayCanvas canvas;
    canvas.width = kDisplayWidth;
    canvas.height = kDisplayHeight;
    canvas.pixels.assign(size_t{kDisplayWidth} * kDisplayHeight, 0);
    if (size >= 2) {
        size_t filled = 0;
        for (size_t i = 0; filled < canvas.pixels.size(); i = (i + 2) % (size - size % 2)) {
            uint32_t len = ((uint32_t{data[i]} | uint32_t{data[i + 1]} << 8) & 0x3FF) + 1;
            uint8_t colour = data[i + 1] >> 7;
            size_t n = std::min<size_t>(len, canvas.pixels.size() - filled);
            std::memset(canvas.pixels.data() + filled, colour, n);
            filled += n;
        }
    }
    CheckSubPictureUnit(canvas);
    return 0;
}

}  // namespace velmora::fuzz
