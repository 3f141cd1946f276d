// Any bytes as a chunk: no crash, no hang, no overrun (run under ASan), and
// oversized pictures and packets are dropped with a log line.
#include <random>

#include "parser_fixture.h"
#include "velmora/ty/stream_analysis.h"

namespace velmora::test {
namespace {

// The parameter is the recorder family as a number. The fields are set by hand because the first
// test calls ParseChunk without Startup; family 1 has the 11-byte audio header of Pes11, the
// others get 16.
class BadInput : public ParserTest, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        parser.tivoType = static_cast<RecorderFamily>(GetParam());
        parser.audioHdrLen = GetParam() == 1 ? 11 : 16;
        parser.standardAudioDiff = 2160;
    }
};

// Record tables that pass the chunk check, with random types, sizes and payloads.
Bytes PlausibleChunk(std::mt19937& rng) {
    static const uint8_t kTypes[] = {kVideo, kAudio, 0x01, 0x03, 0x7F};
    ChunkBuilder c;
    int n = 1 + int(rng() % 60);
    // What the chunk has left for payloads after the 4-byte header and the record table: 130108
    // bytes with 60 records.
    size_t room = kTestChunk - 4 - 16 * size_t(n);
    for (int i = 0; i < n; i++) {
        size_t size = std::min<size_t>(room, rng() % 4 == 0 ? rng() % 8000 : rng() % 40);
        if (rng() % 3 == 0) size = 16;
        room -= size;
        Bytes payload(size);
        // About a fifth of the bytes are random and the rest are 0 or 1, so the start code prefix
        // 00 00 01 also turns up by chance, even across records.
        for (auto& byte : payload) byte = uint8_t(rng() % 5 == 0 ? rng() : (rng() % 3 == 0 ? 0 : 1));
        // Seed real start codes so the assembly paths are reached.
        if (size >= 20 && rng() % 2) {
            static const uint8_t kCodes[] = {0xE0, 0xC0, 0xBD, 0xB3, 0x00, 0xB8};
            // The last possible position is size - 5, so the four bytes written below stay inside
            // the payload.
            size_t at = rng() % (size - 4);
            payload[at] = 0;
            payload[at + 1] = 0;
            payload[at + 2] = 1;
            payload[at + 3] = kCodes[rng() % 6];
        }
        // The byte count is 0 or 1 at random; a chunk in which no record has one is rejected.
        c.Add(kTypes[rng() % 5], uint8_t(rng() % 16), std::move(payload), rng() % 2);
    }
    return c.Seq(rng() % 4).Build();
}

TEST_P(BadInput, RandomBytesAndRandomRecordsNeverBreakTheParser) {
    std::mt19937 rng(1234 + GetParam());
    Bytes chunk(kTestChunk);
    for (int i = 0; i < 150; i++) {
        for (auto& b : chunk) b = uint8_t(rng());
        // With a high byte of at most 4 the count stays below 1280 and its table fits the chunk.
        // Left random, the count can reach 65535, a table of about 1 MB.
        if (i % 2) chunk[1] = uint8_t(rng() % 5);
        parser.chunkPos = int64_t(i) * kTestChunk;
        parser.ParseChunk(chunk.data(), chunk.size());
        // Short reads at the end of a file.
        parser.ParseChunk(chunk.data(), rng() % 200);
    }
    for (int i = 0; i < 400; i++) {
        Bytes c = PlausibleChunk(rng);
        if (parser.checkNumRecs(c.data(), c.size()) != 0) parser.ParseChunk(c.data(), c.size());
    }
    for (const auto& n : writer.nodes) {
        EXPECT_LE(n->size, TyParser::kFrameBufSize);
        // Holds for each node from both loops: kNodeSpare bytes must remain allocated behind the
        // data.
        EXPECT_LE(n->size + kNodeSpare, n->alloc);
    }
}

TEST_P(BadInput, StartupOnRandomRecordsEndsCleanly) {
    std::mt19937 rng(99 + GetParam());
    std::vector<Bytes> chunks;
    for (int i = 0; i < 12; i++) chunks.push_back(PlausibleChunk(rng));
    struct Src : ChunkSource {
        std::vector<Bytes>* c;
        size_t i = 0;
        SourceChunk Read() override {
            SourceChunk s;
            s.offset = int64_t(i * kTestChunk);
            // Past the last chunk the source returns a SourceChunk with no data set, which ends
            // the input.
            if (i >= c->size()) return s;
            s.data = (*c)[i].data();
            s.length = (*c)[i++].size();
            return s;
        }
    } src;
    src.c = &chunks;
    TyParser fresh(ctx, &writer);
    int r = fresh.Startup(src);
    // Random records may or may not pass for a recording, so both results are fine, and the replay
    // has to cope with either.
    EXPECT_TRUE(r == 0 || r == -1);
    fresh.ReplayStartChunks();
}

