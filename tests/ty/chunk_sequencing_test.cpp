// Rejection of empty, repeated and out-of-sequence chunks, and the
// continuity report, with the log lines a user sees.
#include "parser_fixture.h"
#include "velmora/ty/chunk_sequencing.h"
#include "velmora/ty/stream_analysis.h"

namespace velmora::test {
namespace {

class Sequencing : public ParserTest {
protected:
    void SetUp() override {
        parser.tivoType = RecorderFamily::kDTivo;
        parser.audioHdrLen = 11;
        parser.standardAudioDiff = 2160;
    }
    // A small chunk that differs by `tag` and carries sequence value `seq`.
    static Bytes Small(uint32_t seq, uint8_t tag, uint32_t byteCount = 1) {
        ChunkBuilder c;
        c.Add(kVideo, 2, Bytes(size_t(10 + tag), tag), byteCount).Add(kAudio, 2, Bytes(8, tag), byteCount);
        return c.Seq(seq).Build();
    }
    static size_t Count(const std::string& log, const std::string& what) {
        size_t n = 0;
        for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) n++;
        return n;
    }
};

TEST_F(Sequencing, RepeatedChunkIsRejectedEveryTime) {
    Bytes c = Small(5, 1);
    EXPECT_EQ(Parse(c), 0);
    EXPECT_EQ(Parse(c), -1);
    EXPECT_EQ(Parse(c), -1);
    EXPECT_EQ(Count(report.log, "**** We got a duplicate CHUNK. ( 2  0  0  0) Skipping... *****"), 2u);
}

TEST_F(Sequencing, SameFirstBytesWithOtherRecordTableIsParsed) {
    Bytes a = Small(5, 1), b = Small(5, 2);
    ASSERT_EQ(0, std::memcmp(a.data(), b.data(), 4));
    EXPECT_EQ(Parse(a), 0);
    EXPECT_EQ(Parse(b), 0);
}

TEST_F(Sequencing, EmptyChunkIsRejected) {
    Bytes c(kTestChunk, 0);
    EXPECT_EQ(Parse(c), -1);
    EXPECT_TRUE(report.log.empty());
}

struct SeqCase {
    uint32_t first, second;
    int result;
};
class SequenceValue : public Sequencing, public ::testing::WithParamInterface<SeqCase> {};

TEST_P(SequenceValue, StepsBackOrTooFarAreRejectedSilently) {
    EXPECT_EQ(Parse(Small(GetParam().first, 1)), 0);  // the first chunk always passes
    size_t logged = report.log.size();
    EXPECT_EQ(Parse(Small(GetParam().second, 2)), GetParam().result);
    if (GetParam().result < 0) EXPECT_EQ(report.log.size(), logged);
}

INSTANTIATE_TEST_SUITE_P(Steps, SequenceValue,
                         ::testing::Values(SeqCase{100, 99, -1}, SeqCase{100, 437, -1}, SeqCase{100, 436, 0},
                                           SeqCase{100, 100, 0}, SeqCase{7000, 0, -1}));

TEST_F(Sequencing, RejectedSequenceKeepsTheLastGoodValue) {
    EXPECT_EQ(Parse(Small(100, 1)), 0);
    EXPECT_EQ(Parse(Small(1000, 2)), -1);
    EXPECT_EQ(Parse(Small(101, 3)), 0);
}

TEST_F(Sequencing, ChunkWithoutByteCountsIsRejected) {
    ChunkBuilder c;
    c.Add(kVideo, 6, Pes16(0xE0, 9000), 0).Add(kVideo, 2, Bytes(30, 1), 0).Add(kAudio, 3, Bytes(30, 2), 0);
    EXPECT_EQ(Parse(c.Build()), -1);
    EXPECT_TRUE(Logged("11111 -> Chunk contains neither audio nor video data. Stop here..."));
}

TEST(ChunkSummary, TimeStampsAndByteCounts) {
    ChunkBuilder c;
    c.Add(kVideo, 6, Pes16(0xE0, 9000), 0).Add(kVideo, 8, Picture(1), 0x123456);
    c.Add(kVideo, 6, Pes16(0xE0, 3000)).Add(kVideo, 6, Pes16(0xE0, 15000));
    // Audio packets split over records are found in the gathered payloads.
    Bytes a = Cat({Pes11(50000), Mp2Frame(), Pes11(52160), Mp2Frame(), Pes11(47840), Mp2Frame()});
    c.Add(kAudio, 3, Bytes(a.begin(), a.begin() + 700), 0xABCDEF).Add(kAudio, 2, Bytes(a.begin() + 700, a.end()));
    Bytes chunk = c.Build();
    auto scratch = std::make_unique<uint8_t[]>(kTestChunk);
    ChunkPtsSummary s = SummarizeChunk(chunk.data(), chunk.size(), RecorderFamily::kDTivo, AudioCoding::kLayerII, 11, scratch.get(), nullptr);
    EXPECT_EQ(s.sVid, 3000u);
    EXPECT_EQ(s.eVid, 15000u);
    EXPECT_EQ(s.sAud, 50000u);
    EXPECT_EQ(s.eAud, 52160u);
    EXPECT_EQ(s.vidByteCount, 0x123456u);
    EXPECT_EQ(s.audByteCount, 0xABCDEFu);
}

// The audio payloads are searched where they lie: however the packets are
// split over records (a start code or a frame header across two or three
// records, records of a byte or two, more records than the search takes in
// pieces, so that they are gathered after all), the stamps are the same.
TEST(ChunkSummary, AudioSplitAnywhereOverRecordsGivesTheSameStamps) {
    const Bytes a = Cat({Pes11(50000), Mp2Frame(), Pes11(52160), Mp2Frame(), Pes11(47840), Mp2Frame()});
    auto summary = [&](const std::vector<size_t>& cuts) {
        ChunkBuilder c;
        c.Add(kVideo, 2, Bytes(40, 7), 0x10);
        size_t from = 0;
        for (size_t k = 0; k <= cuts.size(); ++k) {
            const size_t to = k < cuts.size() ? cuts[k] : a.size();
            c.Add(kAudio, k == 0 ? 3 : 2, Bytes(a.begin() + static_cast<ptrdiff_t>(from), a.begin() + static_cast<ptrdiff_t>(to)), 0xABCDEF);
            // A video record between the audio records, so the pieces do not touch.
            c.Add(kVideo, 2, Bytes(3, 9));
            from = to;
        }
        Bytes chunk = c.Build();
        auto scratch = std::make_unique<uint8_t[]>(kTestChunk);
        return SummarizeChunk(chunk.data(), chunk.size(), RecorderFamily::kDTivo, AudioCoding::kLayerII, 11,
                              scratch.get(), nullptr);
    };
    std::vector<std::vector<size_t>> splits;
    for (size_t k = 1; k < a.size(); ++k) splits.push_back({k});
    const size_t second = 11 + 576;  // where the second packet starts
    for (size_t k = second - 4; k < second + 16; ++k)
        for (size_t n = 1; n <= 3; ++n) splits.push_back({k, k + n});
    std::vector<size_t> many;  // 6-byte records: more than PieceBytes takes
    for (size_t k = 6; k < a.size(); k += 6) many.push_back(k);
    ASSERT_GT(many.size(), PieceBytes::kMaxPieces);
    splits.push_back(many);
    for (const std::vector<size_t>& cuts : splits) {
        ChunkPtsSummary s = summary(cuts);
        ASSERT_EQ(s.sAud, 50000u) << "cut at " << cuts[0] << " of " << cuts.size();
        ASSERT_EQ(s.eAud, 52160u) << "cut at " << cuts[0] << " of " << cuts.size();
    }
}

struct GapCase {
    uint32_t gap;
    const char* line;  // expected in the log
    bool out;
};
class AudioContinuity : public Sequencing, public ::testing::WithParamInterface<GapCase> {};

TEST_P(AudioContinuity, GapsAreJudgedAgainstTheFrameStep) {
    auto chunk = [](uint32_t pts, uint8_t tag) {
        ChunkBuilder c;
        c.Add(kAudio, 3, Cat({Pes11(pts), Mp2Frame(576, tag)}));
        c.Add(kVideo, 2, Bytes(size_t(tag), tag));
        return c.Build();
    };
    const uint32_t base = 900000;  // whole milliseconds, so ticks and milliseconds agree
    EXPECT_EQ(Parse(chunk(base, 1)), 0);
    EXPECT_EQ(Parse(chunk(base + GetParam().gap, 2)), 0);  // parsed whatever the verdict
    if (GetParam().line[0] != '\0') EXPECT_TRUE(Logged(GetParam().line)) << report.log;
    EXPECT_EQ(Logged("Nope... Not in sequence... Skipping it..."), GetParam().out) << report.log;
    EXPECT_EQ(parser.lastAudPTS, base + GetParam().gap);
}

INSTANTIATE_TEST_SUITE_P(
    Gaps, AudioContinuity,
    ::testing::Values(GapCase{6480, "", false},
                      GapCase{8640, "It is in sequence. Starting back up after the 'hole'...", false},
                      GapCase{8730, "Is it in sequence??? It is OFF by exactly 4.041667 frames.", true},
                      GapCase{453600, "Is it in sequence??? It is OFF by exactly 210.000000 frames.", true}));

TEST_F(Sequencing, VideoJumpIsReportedAndTheChunkStillParsed) {
    auto chunk = [](uint32_t pts, size_t body) {
        ChunkBuilder c;
        c.Add(kVideo, 7, Cat({SeqGop(), Picture(1)})).Add(kVideo, 6, Pes16(0xE0, pts));
        c.Add(kVideo, 6, Pes16(0xE0, pts + 3003)).Add(kVideo, 10, Picture(2, body));
        return c.Build();
    };
    EXPECT_EQ(Parse(chunk(900000, 20)), 0);
    EXPECT_EQ(Parse(chunk(990000, 30)), 0);
    EXPECT_TRUE(Logged("Found an OOB packet... The Video Diff is: 00:00:00.966"));
    EXPECT_TRUE(Logged("BBB the PTS was bad, but the new SEQ check lines up|!?"));
    EXPECT_EQ(writer.Of(kNodeVideo).size(), 3u);  // the second chunk's pictures are assembled too
}

// Level-2 lines of the checks: time stamps print signed (none = -1), and the
// record table is dumped under its title.
class SequencingTrace : public ParserTest {
protected:
    SequencingTrace() : ParserTest(2) {}
};

TEST_F(SequencingTrace, SummaryLinesAndTableDump) {
    parser.tivoType = RecorderFamily::kDTivo;
    parser.audioHdrLen = 11;
    parser.standardAudioDiff = 2160;
    const uint32_t late = 0x90000000u;  // beyond 2^31: shows negative, as the other stamp traces do
    ChunkBuilder c;
    c.Add(kVideo, 6, Pes16(0xE0, late)).Add(kVideo, 8, Picture(1), 0x123456);
    ASSERT_EQ(Parse(c.Build()), 0);
    for (const char* want : {"PTS CHECK: Video == (-1879048192) ", "sVid = -1879048192 ", "eVid = -1879048192 ",
                             "sAud = -1 ", "eAud = -1 ", "Vid ByteCount = 12 34 56\n", "Aud ByteCount =  0  0  0\n",
                             "ParseChunk\nChunk: numRecs = 2", "   1 vid: "})
        EXPECT_TRUE(Logged(want)) << want << "\n" << report.log;
    EXPECT_FALSE(Logged("(4294967295)")) << report.log;
}

}  // namespace
}  // namespace velmora::test
