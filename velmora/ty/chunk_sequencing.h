// The checks every chunk passes before its records are walked: empty,
// duplicate and out-of-sequence chunks are rejected, and the continuity of
// video and audio time stamps against the previous chunk is reported.
#pragma once

#include <cstddef>
#include <cstdint>

#include "velmora/core/stream_info.h"

namespace velmora {

class Trace;

// Time stamps and byte counts of one chunk; 0xFFFFFFFF = none.
struct ChunkPtsSummary {
    uint32_t sVid = 0xFFFFFFFFu;  // smallest video PTS
    uint32_t eVid = 0xFFFFFFFFu;  // largest video PTS
    uint32_t sAud = 0xFFFFFFFFu;  // first audio PTS
    uint32_t eAud = 0xFFFFFFFFu;  // largest audio PTS
    uint32_t vidByteCount = 0;    // first non-zero byteCount of a video record of subtype 2, 8, 10 or 11
    uint32_t audByteCount = 0;    // first non-zero byteCount of an audio record
};

// `scratch` holds at least one chunk (the chunk's audio payloads are
// gathered there when they lie in more pieces than PieceBytes takes); when
// null, such a chunk takes a buffer of its own.
ChunkPtsSummary SummarizeChunk(const uint8_t* chunk, size_t len, RecorderFamily tivoType, AudioCoding audioType, int audioHdrLen,
                               uint8_t* scratch, Trace* trace);

// Sequence value of a chunk: seqStamp of its last record; false when the
// record table does not fit in len.
bool ChunkSequenceValue(const uint8_t* chunk, size_t len, uint32_t& seq);

// Largest step between sequence values of consecutive chunks.
constexpr uint32_t kMaxSeqStep = 336;
// Video time stamps further apart than this (0.3 s) mean a chunk from elsewhere.
constexpr uint32_t kVideoJump = 27000;

}  // namespace velmora
