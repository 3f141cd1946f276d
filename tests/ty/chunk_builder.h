// Builds ty chunks record by record for the parser tests, and the few MPEG
// headers the parser looks into.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace velmora::test {

using Bytes = std::vector<uint8_t>;

constexpr size_t kTestChunk = 131072;
constexpr uint8_t kVideo = 0xE0;
constexpr uint8_t kAudio = 0xC0;

inline void Put(Bytes& b, std::initializer_list<uint8_t> v) { b.insert(b.end(), v.begin(), v.end()); }
inline void Put(Bytes& b, const Bytes& v) { b.insert(b.end(), v.begin(), v.end()); }
inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) Put(out, p);
    return out;
}

// The 5-byte PTS field with the given 4-bit prefix ('0010' = PTS only).
inline Bytes PtsField(uint32_t pts, uint8_t prefix = 0x2) {
    uint64_t p = pts;
    return {uint8_t((prefix << 4) | ((p >> 29) & 0x0E) | 1), uint8_t(p >> 22), uint8_t(((p >> 14) & 0xFE) | 1),
            uint8_t(p >> 7), uint8_t(((p << 1) & 0xFE) | 1)};
}

// A 16-byte PES header with PTS (video 0xE0 or MPEG audio 0xC0).
inline Bytes Pes16(uint8_t streamId, uint32_t pts) {
    Bytes b{0, 0, 1, streamId, 0, 0, 0x81, 0x80, 0x07};
    Put(b, PtsField(pts));
    Put(b, {0xFF, 0xFF});
    return b;
}
// The 11-byte short form of DTivo MPEG audio: packet start and length, then the PTS.
inline Bytes Pes11(uint32_t pts) {
    Bytes b{0, 0, 1, 0xC0, 0, 0};
    Put(b, PtsField(pts));
    return b;
}
// The 14-byte AC-3 PES header (private stream 1).
inline Bytes Pes14(uint32_t pts) {
    Bytes b{0, 0, 1, 0xBD, 0, 0, 0x81, 0x80, 0x05};
    Put(b, PtsField(pts));
    return b;
}

// A Layer II frame of `len` bytes (header FF FD A4 00: 48 kHz, 192 kbit/s, 576 bytes).
inline Bytes Mp2Frame(size_t len = 576, uint8_t fill = 0x55, uint8_t hdr2 = 0xA4) {
    Bytes b(len, fill);
    if (len >= 4) { b[0] = 0xFF; b[1] = 0xFD; b[2] = hdr2; b[3] = 0x00; }
    return b;
}
// An AC-3 frame (48 kHz, frame size code 28: 1536 bytes).
inline Bytes Ac3Frame(size_t len = 1536, uint8_t fill = 0x33) {
    Bytes b(len, fill);
    if (len >= 5) { b[0] = 0x0B; b[1] = 0x77; b[2] = 0; b[3] = 0; b[4] = 0x1C; }
    return b;
}

// Sequence header (720x480, the given frame rate code) + GOP header.
inline Bytes SeqGop(uint8_t rateCode = 4) {
    Bytes b{0, 0, 1, 0xB3, 0x2D, 0x01, 0xE0, uint8_t(0x20 | rateCode), 0xFF, 0xFF, 0xE0, 0x00};
    Put(b, {0, 0, 1, 0xB8, 0x00, 0x08, 0x00, 0x00});
    return b;
}
// A picture header of the given coding type (1 I, 2 P, 3 B) and `body` bytes of slice data.
inline Bytes Picture(int type, size_t body = 40, uint8_t fill = 0x11) {
    Bytes b{0, 0, 1, 0x00, 0x00, uint8_t(type << 3), 0xFF, 0xF8};
    b.insert(b.end(), body, fill);
    return b;
}

struct Rec {
    uint8_t type = kVideo;
    uint8_t subType = 0;
    Bytes payload;
    uint32_t sizeOverride = 0xFFFFFFFF;  // header size differing from the payload (header-only, lies)
    uint32_t byteCount = 1;
    uint8_t hdr12to15[4] = {0, 0, 0, 0};
    bool headerOnly = false;  // ancillary record with no payload
};

class ChunkBuilder {
public:
    ChunkBuilder& Add(uint8_t type, uint8_t subType, Bytes payload, uint32_t byteCount = 1) {
        Rec r;
        r.type = type;
        r.subType = subType;
        r.payload = std::move(payload);
        r.byteCount = byteCount;
        recs_.push_back(std::move(r));
        return *this;
    }
    ChunkBuilder& Add(Rec r) {
        recs_.push_back(std::move(r));
        return *this;
    }
    ChunkBuilder& Seq(uint32_t s) {
        seq_ = s;
        return *this;
    }
    std::vector<Rec>& recs() { return recs_; }

