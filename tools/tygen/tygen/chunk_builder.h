// Writer side of the ty chunk layout: records are gathered for one chunk and
// laid out as the record table followed by the payloads, padded to 131072.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace velmora::tygen {

constexpr uint8_t kRecVideo = 0xE0;
constexpr uint8_t kRecAudio = 0xC0;
constexpr uint32_t kMaxRecordsPerChunk = 1000;  // well inside the 1279 a reader accepts

// 16-byte record header. recSize is the payload length (20 bits); header-only
// ancillary records carry their own first three bytes instead.
struct RecordHeader {
    uint8_t bytes[16] = {};
};
RecordHeader MakeRecordHeader(uint32_t recSize, uint8_t subType, uint8_t recType, uint32_t byteCount);
RecordHeader MakeHeaderOnlyRecord(uint8_t recType, uint8_t b1, uint8_t b2);

class ChunkBuilder {
public:
    ChunkBuilder();
    // Payload bytes a new record could still carry.
    uint32_t Free() const;
    size_t Records() const { return headers_.size(); }
    bool Empty() const { return headers_.empty(); }
    // Adds a record whose payload length is payload.size() (0 for header-only records).
    void Add(const RecordHeader& h, std::span<const uint8_t> payload);
    // Lays out the chunk: every record gets the sequence value seq in bytes
    // 10-12 and a non-zero rest of its stamp in 13-15. Returns the used length.
    uint32_t Finish(uint32_t seq, std::vector<uint8_t>& chunk);
    void Clear();

private:
    std::vector<RecordHeader> headers_;
    std::vector<uint8_t> payload_;
};

// The header chunk at the start of every 4096-chunk part.
void MakePartHeaderChunk(uint32_t chunksInPart, std::vector<uint8_t>& chunk);

// PES headers as the recorders write them. Each writes at p and returns its length.
uint32_t PutVideoPes16(uint8_t* p, uint32_t pts);
uint32_t PutMpegAudioPes16(uint8_t* p, uint32_t pts, uint32_t frameBytes);
uint32_t PutMpegAudioPesShort(uint8_t* p, uint32_t pts, uint32_t frameBytes);  // 11 bytes
uint32_t PutAc3Pes14(uint8_t* p, uint32_t pts, uint32_t frameBytes);

}  // namespace velmora::tygen
