// The start-up analysis: recorder family, audio coding, frame rate and the
// reference values that the sequencing checks and the intake compare
// against, from the first good chunks of a recording. The probes are
// separate so each can be checked on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/payload_pool.h"
#include "velmora/core/stream_info.h"

namespace velmora {

class InputStream;
class Trace;

// Whether the chunk holds a video record with a payload.
bool HasVideoRecord(const uint8_t* chunk, size_t len);

// Family test of one chunk: 3 Series2, 2 DTivo, 1 Standalone, 0 no answer.
int FamilyTest(const uint8_t* chunk, size_t len);

// First position s >= from of an audio PES start directly followed by its
// frame header: 00 00 01 BD with 0B 77 at s + 14 (ac3), or 00 00 01 C0 with
// FF FD / FF FC at s + hdrLen. -1 when none.
ptrdiff_t FindAudioFrameStart(const uint8_t* buf, size_t len, size_t from, bool ac3, int hdrLen);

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
    FirstPtsProbe();
    // The PTS, or 0 for no answer yet.
    uint32_t Probe(const uint8_t* chunk, size_t len, Trace* trace);

private:
    uint32_t Evaluate();
    PayloadPtr buf_;  // read only up to fill_
    size_t fill_ = 0;
    int phase_ = 0;
};

}  // namespace velmora