INSTANTIATE_TEST_SUITE_P(Families, BadInput, ::testing::Values(-1, 0, 1, 2));

class Oversized : public ParserTest {
protected:
    void SetUp() override {
        parser.tivoType = RecorderFamily::kDTivo;
        parser.audioHdrLen = 11;
    }
};

TEST_F(Oversized, PictureOverOneMebibyteIsDroppedAndTheNextOneKept) {
    ChunkBuilder first;
    first.Add(kVideo, 7, SeqGop()).Add(kVideo, 6, Pes16(0xE0, 1000)).Add(kVideo, 8, Picture(1));
    ASSERT_EQ(Parse(first.Seq(1).Build()), 0);
    // Ten records of 120000 bytes make 1200000; the limit of 1048576 is passed with the ninth.
    for (uint32_t i = 0; i < 10; i++) {
        ChunkBuilder c;
        c.Add(kVideo, 2, Bytes(120000, uint8_t(i)));
        ASSERT_EQ(Parse(c.Seq(2 + i).Build()), 0);
    }
    ChunkBuilder last;
    // The closing header at 7006 ends Picture(2). Without it that picture would still be held and
    // not reach the writer.
    last.Add(kVideo, 6, Pes16(0xE0, 4003)).Add(kVideo, 10, Picture(2)).Add(kVideo, 6, Pes16(0xE0, 7006));
    ASSERT_EQ(Parse(last.Seq(20).Build()), 0);
    EXPECT_TRUE(Logged("WARNING: Dropping a video picture larger than 1048576 bytes!"));
    auto v = writer.Of(kNodeVideo);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(Payload(v[0]), Picture(2));
    EXPECT_EQ(v[0]->pts, 4003u);
}

TEST_F(Oversized, PictureJustUnderOneMebibyteKeepsEveryByteInOrder) {
    // Held across eight chunks, the picture outgrows its buffer several times.
    Bytes head = Cat({SeqGop(), Picture(1)});
    ChunkBuilder first;
    first.Add(kVideo, 7, SeqGop()).Add(kVideo, 6, Pes16(0xE0, 1000)).Add(kVideo, 8, Picture(1));
    ASSERT_EQ(Parse(first.Seq(1).Build()), 0);
    Bytes whole = head;
    for (uint32_t i = 0; i < 8; i++) {
        Bytes part(120000);
        // Neighbouring bytes differ by 7 or 8, so no start code can form. The i term tells the
        // parts apart, and k / 251 breaks the 256-byte period: byte 0 of the first part is 0, byte
        // 256 is 1.
        for (size_t k = 0; k < part.size(); k++) part[k] = uint8_t(k * 7 + i * 13 + k / 251);
        // Must come before the move below, which empties part.
        Put(whole, part);
        ChunkBuilder c;
        c.Add(kVideo, 2, std::move(part));
        ASSERT_EQ(Parse(c.Seq(2 + i).Build()), 0);
    }
    ChunkBuilder last;
    last.Add(kVideo, 6, Pes16(0xE0, 4003)).Add(kVideo, 10, Picture(2)).Add(kVideo, 6, Pes16(0xE0, 7006));
    ASSERT_EQ(Parse(last.Seq(20).Build()), 0);
    auto v = writer.Of(kNodeVideo);
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0]->size, whole.size());
    EXPECT_TRUE(Payload(v[0]) == whole);
    EXPECT_EQ(v[0]->pts, 1000u);
    EXPECT_EQ(Payload(v[1]), Picture(2));
}

TEST_F(Oversized, AudioGatheringOver128KiBIsDroppedAndParsingGoesOn) {
    ChunkBuilder a;
    a.Add(kAudio, 3, Cat({Pes11(90000), Mp2Frame()})).Add(kAudio, 3, Cat({Pes11(92160), Mp2Frame(576, 1)}));
    a.Add(kAudio, 2, Bytes(100000, 0x10));
    ASSERT_EQ(Parse(a.Seq(1).Build()), 0);
    ChunkBuilder b;
    // Neither run is over 131072 bytes alone, but 100000 + 40000 is. The frame with fill 1 was
    // gathered with them and is lost too; the one with fill 2 is the next to come out.
    b.Add(kAudio, 2, Bytes(40000, 0x20));
    for (uint32_t k = 0; k < 4; k++) b.Add(kAudio, 3, Cat({Pes11(96480 + 2160 * k), Mp2Frame(576, uint8_t(k + 2))}));
    ASSERT_EQ(Parse(b.Seq(2).Build()), 0);
    EXPECT_TRUE(Logged("WARNING: Dropping an audio packet larger than 131072 bytes!"));
    auto out = writer.Of(kNodeAudio);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(Payload(out[0]), Mp2Frame());
    EXPECT_EQ(Payload(out[1]), Mp2Frame(576, 2));
}

}  // namespace
}  // namespace velmora::test
