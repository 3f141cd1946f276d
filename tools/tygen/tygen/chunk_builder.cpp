/*
 * Builds the fixed-size chunks of a ty stream and the PES headers placed inside them. A caller
 * makes a record header, checks Free, and calls Add for each record; Finish then lays out the
 * table and payloads, and Clear readies the builder for the next chunk. Headers and payloads are
 * gathered in two parallel buffers, so the order of Add calls fixes both the table order and the
 * payload order. The sequence stamps are added in Finish, because they are not known earlier.
 */
#include "tygen/chunk_builder.h"

#include <cstring>

#include "tygen/manifest.h"

namespace velmora::tygen {

// The size is spread over two and a half bytes, with the subtype in the low half of the third:
// size 0x12345 with subtype 7 gives 12 34 57. A payload that fits in a chunk is far below 0x80000,
// so the top bit of byte 0 stays clear.
RecordHeader MakeRecordHeader(uint32_t recSize, uint8_t subType, uint8_t recType, uint32_t byteCount) {
    RecordHeader h;
    h.bytes[0] = static_cast<uint8_t>(recSize >> 12);
    h.bytes[1] = static_cast<uint8_t>(recSize >> 4);
    h.bytes[2] = static_cast<uint8_t>((recSize & 0x0F) << 4 | (subType & 0x0F));
    h.bytes[3] = recType;
    h.bytes[5] = static_cast<uint8_t>(byteCount >> 16);
    h.bytes[6] = static_cast<uint8_t>(byteCount >> 8);
    h.bytes[7] = static_cast<uint8_t>(byteCount);
    return h;
}

RecordHeader MakeHeaderOnlyRecord(uint8_t recType, uint8_t b1, uint8_t b2) {
    RecordHeader h;
    // The set top bit tells this record from one with a payload, as its first bytes hold data in
    // place of a size.
    h.bytes[0] = 0x80 | (b1 & 0x7F);
    h.bytes[1] = b2;
    h.bytes[2] = static_cast<uint8_t>(b1 ^ b2);
    h.bytes[3] = recType;
    return h;
}

ChunkBuilder::ChunkBuilder() { payload_.reserve(kChunkSize); }

// The room already allows for the new record's own 16-byte table entry: an empty builder reports
// 131072 - 20 = 131052.
uint32_t ChunkBuilder::Free() const {
    size_t used = 4 + 16 * (headers_.size() + 1) + payload_.size();
    if (used >= kChunkSize || headers_.size() >= kMaxRecordsPerChunk) return 0;
    return static_cast<uint32_t>(kChunkSize - used);
}

// Nothing is checked here; the caller must have seen in Free that the payload fits.
void ChunkBuilder::Add(const RecordHeader& h, std::span<const uint8_t> payload) {
    headers_.push_back(h);
    payload_.insert(payload_.end(), payload.begin(), payload.end());
}

// The record count is stored low byte first, but the sequence value goes high byte first into
// bytes 9 to 12. The gathered records stay in place until Clear is called.
uint32_t ChunkBuilder::Finish(uint32_t seq, std::vector<uint8_t>& chunk) {
    chunk.assign(kChunkSize, 0);
    uint32_t n = static_cast<uint32_t>(headers_.size());
    chunk[0] = static_cast<uint8_t>(n);
    chunk[1] = static_cast<uint8_t>(n >> 8);
    uint8_t* table = chunk.data() + 4;
    for (uint32_t i = 0; i < n; ++i) {
        RecordHeader h = headers_[i];
        h.bytes[8] = 0x01;
        h.bytes[9] = static_cast<uint8_t>(seq >> 24);
        h.bytes[10] = static_cast<uint8_t>(seq >> 16);
        h.bytes[11] = static_cast<uint8_t>(seq >> 8);
        h.bytes[12] = static_cast<uint8_t>(seq);
        h.bytes[13] = static_cast<uint8_t>(0x40 | (i & 0x3F));
        h.bytes[14] = static_cast<uint8_t>(1 + i % 251);
        h.bytes[15] = 0xA5;
        std::memcpy(table + 16 * i, h.bytes, 16);
    }
    size_t at = 4 + 16 * size_t{n};
    std::memcpy(chunk.data() + at, payload_.data(), payload_.size());
    return static_cast<uint32_t>(at + payload_.size());
}

void ChunkBuilder::Clear() {
    headers_.clear();
    payload_.clear();
}

// The content ends within the first 16 bytes and the rest is zero, which lets TyFile::Close
// rewrite just those 16 once the count is known.
void MakePartHeaderChunk(uint32_t chunksInPart, std::vector<uint8_t>& chunk) {
    static constexpr uint8_t kHead[12] = {0xF5, 0x46, 0x7A, 0xBD, 0x00, 0x00, 0x00, 0x02, 0x00, 0x02, 0x00, 0x00};
    chunk.assign(kChunkSize, 0);
    std::memcpy(chunk.data(), kHead, sizeof kHead);
    chunk[12] = static_cast<uint8_t>(chunksInPart >> 16);
    chunk[13] = static_cast<uint8_t>(chunksInPart >> 8);
    chunk[14] = static_cast<uint8_t>(chunksInPart);
}

namespace {
// Spreads the time stamp over five bytes as 3, 15 and 15 bits, each group followed by a marker bit
// of 1. For 90000 the bytes are 21 00 05 BF 21.
void PutPts(uint8_t* p, uint32_t pts) {
    uint64_t v = pts;
    p[0] = static_cast<uint8_t>(0x20 | ((v >> 29) & 0x0E) | 1);
    p[1] = static_cast<uint8_t>(v >> 22);
    p[2] = static_cast<uint8_t>(((v >> 14) & 0xFE) | 1);
    p[3] = static_cast<uint8_t>(v >> 7);
    p[4] = static_cast<uint8_t>(((v << 1) & 0xFE) | 1);
}
void PutStart(uint8_t* p, uint8_t id, uint32_t length) {
    p[0] = 0;
    p[1] = 0;
    p[2] = 1;
    p[3] = id;
    p[4] = static_cast<uint8_t>(length >> 8);
    p[5] = static_cast<uint8_t>(length);
}
// MPEG-2 PES header with a PTS only, followed by `stuffing` 0xFF bytes; its size.
uint32_t PutPesWithPts(uint8_t* p, uint8_t id, uint32_t length, uint32_t stuffing, uint32_t pts) {
    PutStart(p, id, length);
    p[6] = 0x80;
    p[7] = 0x80;
    // Counts the five PTS bytes and the stuffing that follow this byte.
    p[8] = static_cast<uint8_t>(5 + stuffing);
    PutPts(p + 9, pts);
    for (uint32_t i = 0; i < stuffing; ++i) p[14 + i] = 0xFF;
    return 14 + stuffing;
}
}  // namespace

uint32_t PutVideoPes16(uint8_t* p, uint32_t pts) {
    return PutPesWithPts(p, 0xE0, 0, 2, pts);  // unbounded, as video PES packets may be
}

uint32_t PutMpegAudioPes16(uint8_t* p, uint32_t pts, uint32_t frameBytes) {
    // The 10 is what follows the length field ahead of the frame: 3 bytes of flags and header
    // length, 5 of PTS and 2 of stuffing.
    return PutPesWithPts(p, 0xC0, 10 + frameBytes, 2, pts);
}

uint32_t PutMpegAudioPesShort(uint8_t* p, uint32_t pts, uint32_t frameBytes) {
    // In this short form the PTS comes directly after the length field, so the header adds just 5
    // to it.
    PutStart(p, 0xC0, 5 + frameBytes);
    PutPts(p + 6, pts);
    return 11;
}

uint32_t PutAc3Pes14(uint8_t* p, uint32_t pts, uint32_t frameBytes) {
    return PutPesWithPts(p, 0xBD, 8 + frameBytes, 0, pts);
}

}  // namespace velmora::tygen
