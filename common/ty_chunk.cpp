/*
 * Reads a chunk through its record table. Payloads lie back to back behind the table and no offset
 * is stored, so the start of one is the table's end plus the lengths of all records before it. The
 * size check, the prefetch and the walk therefore add up lengths in record order, and header-only
 * records must count as 0 in each.
 */
#include "common/ty_chunk.h"

#include <algorithm>

namespace velmora {

namespace {

// The payload bytes a record takes, from its first four header bytes alone.
uint32_t RecordPayloadLength(const uint8_t* h) {
    if (IsAncillaryType(h[3]) && (h[0] & 0x80) != 0) return 0;
    // Bytes 01 23 45 give 0x0123 << 4 | 4 = 0x1234, or 4660 bytes; the low nibble 5 is the
    // subtype.
    return ((uint32_t{h[0]} << 8 | uint32_t{h[1]}) << 4) | (uint32_t{h[2]} >> 4);
}

}  // namespace

TyRecord DecodeTyRecord(const uint8_t* h) {
    TyRecord r;
    // Kept raw even for a header-only record; payloadLength() is what turns it into 0.
    r.recSize = ((uint32_t{h[0]} << 8 | uint32_t{h[1]}) << 4) | (uint32_t{h[2]} >> 4);
    r.subType = h[2] & 0x0F;
    r.recType = h[3];
    r.headerOnly = IsAncillaryType(h[3]) && (h[0] & 0x80) != 0;
    r.byteCount = ReadBE24(h + 5);
    // Takes bytes 10 to 12, so its lowest byte is also tail[0].
    r.seqStamp = ReadBE24(h + 10);
    for (int i = 0; i < 4; ++i) r.tail[i] = h[12 + i];
    return r;
}

uint32_t ChunkNumRecs(const uint8_t* chunk, size_t len) {
    if (chunk == nullptr || len < 2) return 0;
    return uint32_t{chunk[0]} | (uint32_t{chunk[1]} << 8);
}

size_t ChunkBytesNeeded(const uint8_t* chunk, size_t len) {
    uint32_t n = ChunkNumRecs(chunk, len);
    size_t table = kChunkHeaderSize + kRecordHeaderSize * n;
    if (len < kChunkHeaderSize || table > len) return 0;
    size_t total = table;
    for (uint32_t i = 0; i < n; ++i)
        total += RecordPayloadLength(chunk + kChunkHeaderSize + kRecordHeaderSize * i);
    return total;
}

uint32_t checkNumRecs(const uint8_t* chunk, size_t len) {
    uint32_t n = ChunkNumRecs(chunk, len);
    // A nonzero n proves that chunk is not null and holds two bytes, so chunk[1] may be read.
    if (n == 0 || chunk[1] > 4) return 0;
    size_t needed = ChunkBytesNeeded(chunk, len);
    if (needed == 0 || needed > kChunkSize) return 0;
    return n;
}

void PrefetchPayloads(const uint8_t* chunk, size_t len) {
    // The lines the parse reads of each payload: all of an audio record
    // (searched and copied), the headers at the front of a video record.
    constexpr size_t kLine = 64, kVideoHead = 256, kAudioMost = 2048;
    const uint32_t n = ChunkNumRecs(chunk, len);
    size_t at = kChunkHeaderSize + kRecordHeaderSize * size_t{n};
    if (n == 0 || at > len) return;
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* h = chunk + kChunkHeaderSize + kRecordHeaderSize * i;
        const uint32_t plen = RecordPayloadLength(h);
        // at never exceeds len here, so the subtraction cannot wrap. A payload that does not fit
        // ends the hints, since later offsets would be wrong too.
        if (plen > len - at) return;
        const size_t want = h[3] == kRecTypeAudio ? std::min<size_t>(plen, kAudioMost)
                            : h[3] == kRecTypeVideo ? std::min<size_t>(plen, kVideoHead)
                                                     : 0;
        for (size_t k = 0; k < want; k += kLine) __builtin_prefetch(chunk + at + k);
        at += plen;
    }
}

bool IsPartHeaderChunk(const uint8_t* chunk, size_t len) {
    return chunk != nullptr && len >= 4 && chunk[0] == 0xF5 && chunk[1] == 0x46 && chunk[2] == 0x7A &&
           chunk[3] == 0xBD;
}

// A null chunk gives zero records, so Next ends before touching the pointer. offset_ is computed
// from numRecs_, which must stay declared ahead of it.
TyRecordWalk::TyRecordWalk(const uint8_t* chunk, size_t len)
    : chunk_(chunk),
      len_(chunk != nullptr ? len : 0),
      numRecs_(ChunkNumRecs(chunk, len)),
      offset_(kChunkHeaderSize + kRecordHeaderSize * numRecs_) {}

bool TyRecordWalk::Next(TyRecordView& out) {
    if (index_ >= numRecs_ || truncated_) return false;
    size_t headerAt = kChunkHeaderSize + kRecordHeaderSize * index_;
    if (headerAt + kRecordHeaderSize > len_) {
        truncated_ = true;
        return false;
    }
    TyRecord rec = DecodeTyRecord(chunk_ + headerAt);
    uint32_t plen = rec.payloadLength();
    // The table itself may run past len: 10 records in 100 bytes put the first payload at 164,
    // though header 0 fits. Testing offset_ first keeps len_ - offset_ from wrapping.
    if (offset_ > len_ || plen > len_ - offset_) {
        truncated_ = true;
        return false;
    }
    out.index = index_;
    out.rec = rec;
    out.payloadOffset = offset_;
    out.payloadLength = plen;
    out.payload = chunk_ + offset_;
    offset_ += plen;
    ++index_;
    return true;
}

}  // namespace velmora
