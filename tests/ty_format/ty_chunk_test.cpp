/*
 * Checks how a chunk is read: a four-byte chunk header that starts with the record count, a table
 * of 16-byte record headers, then the payloads back to back. The tests go from decoding one
 * header, through accepting or refusing the count, to walking the records with their payload
 * offsets. Chunks come from MakeChunk and are then cut short or given oversized records, to show
 * that the count check and the walk stay within the bytes they are given.
 */
#include "common/ty_chunk.h"

#include "tests/ty_format/chunk_builder.h"

#include <gtest/gtest.h>

#include <vector>

namespace velmora {
namespace {

using test::MakeChunk;
using test::Rec;

TEST(TyRecord, DecodesEveryField) {
    // The size takes 20 bits, 0x12, 0x34 and the high half of 0x57, which gives 0x12345; the low
    // half is subtype 7. Byte 12 is read twice, as the end of seqStamp and as tail[0].
    const uint8_t h[16] = {0x12, 0x34, 0x57, 0xE0, 0xAA, 0x01, 0x02, 0x03, 0xBB, 0xCC, 0x0A, 0x0B, 0x0C, 0xD1, 0xD2, 0xD3};
    TyRecord r = DecodeTyRecord(h);
    EXPECT_EQ(r.recSize, 0x12345u);
    EXPECT_EQ(r.subType, 7);
    EXPECT_EQ(r.recType, 0xE0);
    EXPECT_FALSE(r.headerOnly);
    EXPECT_EQ(r.byteCount, 0x010203u);
    EXPECT_EQ(r.seqStamp, 0x0A0B0Cu);
    EXPECT_EQ(r.tail[0], 0x0C);
    EXPECT_EQ(r.tail[3], 0xD3);
}

TEST(TyRecord, TopBitIsHeaderOnlyForAncillaryAndSizeOtherwise) {
    struct Case {
        uint8_t type;
        bool headerOnly;
        uint32_t payload;
    };
    for (Case c : {Case{0x01, true, 0}, Case{0x05, true, 0}, Case{0x06, false, 0x80000},
                   Case{0xE0, false, 0x80000}, Case{0xC0, false, 0x80000}, Case{0x00, false, 0x80000}}) {
        // Only the top bit of the size is set. For types 1 and 5 it marks a record without
        // payload; for the others it is bit 19 of the size, 0x80000.
        const uint8_t h[16] = {0x80, 0x00, 0x00, c.type};
        TyRecord r = DecodeTyRecord(h);
        EXPECT_EQ(r.headerOnly, c.headerOnly) << int(c.type);
        EXPECT_EQ(r.payloadLength(), c.payload) << int(c.type);
    }
}

TEST(CheckNumRecs, ValidityRules) {
    // The payload that makes a two-record chunk exactly full: 131072 - 4 - 32 = 131036 bytes.
    const size_t fill = kChunkSize - kChunkHeaderSize - 2 * kRecordHeaderSize;  // two records
    struct Case {
        const char* name;
        std::vector<Rec> recs;
        uint32_t expect;
    };
    std::vector<Case> cases = {
        {"no records", {}, 0},
        {"needs exactly 131072", {{uint32_t(fill - 100), 7, 0xE0}, {100, 3, 0xC0}}, 2},
        {"needs 131073", {{uint32_t(fill - 100), 7, 0xE0}, {101, 3, 0xC0}}, 0},
        {"header-only ancillary counts 0", {{uint32_t(fill), 7, 0xE0}, {0x7FFF, 0, 0x03, true}}, 2},
        {"top bit on video is a big size", {{0x80000, 7, 0xE0}, {16, 6, 0xE0}}, 0},
        {"unknown type counts its size", {{uint32_t(fill), 7, 0xE0}, {1, 0, 0x42}}, 0},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> chunk = MakeChunk(c.recs);
        EXPECT_EQ(checkNumRecs(chunk.data(), chunk.size()), c.expect) << c.name;
    }
}

TEST(CheckNumRecs, HighByteOfCountAtMostFour) {
    std::vector<uint8_t> chunk(kChunkSize, 0);  // every record of size 0 fits
    // The count is little-endian, so FF 04 is 0x04FF = 1279. A count of 0x0500 = 1280 would need a
    // table of only 20484 bytes and would fit too, so its refusal comes from the high byte alone.
    chunk[0] = 0xFF;
    chunk[1] = 4;
    EXPECT_EQ(checkNumRecs(chunk.data(), chunk.size()), 1279u);
    chunk[0] = 0x00;
    chunk[1] = 5;
    EXPECT_EQ(checkNumRecs(chunk.data(), chunk.size()), 0u);
}

TEST(CheckNumRecs, RecordTableOutsideTheBytesGivenIsBad) {
    std::vector<uint8_t> chunk = MakeChunk({{10, 7, 0xE0}, {10, 6, 0xE0}});
    // Two records need 4 + 32 = 36 bytes of header and table, so 35 is one short.
    for (size_t len : {size_t{0}, size_t{1}, size_t{4}, size_t{35}}) {
        std::vector<uint8_t> part(chunk.begin(), chunk.begin() + static_cast<ptrdiff_t>(len));
        EXPECT_EQ(checkNumRecs(part.data(), part.size()), 0u) << len;
    }
    std::vector<uint8_t> table(chunk.begin(), chunk.begin() + 36);
    // The table alone is enough here: the payloads lie past the 36 bytes given, and the count is
    // still accepted. Cut-off payloads are for the walk to notice.
    EXPECT_EQ(checkNumRecs(table.data(), table.size()), 2u);
}

TEST(TyRecordWalk, OffsetsSkipUnknownAndHeaderOnlyRecords) {
    std::vector<Rec> recs = {{100, 7, 0xE0}, {0x123, 0, 0x03, true}, {50, 0, 0x99}, {16, 3, 0xC0}, {0, 2, 0xC0}};
    std::vector<uint8_t> chunk = MakeChunk(recs);
    TyRecordWalk walk(chunk.data(), chunk.size());
    size_t base = 4 + 16 * recs.size();
    // With five records the payloads begin at 84, so the offsets are 84, 184, 184, 234 and 250.
    // The header-only record carries 0x123 in its size bits but must not move the offset.
    const size_t offsets[] = {base, base + 100, base + 100, base + 150, base + 166};
    const uint32_t lengths[] = {100, 0, 50, 16, 0};
    uint32_t seen = 0;
    for (TyRecordView r; walk.Next(r); ++seen) {
        ASSERT_LT(seen, recs.size());
        EXPECT_EQ(r.index, seen);
        EXPECT_EQ(r.payloadOffset, offsets[seen]) << seen;
        EXPECT_EQ(r.payloadLength, lengths[seen]) << seen;
        // A record of length 0 has no byte to look at, and the last one here starts right at the
        // end of the payloads.
        if (r.payloadLength > 0) {
            EXPECT_EQ(r.payload[0], seen);
            EXPECT_EQ(r.payload[r.payloadLength - 1], seen);
        }
    }
    EXPECT_EQ(seen, recs.size());
    EXPECT_FALSE(walk.truncated());
    EXPECT_EQ(walk.offset(), base + 166);
}

TEST(TyRecordWalk, ShortChunkStopsBeforeReadingPast) {
    std::vector<uint8_t> full = MakeChunk({{1000, 7, 0xE0}, {2000, 0, 0xE0}, {16, 3, 0xC0}});
    const size_t base = 4 + 16 * 3;
    struct Case {
        size_t len;
        uint32_t records;
    };
    // The lengths sit on each side of the payload ends. The payloads start at 52, so 1051 bytes
    // give no record and 1052 give the first; a cut inside the count or the table gives none.
    for (Case c : {Case{2, 0}, Case{20, 0}, Case{base, 0}, Case{base + 999, 0}, Case{base + 1000, 1},
                   Case{base + 2999, 1}, Case{base + 3000, 2}, Case{base + 3016, 3}}) {
        // Exactly sized copy: any read past len is caught by the sanitizer.
        std::vector<uint8_t> part(full.begin(), full.begin() + static_cast<ptrdiff_t>(c.len));
        TyRecordWalk walk(part.data(), part.size());
        uint32_t n = 0;
        for (TyRecordView r; walk.Next(r);) {
            ASSERT_LE(r.payloadOffset + r.payloadLength, c.len);
            if (r.payloadLength > 0) {
                EXPECT_EQ(r.payload[r.payloadLength - 1], r.index);
            }
            ++n;
        }
        EXPECT_EQ(n, c.records) << c.len;
        // Anything short of all three records must be reported as truncated, which tells a cut
        // chunk from a finished walk.
        EXPECT_EQ(walk.truncated(), c.records < 3) << c.len;
    }
}

TEST(TyRecordWalk, HugeSizesDoNotWrapTheBound) {
    // Sizes that sum past the chunk must end the walk, not wrap an offset.
    std::vector<uint8_t> chunk = MakeChunk({{0xFFFFF, 7, 0xE0}, {0xFFFFF, 7, 0xE0}}, 4096);
    EXPECT_EQ(checkNumRecs(chunk.data(), chunk.size()), 0u);
    TyRecordWalk walk(chunk.data(), chunk.size());
    TyRecordView r;
    // 0xFFFFF is the largest size 20 bits can hold, and the first such record alone already passes
    // the chunk's end, so not even one record may come out.
    EXPECT_FALSE(walk.Next(r));
    EXPECT_TRUE(walk.truncated());
}

}  // namespace
}  // namespace velmora
