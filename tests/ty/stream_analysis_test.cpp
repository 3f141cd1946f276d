// The start-up analysis on small synthetic recordings of each family,
// audio coding and frame rate, and its per-chunk probes.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <tuple>

#include "common/input_stream.h"
#include "parser_fixture.h"
#include "velmora/ty/stream_analysis.h"

namespace velmora::test {
namespace {

// Chunks from memory, as a file would deliver them: each in one buffer
// that the next read overwrites, or, for a source that keeps them, where
// they lie.
class MemorySource : public ChunkSource {
public:
    // The reused buffer exposes a parser that keeps a pointer to an earlier chunk: after the next
    // read it would see other bytes. With keeps the pointers lead into chunks_, which is not
    // changed after construction, so they hold as long as the source lives.
    explicit MemorySource(std::vector<Bytes> chunks, bool net = false, bool keeps = false)
        : chunks_(std::move(chunks)), net_(net), keeps_(keeps), buf_(kTestChunk) {}
    bool network() const override { return net_; }
    bool KeepsChunks() const override { return keeps_; }

protected:
    SourceChunk Read() override {
        SourceChunk c;
        // Positions count whole chunks by index, so the second chunk starts at 131072 whatever the
        // first one's length. At the end offset and after stay equal and no data is set.
        c.offset = c.after = int64_t(next_) * int64_t(kTestChunk);
        if (next_ >= chunks_.size()) return c;
        const Bytes& b = chunks_[next_++];
        c.data = b.data();
        if (!keeps_) {
            std::copy(b.begin(), b.begin() + std::min(b.size(), buf_.size()), buf_.begin());
            c.data = buf_.data();
        }
        // The length is capped at the buffer size in both modes, so a longer chunk is delivered
        // cut.
        c.length = std::min(b.size(), buf_.size());
        c.after = c.offset + int64_t(c.length);
        return c;
    }

private:
    std::vector<Bytes> chunks_;
    size_t next_ = 0;
    bool net_;
    bool keeps_;
    Bytes buf_;
};

// Advances the builder: a later Chunk() on it continues the recording after these n.
std::vector<Bytes> Chunks(RecordingBuilder& b, int n) {
    std::vector<Bytes> out;
    for (int i = 0; i < n; i++) out.push_back(b.Chunk());
    return out;
}

// One recording and what the analysis must find in it. audioSize is the frame plus its PES header:
// 576 + 16 = 592, 576 + 11 = 587 for DTivo, and 1536 + 14 = 1550 for AC-3.
struct AnalysisCase {
    int family;
    bool ac3;
    uint8_t rateCode;
    const char* familyLine;
    uint32_t audioSize;
};

// Each case from a source that keeps its chunks and from one that reuses
// its buffer: the analysed chunks must replay the same either way.
class Analysis : public ParserTest, public ::testing::WithParamInterface<std::tuple<AnalysisCase, bool>> {};

// Runs the start-up in the order a caller needs: Startup fills in the reference values,
// ReplayStartChunks then parses the chunks that were analysed, and only after that come further
// chunks through ParseChunk. No node may appear before the replay.
TEST_P(Analysis, DetectsFamilyCodingRateAndReferenceValues) {
    const AnalysisCase& c = std::get<0>(GetParam());
    RecordingSpec spec;
    spec.family = c.family;
    spec.ac3 = c.ac3;
    spec.rateCode = c.rateCode;
    RecordingBuilder rec(spec);
    MemorySource src(Chunks(rec, 12), false, std::get<1>(GetParam()));
    ASSERT_EQ(parser.Startup(src), 0) << report.log;

    EXPECT_EQ(parser.tivoType, static_cast<RecorderFamily>(c.family));
    EXPECT_EQ(parser.audioHdrLen, c.family == 1 ? 11 : 16);
    EXPECT_EQ(parser.audioType, c.ac3 ? AudioCoding::kAc3 : AudioCoding::kLayerII);
    EXPECT_EQ(parser.frameDuration, rec.frameTicks());
    EXPECT_EQ(parser.is25Hz, c.rateCode == 3);
    EXPECT_EQ(parser.standardFrameLength, c.ac3 ? 1536u : 576u);
    EXPECT_EQ(parser.standardAudioDiff, rec.audioTicks());
    EXPECT_EQ(parser.standardAudioSize, c.audioSize);
    // Pictures arrive in decode order, so the first one in the stream is not the first shown. At
    // 3003 ticks the expected stamp is 900000 + 6006 = 906006, at 3600 it is 907200.
    EXPECT_EQ(parser.firstVidPTS, spec.videoPts + 2 * rec.frameTicks());  // the I-picture shows third
    EXPECT_EQ(parser.Info().audioFrameTicks, rec.audioTicks());
    EXPECT_EQ(parser.Info().audioFrameBytes, parser.standardFrameLength);
    EXPECT_TRUE(writer.nodes.empty());  // nothing before the writer has begun
    // Still false after the analysis and only true once a chunk beyond the replayed ones has been
    // parsed, as checked at the end of the test.
    EXPECT_FALSE(parser.PumpsAfterChunk());
    parser.ReplayStartChunks();
    EXPECT_EQ(parser.analysisDone, 1);

    EXPECT_TRUE(Logged(c.familyLine)) << report.log;
    EXPECT_TRUE(Logged(c.ac3 ? "Detected Audio Stream Type: Dolby Digital 5.1\n"
                             : "Detected Audio Stream Type: MPEG Layer II\n"));
    // Ninety ticks make a millisecond: 2160 gives 24 and 2880 gives 32. Both have two digits, so
    // the zero fixed in the format completes the three places.
    char line[128];
    std::snprintf(line, sizeof line, "Final standardAudioDiff = %u or 00:00:00.0%u\n", rec.audioTicks(),
                  rec.audioTicks() / 90);
    EXPECT_TRUE(Logged(line)) << report.log;
    // The text stops after the first decimal so that it fits both rates: 906006 ticks are about
    // 10.067 seconds, 907200 are 10.080.
    EXPECT_TRUE(Logged("First Video PTS: 00:00:10.0"));

    // The ten analysis chunks were replayed: 4 pictures each, the last still open.
    EXPECT_EQ(writer.Of(kNodeVideo).size(), 39u);
    EXPECT_TRUE(parser.badChunks.empty());
    Bytes next = rec.Chunk();
    parser.chunkPos = 10 * int64_t(kTestChunk);
    EXPECT_EQ(parser.ParseChunk(next.data(), next.size()), 0);
    EXPECT_TRUE(parser.PumpsAfterChunk());
}

INSTANTIATE_TEST_SUITE_P(
    Recordings, Analysis,
    ::testing::Combine(::testing::Values(AnalysisCase{0, false, 4, "Detected Tivo Type: Standalone -> US\n", 592},
                                         AnalysisCase{0, false, 3, "Detected Tivo Type: Standalone -> UK\n", 592},
                                         AnalysisCase{1, false, 4, "Detected Tivo Type: DTivo\n", 587},
                                         AnalysisCase{1, true, 3, "Detected Tivo Type: DTivo\n", 1550},
                                         AnalysisCase{2, false, 3, "Detected Tivo Type: Series2\n", 592},
                                         AnalysisCase{2, true, 4, "Detected Tivo Type: Series2\n", 1550}),
                       ::testing::Bool()));

// Startup must also work on a FileStream and must stop reading after the tenth good chunk. The
// file holds eleven, and the position afterwards is 1310720, so the caller can go on from there
// without losing a chunk.
TEST_F(ParserTest, StartupReadsFromAFile) {
    RecordingBuilder rec({});
    std::string path = ::testing::TempDir() + "/velmora_ty_startup.ty";
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        Bytes all = rec.Stream(11);
        std::fwrite(all.data(), 1, all.size(), f);
        std::fclose(f);
    }
    FileStream in;
    ASSERT_EQ(in.Open(path, "r"), 1);
    EXPECT_EQ(parser.Startup(in), 0);
    EXPECT_EQ(parser.tivoType, RecorderFamily::kDTivo);
    EXPECT_EQ(in.Tell(), 10 * int64_t(kTestChunk));
    in.Close();
    std::filesystem::remove(path);
}

// The first chunk says DTivo, the next two agree on Series2, and that settles it although eight of
// the ten chunks are DTivo. The header length has to follow the verdict. The return value is not
// checked, as only the verdict matters for this mixture.
TEST_F(ParserTest, FamilyVerdictStopsAtTheFirstConfirmation) {
    RecordingBuilder dtivo({.family = 1}), series2({.family = 2});
    std::vector<Bytes> chunks{dtivo.Chunk(), series2.Chunk(), series2.Chunk()};
    for (int i = 0; i < 7; i++) chunks.push_back(dtivo.Chunk());  // never looked at for the family
    MemorySource src(chunks);
    parser.Startup(src);
    EXPECT_EQ(parser.tivoType, RecorderFamily::kSeries2);
    EXPECT_EQ(parser.audioHdrLen, 16);
}

// Nine chunks of Layer II do not outvote the last one: the coding found in the tenth chunk is the
// one that counts.
TEST_F(ParserTest, TenthChunkDecidesTheAudioCoding) {
    RecordingBuilder mp2({.family = 1}), ac3({.family = 1, .ac3 = true});
    std::vector<Bytes> chunks = Chunks(mp2, 9);
    chunks.push_back(ac3.Chunk());
    MemorySource src(chunks);
    ASSERT_EQ(parser.Startup(src), 0);
    EXPECT_EQ(parser.audioType, AudioCoding::kAc3);
}

// Fewer than ten good chunks before the end: the analysis works with those
// when one of them carries video, and fails otherwise.
struct ShortCase {
    // Good chunks only; the zeroed chunk that the test puts in front is not part of this number.
    int chunks;
    bool video;
    const char* line;  // in the log
};
class ShortRecording : public ParserTest, public ::testing::WithParamInterface<ShortCase> {};

// Startup succeeds when at least one good chunk has video. The replay is called after a failure as
// well, and then it must leave analysisDone at 0.
TEST_P(ShortRecording, AnalysisUsesTheGoodChunksThereAre) {
    const ShortCase& c = GetParam();
    RecordingBuilder rec({});
    std::vector<Bytes> chunks = Chunks(rec, c.chunks);
    if (!c.video)
        for (Bytes& chunk : chunks) chunk = ChunkBuilder().Add(kAudio, 3, Cat({Pes11(900000), Mp2Frame()})).Build();
    // With nine good chunks the source delivers ten in all, yet the log must say nine. With none,
    // this is the only chunk there is.
    chunks.insert(chunks.begin(), Bytes(kTestChunk, 0));  // a bad chunk is no good chunk
    MemorySource src(chunks);
    const bool works = c.video && c.chunks > 0;
    EXPECT_EQ(parser.Startup(src), works ? 0 : -1);
    parser.ReplayStartChunks();
    EXPECT_TRUE(Logged(c.line)) << report.log;
    EXPECT_EQ(parser.analysisDone, works ? 1 : 0);
    if (works) {
        EXPECT_EQ(parser.tivoType, RecorderFamily::kDTivo);
        EXPECT_EQ(parser.standardAudioDiff, 2160u);
        EXPECT_EQ(parser.firstVidPTS, 900000u + 2 * 3003);
        EXPECT_FALSE(writer.nodes.empty());  // the chunks were parsed
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, ShortRecording,
    ::testing::Values(
        ShortCase{9, true, "Only 9 good chunks before the end of the input; the analysis works with them.\n"},
        ShortCase{1, true, "Only 1 good chunk before the end of the input; the analysis works with it.\n"},
        ShortCase{0, true, "Sorry... Failed to get the first 10 initial chunks...\nHave to have at least that many "
                           "to start the analysis phase...\n"},
        ShortCase{3, false, "Sorry... Failed to get the first 10 initial chunks...\n"}));

// Twelve chunks with two bad ones leave just the ten good ones needed, so Startup has to read on
// past the bad ones to the end. Their offsets, 393216 and 786432, are recorded in the order they
// were met.
TEST_F(ParserTest, BadChunksMetDuringTheAnalysisAreRecorded) {
    RecordingBuilder rec({});
    std::vector<Bytes> chunks = Chunks(rec, 12);
    // Byte 1 is the high byte of the record count, so 5 makes it at least 5 * 256 = 1280.
    chunks[3][1] = 5;  // record count over 1279
    chunks[6] = Bytes(kTestChunk, 0);
    MemorySource src(chunks);
    ASSERT_EQ(parser.Startup(src), 0);
    EXPECT_EQ(parser.badChunks, (std::vector<uint64_t>{3 * kTestChunk, 6 * kTestChunk}));
}

// Standalone and AC-3 chunks alternate, so the ten that are read are five of each and the tenth is
// an AC-3 one, which decides the coding. The family still comes out as standalone, and the two
// together are refused.
TEST_F(ParserTest, StandaloneWithAc3IsRefused) {
    RecordingBuilder rec({.family = 0});
    std::vector<Bytes> chunks;
    for (int i = 0; i < 10; i++) {
        Bytes c = rec.Chunk();
        // Put AC-3 packets into the chunk as data records the family test does not count.
        ChunkBuilder extra;
        for (int k = 0; k < 3; k++) extra.Add(kAudio, 2, Cat({Pes14(900000 + 2880 * k), Ac3Frame()}));
        for (auto& r : extra.recs()) (void)r;
        chunks.push_back(c);
        chunks.push_back(extra.Seq(100 + i).Build());
    }
    MemorySource src(chunks);
    EXPECT_EQ(parser.Startup(src), -1);
    EXPECT_TRUE(Logged("Aborting... The is no chance of a DD5.1 in standalone mode...\n"));
}

// Plain video data records show no sign of a family. The type line must be in the log before
// Startup gives up, so that the reason can be seen there.
TEST_F(ParserTest, UnknownFamilyIsRefusedAfterTheTypeLine) {
    std::vector<Bytes> chunks;
    for (int i = 0; i < 10; i++) chunks.push_back(ChunkBuilder().Add(kVideo, 2, Bytes(100, uint8_t(i))).Build());
    MemorySource src(chunks);
    EXPECT_EQ(parser.Startup(src), -1);
    EXPECT_TRUE(Logged("Detected Tivo Type: **Unknown**\n"));
}

// ---- probes ----

Bytes AudioStepChunk(std::initializer_list<uint32_t> steps) {
    ChunkBuilder c;
    uint32_t pts = 900000;
    c.Add(kAudio, 3, Cat({Pes11(pts), Mp2Frame()}));
    // Each step adds one more packet start, so n steps need n + 1 starts. Steps of 2160, 2160 and
    // 4320 give the stamps 900000, 902160, 904320 and 908640.
    for (uint32_t s : steps) {
        pts += s;
        c.Add(kAudio, 3, Cat({Pes11(pts), Mp2Frame()}));
    }
    return c.Build();
}

// The first chunk has the step 2160 three times and reports it. The second has it only twice, and
// the answer is 0 for no result, not the larger step 4320.
TEST(AudioStep, SmallestStepMustOccurThreeTimes) {
    Bytes a = AudioStepChunk({2160, 2160, 2160, 4320});
    Bytes b = AudioStepChunk({2160, 2160, 4320});
    EXPECT_EQ(ChunkReferenceValues(a.data(), a.size(), RecorderFamily::kDTivo, AudioCoding::kLayerII, 11).audioStep, 2160u);
    EXPECT_EQ(ChunkReferenceValues(b.data(), b.size(), RecorderFamily::kDTivo, AudioCoding::kLayerII, 11).audioStep, 0u);
}

// A family, whether the chunk has audio at all, and the size the probe must report.
struct AudioSizeCase {
    int family;
    bool audio;
    uint32_t size;
};

// The video record of 900 bytes is larger than any audio record and must not count; of the audio
// records with 16, 600 and 300 bytes the 600 wins. The standalone family adds 16 for its separate
// header record, even when there is no audio, so its answer is then 16 and not 0.
TEST(AudioSizeProbe, LargestAudioRecordPlusTheStandaloneHeaderRecord) {
    for (const AudioSizeCase& t : {AudioSizeCase{0, true, 600 + 16}, AudioSizeCase{0, false, 16},
                                   AudioSizeCase{1, true, 600}, AudioSizeCase{2, false, 0}}) {
        ChunkBuilder c;
        c.Add(kVideo, 2, Bytes(900, 1));
        if (t.audio) c.Add(kAudio, 3, Pes16(0xC0, 1)).Add(kAudio, 2, Bytes(600, 2)).Add(kAudio, 2, Bytes(300, 3));
        Bytes chunk = c.Build();
        EXPECT_EQ(ChunkReferenceValues(chunk.data(), chunk.size(), static_cast<RecorderFamily>(t.family), AudioCoding::kLayerII, t.family == 1 ? 11 : 16).audioSize, t.size) << t.family << " " << t.audio;
    }
}

// The probe answers with the family number plus one, which leaves 0 free for a chunk that shows
// none. Its result therefore cannot be cast to RecorderFamily as it stands.
TEST(FamilyProbe, AnswersPerChunk) {
    for (int family = 0; family < 3; family++) {
        RecordingBuilder rec({.family = family});
        Bytes c = rec.Chunk();
        EXPECT_EQ(FamilyTest(c.data(), c.size()), family + 1) << family;
    }
    Bytes empty(kTestChunk, 0);
    EXPECT_EQ(FamilyTest(empty.data(), empty.size()), 0);
}

// In an MPEG sequence header the rate code lies in byte 7, after the start code and the picture
// size. The cut after six bytes moves it into the second chunk, so one probe object has to see
// both chunks in order. It answers -1 while the rate is open and 1 for rate code 3, which is 25
// Hz.
TEST(FrameRateProbe, GathersAcrossChunks) {
    // The sequence header's rate byte arrives only in the second chunk.
    Bytes seq = SeqGop(3);
    ChunkBuilder a, b;
    a.Add(kVideo, 7, Bytes(seq.begin(), seq.begin() + 6));
    b.Add(kVideo, 2, Bytes(seq.begin() + 6, seq.end())).Add(kVideo, 6, Pes16(0xE0, 1));
    Bytes ca = a.Build(), cb = b.Build();
    FrameRateProbe probe;
    EXPECT_EQ(probe.Probe(ca.data(), ca.size()), -1);
    EXPECT_EQ(probe.Probe(cb.data(), cb.size()), 1);
}

}  // namespace
}  // namespace velmora::test
