// Hand-made MPEG-2 video headers for tests that need exact pictures:
// sequence, GOP and picture headers, the picture coding extension and
// filler slice data without start codes in it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace velmora::estest {

using Bytes = std::vector<uint8_t>;

class BitWriter {
public:
    void Put(uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            if (fill_ == 0) out_.push_back(0);
            if ((value >> i) & 1u) out_.back() |= static_cast<uint8_t>(0x80u >> fill_);
            fill_ = (fill_ + 1) & 7;
        }
    }
    Bytes Take() {  // zero bits up to the byte end
        fill_ = 0;
        return std::move(out_);
    }

private:
    Bytes out_;
    int fill_ = 0;
};

inline Bytes StartCode(uint8_t code) { return {0x00, 0x00, 0x01, code}; }

inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// rateCode 3 = 25 Hz, 4 = 29.97 Hz.
inline Bytes SequenceHeader(uint32_t width, uint32_t height, uint32_t rateCode = 4) {
    BitWriter w;
    w.Put(0x000001B3, 32);
    w.Put(width, 12);
    w.Put(height, 12);
    w.Put(2, 4);  // 4:3
    w.Put(rateCode, 4);
    w.Put(20000, 18);  // bit rate / 400
    w.Put(1, 1);
    w.Put(112, 10);  // vbv buffer size
    w.Put(0, 1);
    w.Put(0, 1);  // no intra matrix
    w.Put(0, 1);  // no non-intra matrix
    return w.Take();
}

inline Bytes GopHeader() {
    BitWriter w;
    w.Put(0x000001B8, 32);
    w.Put(0, 1);   // drop frame
    w.Put(0, 5);   // hours
    w.Put(0, 6);   // minutes
    w.Put(1, 1);   // marker
    w.Put(0, 6);   // seconds
    w.Put(0, 6);   // pictures
    w.Put(0, 1);   // closed
    w.Put(0, 1);   // broken link
    w.Put(0, 5);
    return w.Take();
}

// type 1 I, 2 P, 3 B.
inline Bytes PictureHeader(int type, uint32_t temporalRef = 0) {
    BitWriter w;
    w.Put(0x00000100, 32);
    w.Put(temporalRef, 10);
    w.Put(static_cast<uint32_t>(type), 3);
    w.Put(0xFFFF, 16);  // vbv delay
    if (type == 2 || type == 3) w.Put(0x7, 4);
    if (type == 3) w.Put(0x7, 4);
    w.Put(0, 1);  // extra bit; Take pads to a byte
    return w.Take();
}

inline Bytes CodingExtension(bool repeatFirstField, bool topFieldFirst = true) {
    BitWriter w;
    w.Put(0x000001B5, 32);
    w.Put(8, 4);
    w.Put(0xFFFF, 16);  // f codes
    w.Put(0, 2);        // intra dc precision
    w.Put(3, 2);        // frame picture
    w.Put(topFieldFirst ? 1 : 0, 1);
    w.Put(1, 1);  // frame_pred_frame_dct
    w.Put(0, 1);
    w.Put(0, 1);
    w.Put(0, 1);
    w.Put(0, 1);
    w.Put(repeatFirstField ? 1 : 0, 1);
    w.Put(1, 1);  // chroma 420 type
    w.Put(0, 1);  // progressive frame
    w.Put(0, 1);  // composite display
    w.Put(0, 6);
    return w.Take();
}

// One slice start code and `n` bytes that hold no start code prefix.
inline Bytes Slice(size_t n, uint8_t fill = 0x55) {
    Bytes b = StartCode(0x01);
    b.insert(b.end(), n, fill);
    return b;
}

// A whole picture: optional sequence and GOP headers, header, extension, slice.
inline Bytes Picture(int type, size_t sliceBytes, bool withSequence = false, uint32_t width = 720,
                     uint32_t height = 480, bool rff = false, uint32_t rateCode = 4) {
    Bytes out;
    if (withSequence) out = Cat({SequenceHeader(width, height, rateCode), GopHeader()});
    return Cat({out, PictureHeader(type), CodingExtension(rff), Slice(sliceBytes)});
}

}  // namespace velmora::estest
