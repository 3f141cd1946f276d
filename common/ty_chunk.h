// Ty stream layout: 128 KiB chunks holding a table of 16-byte record
// headers followed by the record payloads. Chunk header fields are
// little-endian, record header fields big-endian.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmora {

constexpr size_t kChunkSize = 131072;
constexpr size_t kChunkHeaderSize = 4;   // numRecs (LE) + 2 uninterpreted bytes
constexpr size_t kRecordHeaderSize = 16;
constexpr uint32_t kMaxNumRecs = 1279;  // high byte of numRecs at most 4

constexpr uint8_t kRecTypeVideo = 0xE0;
constexpr uint8_t kRecTypeAudio = 0xC0;

// Ancillary record types 0x01..0x05 may be header-only (top bit of byte 0).
constexpr bool IsAncillaryType(uint8_t recType) { return recType >= 0x01 && recType <= 0x05; }

struct TyRecord {
    uint32_t recSize = 0;    // 20 bits from bytes 0..2
    uint8_t subType = 0;     // low nibble of byte 2
    uint8_t recType = 0;     // byte 3
    bool headerOnly = false; // ancillary record without payload
    uint32_t byteCount = 0;  // bytes 5..7
    uint32_t seqStamp = 0;   // bytes 10..12
    uint8_t tail[4] = {};    // bytes 12..15, read by the family detection

    // Bytes this record occupies in the payload area.
    uint32_t payloadLength() const { return headerOnly ? 0 : recSize; }
    bool isVideo() const { return recType == kRecTypeVideo; }
    bool isAudio() const { return recType == kRecTypeAudio; }
};

// Decodes one 16-byte record header; the caller guarantees 16 readable bytes.
TyRecord DecodeTyRecord(const uint8_t* header);

// numRecs as stored (little-endian); 0 when fewer than 2 bytes are given.
uint32_t ChunkNumRecs(const uint8_t* chunk, size_t len);

// Bytes the chunk header, record table and all payloads need together
// (header-only records count 0). 0 when the record table does not fit in len.
size_t ChunkBytesNeeded(const uint8_t* chunk, size_t len);

// Chunk validity: numRecs not 0, its high byte at most 4, and table plus
// payloads within kChunkSize. The record table must also lie inside the
// len bytes given. Returns numRecs, or 0 for a bad chunk.
uint32_t checkNumRecs(const uint8_t* chunk, size_t len);

// A hint that the payloads of a chunk are read soon: their first lines are
// asked for all at once, so the memory waits overlap instead of coming one
// record at a time. Reads only the record table, within len.
void PrefetchPayloads(const uint8_t* chunk, size_t len);

// The first chunk of every part of a recording starts with this file id
// instead of a record count; checkNumRecs refuses it, but it carries no media.
bool IsPartHeaderChunk(const uint8_t* chunk, size_t len);

// One record as the walk hands it out.
struct TyRecordView {
    uint32_t index = 0;          // record number in the chunk
    TyRecord rec;
    size_t payloadOffset = 0;    // from the start of the chunk
    uint32_t payloadLength = 0;  // 0 for header-only records
    const uint8_t* payload = nullptr;  // chunk + payloadOffset
};

// Walks the records of a chunk in order. Every record handed out has its
// header and whole payload inside the len bytes given; the walk ends at the
// first record that would not fit (truncated() then tells so).
//
//   TyRecordWalk walk(chunk, len);
//   for (TyRecordView r; walk.Next(r);) { ... }
class TyRecordWalk {
public:
    TyRecordWalk(const uint8_t* chunk, size_t len);

    bool Next(TyRecordView& out);

    uint32_t numRecs() const { return numRecs_; }
    // Offset of the next payload (4 + 16 * numRecs at the start).
    size_t offset() const { return offset_; }
    // True when the walk stopped before numRecs records because the chunk was short.
    bool truncated() const { return truncated_; }

private:
    const uint8_t* chunk_;
    size_t len_;
    uint32_t numRecs_;
    uint32_t index_ = 0;
    size_t offset_;
    bool truncated_ = false;
};

// Big-endian helpers for wire fields; the caller guarantees the bytes exist.
inline uint32_t ReadBE24(const uint8_t* p) {
    return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | uint32_t{p[2]};
}
inline uint32_t ReadBE32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

}  // namespace velmora
