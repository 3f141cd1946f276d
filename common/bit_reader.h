// MSB-first bit reader over one bounded buffer. Each decoder makes its own
// reader, so nothing is shared between calls or threads. Reading past the
// end yields zero bits and sets the overrun flag instead of touching memory
// outside the buffer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmora {

class BitReader {
public:
    BitReader(const uint8_t* buf, size_t len, size_t bytePos = 0, int bitPos = 0)
        : buf_(buf), len_(buf != nullptr ? len : 0) {
        Seek(bytePos, bitPos);
    }

    // Reads n bits (1..32), most significant first. n <= 0 yields 0; n > 32
    // is taken as 32. Bits beyond the buffer read as 0 and set overrun().
    uint32_t ReadBits(int n) {
        if (n <= 0) return 0;
        if (n > 32) n = 32;
        uint64_t value = 0;
        int left = n;
        while (left > 0) {
            size_t byte = pos_ >> 3;
            int bit = static_cast<int>(pos_ & 7);
            int take = 8 - bit;
            if (take > left) take = left;
            uint32_t bits = 0;
            if (byte < len_) {
                bits = (static_cast<uint32_t>(buf_[byte]) >> (8 - bit - take)) & ((1u << take) - 1u);
            } else {
                overrun_ = true;
            }
            value = (value << take) | bits;
            pos_ += static_cast<size_t>(take);
            left -= take;
        }
        return static_cast<uint32_t>(value);
    }

    // Skips n bits (n <= 0 does nothing); skipping past the end sets overrun().
    void Skip(int n) {
        if (n <= 0) return;
        pos_ += static_cast<size_t>(n);
        if (pos_ > len_ * 8) overrun_ = true;
    }

    // Moves the cursor; a position beyond the end is clamped and sets overrun().
    void Seek(size_t bytePos, int bitPos = 0) {
        if (bitPos < 0 || bitPos > 7) bitPos = 0;
        if (bytePos > len_ || (bytePos == len_ && bitPos != 0)) {
            pos_ = len_ * 8;
            overrun_ = true;
            return;
        }
        pos_ = bytePos * 8 + static_cast<size_t>(bitPos);
    }

    size_t bytePos() const { return pos_ >> 3; }
    int bitPos() const { return static_cast<int>(pos_ & 7); }
    // True once any read or skip went beyond the buffer.
    bool overrun() const { return overrun_; }

private:
    const uint8_t* buf_;
    size_t len_;
    size_t pos_ = 0;  // in bits
    bool overrun_ = false;
};

}  // namespace velmora