    // The chunk, 131072 bytes; the last record carries the sequence value.
    Bytes Build() const {
        Bytes c(kTestChunk, 0);
        size_t n = recs_.size();
        c[0] = uint8_t(n);
        c[1] = uint8_t(n >> 8);
        size_t pay = 4 + 16 * n;
        for (size_t i = 0; i < n; i++) {
            const Rec& r = recs_[i];
            uint8_t* h = &c[4 + 16 * i];
            uint32_t size = r.sizeOverride != 0xFFFFFFFF ? r.sizeOverride : uint32_t(r.payload.size());
            h[0] = uint8_t(size >> 12);
            h[1] = uint8_t(size >> 4);
            h[2] = uint8_t(((size & 0xF) << 4) | (r.subType & 0xF));
            if (r.headerOnly) h[0] |= 0x80;
            h[3] = r.type;
            h[5] = uint8_t(r.byteCount >> 16);
            h[6] = uint8_t(r.byteCount >> 8);
            h[7] = uint8_t(r.byteCount);
            std::memcpy(h + 12, r.hdr12to15, 4);
            if (i + 1 == n) {
                h[10] = uint8_t(seq_ >> 16);
                h[11] = uint8_t(seq_ >> 8);
                h[12] = uint8_t(seq_);
            }
            if (!r.headerOnly && !r.payload.empty() && pay + r.payload.size() <= kTestChunk) {
                std::memcpy(&c[pay], r.payload.data(), r.payload.size());
                pay += r.payload.size();
            }
        }
        return c;
    }

private:
    std::vector<Rec> recs_;
    uint32_t seq_ = 0;
};

}  // namespace velmora::test

namespace velmora::test {

// Chunks of a small synthetic recording of one family: each chunk holds one
// group of pictures (I B B P) and six audio frames, time stamps continuous.
struct RecordingSpec {
    int family = 1;        // 0 Standalone, 1 DTivo, 2 Series2
    bool ac3 = false;
    uint8_t rateCode = 4;  // 4 = 29.97 Hz, 3 = 25 Hz
    uint32_t videoPts = 900000;
    uint32_t audioPts = 900000;
};

class RecordingBuilder {
public:
    explicit RecordingBuilder(RecordingSpec spec) : s_(spec) {}

    uint32_t frameTicks() const { return s_.rateCode == 3 ? 3600 : 3003; }
    uint32_t audioTicks() const { return s_.ac3 ? 2880 : 2160; }
    static constexpr int kAudioPerChunk = 6;

    // The audio payload of frame k (what the parser must hand on).
    Bytes AudioFrame(uint32_t k) const {
        return s_.ac3 ? Ac3Frame(1536, uint8_t(k)) : Mp2Frame(576, uint8_t(k));
    }

    Bytes Chunk() {
        ChunkBuilder b;
        const uint32_t v = s_.videoPts + chunk_ * 4 * frameTicks();
        const int types[4] = {1, 3, 3, 2};
        const uint32_t order[4] = {2, 0, 1, 3};  // display slots of I B B P
        for (int i = 0; i < 4; i++) {
            uint32_t pts = v + order[i] * frameTicks();
            Bytes pic = i == 0 ? Cat({SeqGop(s_.rateCode), Picture(1, 300, uint8_t(chunk_))})
                               : Picture(types[i], 200, uint8_t(chunk_ + i));
            uint8_t sub = i == 0 ? 7 : (types[i] == 3 ? 11 : 10);
            if (s_.family == 2) {
                b.Add(kVideo, sub, Cat({Pes16(0xE0, pts), pic}));
            } else if (i == 0) {
                b.Add(kVideo, 7, pic).Add(kVideo, 6, Pes16(0xE0, pts));
            } else {
                b.Add(kVideo, 6, Pes16(0xE0, pts)).Add(kVideo, sub, pic);
            }
        }
        for (int k = 0; k < kAudioPerChunk; k++) {
            uint32_t idx = chunk_ * kAudioPerChunk + k;
            uint32_t pts = s_.audioPts + idx * audioTicks();
            Bytes frame = AudioFrame(idx);
            if (s_.family == 0) {
                Rec hdr;
                hdr.type = kAudio;
                hdr.subType = 3;
                hdr.payload = Pes16(0xC0, pts);
                hdr.hdr12to15[0] = hdr.hdr12to15[1] = hdr.hdr12to15[2] = hdr.hdr12to15[3] = 0x11;
                b.Add(hdr).Add(kAudio, 2, frame);
            } else if (s_.ac3) {
                b.Add(kAudio, 9, Cat({Pes14(pts), frame}));
            } else {
                b.Add(kAudio, 3, Cat({s_.family == 1 ? Pes11(pts) : Pes16(0xC0, pts), frame}));
            }
        }
        b.Seq(chunk_ + 1);
        chunk_++;
        return b.Build();
    }

    Bytes Stream(int chunks) {
        Bytes out;
        for (int i = 0; i < chunks; i++) Put(out, Chunk());
        return out;
    }

private:
    RecordingSpec s_;
    uint32_t chunk_ = 0;
};

}  // namespace velmora::test
