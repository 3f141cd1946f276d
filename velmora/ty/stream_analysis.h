// The start-up analysis: recorder family, audio coding, frame rate and the
// reference values that the sequencing checks and the intake compare
// against, from the first good chunks of a recording. The probes are
// separate so each can be checked on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/payload_pool.h"
#include "common/start_codes.h"
#include "velmora/core/stream_info.h"

namespace velmora {

class InputStream;
class Trace;

// Whether the chunk holds a video record with a payload.
bool HasVideoRecord(const uint8_t* chunk, size_t len);

// Family test of one chunk: 3 Series2, 2 DTivo, 1 Standalone, 0 no answer.
int FamilyTest(const uint8_t* chunk, size_t len);

// Bytes that lie in pieces (the audio payloads of a chunk), read as one
// run where they lie instead of gathered into one buffer first.
class PieceBytes {
public:
    static constexpr size_t kMaxPieces = 256;
    // False, nothing added, when the pieces are used up.
    bool Add(const uint8_t* data, size_t length);
    size_t size() const { return size_; }
    uint8_t At(size_t i) const;
    // Up to `n` bytes from `at` into `out`; how many.
    size_t Copy(size_t at, uint8_t* out, size_t n) const;
    // First p >= from where 00 00 01 `code` begins (p + 3 < size()); -1 if none.
    ptrdiff_t FindStartCode(size_t from, uint8_t code) const;

private:
    size_t PieceOf(size_t i) const;  // the piece holding byte i < size()
    struct Piece {
        const uint8_t* data;
        size_t length;
        size_t start;
    };
    Piece pieces_[kMaxPieces];
    size_t count_ = 0;
    size_t size_ = 0;
};

// One buffer, read as PieceBytes is.
struct FlatBytes {
    const uint8_t* data;
    size_t length;
    size_t size() const { return length; }
    uint8_t At(size_t i) const { return data[i]; }
    size_t Copy(size_t at, uint8_t* out, size_t n) const;
    ptrdiff_t FindStartCode(size_t from, uint8_t code) const;
};

// First position s >= from of an audio PES start directly followed by its
// frame header: 00 00 01 BD with 0B 77 at s + 14 (ac3), or 00 00 01 C0 with
// FF FD / FF FC at s + hdrLen. -1 when none.
template <typename Bytes>
ptrdiff_t FindAudioFrameStartIn(const Bytes& buf, size_t from, bool ac3, int hdrLen) {
    const uint8_t id = ac3 ? kCodePrivate1 : kCodeAudio;
    const size_t h = ac3 ? 14 : static_cast<size_t>(hdrLen);
    const size_t len = buf.size();
    size_t pos = from;
    while (pos < len) {
        const ptrdiff_t p = buf.FindStartCode(pos, id);
        if (p < 0) return -1;
        const size_t s = static_cast<size_t>(p);
        if (s + h + 1 >= len) return -1;
        const uint8_t a = buf.At(s + h), b = buf.At(s + h + 1);
        if (ac3 ? (a == 0x0B && b == 0x77) : (a == 0xFF && (b == 0xFD || b == 0xFC))) return p;
        pos = s + 1;
    }
    return -1;
}
inline ptrdiff_t FindAudioFrameStart(const uint8_t* buf, size_t len, size_t from, bool ac3, int hdrLen) {
    return FindAudioFrameStartIn(FlatBytes{buf, len}, from, ac3, hdrLen);
}

// PTS of the audio PES header at buf in the family's form: the short form
// for DTivo MPEG audio, the standard PES form otherwise.
uint32_t AudioPesPts(const uint8_t* buf, size_t len, RecorderFamily tivoType, bool ac3);

// Frame length of the audio frame header at buf (AC-3 or Layer II).
uint32_t AudioFrameLength(const uint8_t* buf, size_t len, bool ac3);

// Layer II (L) and AC-3 (D) packet counts of one chunk.
void CountAudioCodings(const uint8_t* chunk, size_t len, int audioHdrLen, int& layerII, int& ac3, Trace* trace);

// The reference values one chunk gives, from one walk of its records.
struct ChunkReference {
    // Largest audio record (plus the separate PES header on Standalone).
    uint32_t audioSize = 0;
    // Largest frame length of the audio packets.
    uint32_t frameLength = 0;
    // The audio frame step in ticks (whole milliseconds), 0 when the
    // smallest step does not occur at least three times.
    uint32_t audioStep = 0;
};
ChunkReference ChunkReferenceValues(const uint8_t* chunk, size_t len, RecorderFamily tivoType, AudioCoding audioType,
                                    int audioHdrLen);

// Frame rate of the first sequence header; gathers across chunks.
class FrameRateProbe {
public:
    static constexpr size_t kSize = 256;
    void Clear() { fill_ = 0; phase_ = 0; }
    // 1 for 25 Hz (code 3), 0 for 29.97 Hz (code 4), -1 for no answer yet.
    int Probe(const uint8_t* chunk, size_t len);

private:
    int Answer(bool final);
    uint8_t buf_[kSize] = {};
    size_t fill_ = 0;
    int phase_ = 0;
};

// PTS of the first picture of the first group that holds a sequence header;
// gathers across chunks in a bounded buffer.
class FirstPtsProbe {
public:
    static constexpr size_t kSize = 256u * 1024;
    // The PTS, or 0 for no answer yet.
    uint32_t Probe(const uint8_t* chunk, size_t len, Trace* trace);

private:
    uint32_t Evaluate();
    PayloadPtr buf_;  // taken at the first sequence header; read only up to fill_
    size_t fill_ = 0;
    int phase_ = 0;
};

}  // namespace velmora
