// Picture and audio assembly of the record walk, on hand-built chunks.
#include "parser_fixture.h"

namespace velmora::test {
namespace {

// Fixture for hand-built video records. In these chunks subtype 7 opens a picture with its
// sequence header, 10 and 11 open a P- and a B-picture, 6 carries a PES header and 2 brings more
// picture data. A picture reaches the writer when a later record closes it, so a test has to add
// one start or header record after the last picture it wants to see.
class VideoAssembly : public ParserTest {
protected:
    // The start-up analysis would normally find the family; these tests skip it and set tivoType
    // by hand. A test for another family overwrites the value before its first Parse.
    void SetUp() override { parser.tivoType = RecorderFamily::kDTivo; }
};

// A PES header stamps the open picture if that has no time yet, otherwise it closes it and its
// time waits for the next one. Here 1000 stamps the first picture, 4003 closes it and goes to the
// P-picture, and the last start closes the P-picture while staying open itself. In the second
// chunk 7006 stamps that picture and 10009 closes it.
TEST_F(VideoAssembly, DTivoPicturesTakeTheirPesHeaderTimeAndSourceChunk) {
    Bytes first = Cat({SeqGop(), Picture(1, 40, 0x11)});
    Bytes extra(10, 0xAA);
    Bytes p = Picture(2, 30, 0x22);
    ChunkBuilder c1;
    c1.Add(kVideo, 7, first).Add(kVideo, 6, Pes16(0xE0, 1000)).Add(kVideo, 2, extra);
    c1.Add(kVideo, 6, Pes16(0xE0, 4003)).Add(kVideo, 10, p).Add(kVideo, 7, first);
    ASSERT_EQ(Parse(c1.Build(), 131072), 0);
    ChunkBuilder c2;
    c2.Add(kVideo, 6, Pes16(0xE0, 7006)).Add(kVideo, 2, extra).Add(kVideo, 6, Pes16(0xE0, 10009));
    ASSERT_EQ(Parse(c2.Build(), 262144), 0);

    // Three nodes although two chunks were parsed: the open picture, its bytes and its source
    // position survive the chunk border. The source offset is the position of the chunk where the
    // picture began, so the last node reports 131072 and not 262144.
    auto v = writer.Of(kNodeVideo);
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(Payload(v[0]), Cat({first, extra}));
    EXPECT_EQ(v[0]->pts, 1000u);
    EXPECT_EQ(v[0]->srcOffset, 131072u);
    EXPECT_EQ(Payload(v[1]), p);
    EXPECT_EQ(v[1]->pts, 4003u);
    EXPECT_EQ(Payload(v[2]), Cat({first, extra}));  // began in the first chunk, closed in the second
    EXPECT_EQ(v[2]->pts, 7006u);
    EXPECT_EQ(v[2]->srcOffset, 131072u);
}

// None of these records has subtype 7, so seqState stays 0 and picture starts, headers and data
// are all passed over. Without that rule the output could begin with pictures that no decoder can
// set up.
TEST_F(VideoAssembly, VideoBeforeTheFirstSequenceRecordIsIgnored) {
    ChunkBuilder c;
    c.Add(kVideo, 10, Picture(2)).Add(kVideo, 6, Pes16(0xE0, 500)).Add(kVideo, 2, Bytes(20, 1));
    c.Add(kVideo, 6, Pes16(0xE0, 900)).Add(kVideo, 11, Picture(3));
    ASSERT_EQ(Parse(c.Build()), 0);
    EXPECT_TRUE(writer.nodes.empty());
    EXPECT_EQ(parser.seqState, 0);
}

// The header with 2000 closes the I-picture and leaves its time for the picture to come. The one
// with 3000 finds a time already waiting and must not replace it, so the P-picture goes out with
// 2000.
TEST_F(VideoAssembly, PesHeaderWhileNoPictureIsOpenKeepsTheTime) {
    ChunkBuilder c;
    c.Add(kVideo, 7, Cat({SeqGop(), Picture(1)})).Add(kVideo, 6, Pes16(0xE0, 1000));
    c.Add(kVideo, 6, Pes16(0xE0, 2000)).Add(kVideo, 6, Pes16(0xE0, 3000));  // the second finds no picture open
    c.Add(kVideo, 10, Picture(2)).Add(kVideo, 7, SeqGop());
    ASSERT_EQ(Parse(c.Build()), 0);
    auto v = writer.Of(kNodeVideo);
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0]->pts, 1000u);
    EXPECT_EQ(v[1]->pts, 2000u);
    EXPECT_EQ(Payload(v[1]), Picture(2));
}

// Pictures under one PES header, the ticks per frame in force, and the nodes expected from them.
struct SplitCase {
    int pictures;
    uint32_t frameDuration;
    int nodes;
};

// Covers the standalone family, where a data record may bring a second picture start that has no
// PES header of its own. Only the count of exactly two is split; one or three pictures stay in a
// single node.
class StandaloneSplit : public ParserTest, public ::testing::WithParamInterface<SplitCase> {};

// The second picture has no time of its own, so it is derived: the first stamp plus four frame
// durations. From 9000 that gives 21012 at 3003 ticks and 23400 at 3600.
TEST_P(StandaloneSplit, TwoPicturesUnderOneHeaderBecomeTwoNodes) {
    const SplitCase& sc = GetParam();
    parser.tivoType = RecorderFamily::kStandalone;
    parser.frameDuration = sc.frameDuration;
    Bytes head = Cat({SeqGop(), Picture(1, 50, 0x11)});
    Bytes rest;
    // The loop starts at 1 because the picture in head already counts. With one picture rest stays
    // empty and the data record has no payload, which must not disturb the node.
    for (int i = 1; i < sc.pictures; i++) Put(rest, Picture(3, 30, uint8_t(0x20 + i)));
    ChunkBuilder c;
    c.Add(kVideo, 7, head).Add(kVideo, 6, Pes16(0xE0, 9000)).Add(kVideo, 2, rest).Add(kVideo, 7, SeqGop());
    ASSERT_EQ(Parse(c.Build(), 131072), 0);
    auto v = writer.Of(kNodeVideo);
    ASSERT_EQ(v.size(), size_t(sc.nodes));
    if (sc.nodes == 2) {
        EXPECT_EQ(Payload(v[0]), head);
        EXPECT_EQ(Payload(v[1]), rest);
        EXPECT_EQ(v[0]->pts, 9000u);
        EXPECT_EQ(v[1]->pts, 9000u + 4 * sc.frameDuration);
        // Neither half of a split keeps a source position; both carry kNoOffset, while an unsplit
        // picture keeps the position of its chunk.
        EXPECT_EQ(v[0]->srcOffset, kNoOffset);
        EXPECT_EQ(v[1]->srcOffset, kNoOffset);
    } else {
        EXPECT_EQ(Payload(v[0]), Cat({head, rest}));
        EXPECT_EQ(v[0]->srcOffset, 131072u);
    }
}

// The 3600 case shows that the derived stamp follows frameDuration and is not fixed to 3003.
INSTANTIATE_TEST_SUITE_P(Counts, StandaloneSplit,
                         ::testing::Values(SplitCase{1, 3003, 1}, SplitCase{2, 3003, 2}, SplitCase{2, 3600, 2},
                                           SplitCase{3, 3003, 1}));

// The same record pattern as the two-picture standalone case, but the family decides: both
// pictures stay together in one node.
TEST_F(VideoAssembly, DTivoDoesNotSplitTwoPictures) {
    ChunkBuilder c;
    c.Add(kVideo, 7, Cat({SeqGop(), Picture(1)})).Add(kVideo, 6, Pes16(0xE0, 9000));
    c.Add(kVideo, 2, Picture(3)).Add(kVideo, 7, SeqGop());
    ASSERT_EQ(Parse(c.Build()), 0);
    EXPECT_EQ(writer.Of(kNodeVideo).size(), 1u);
}

// In this family the PES header sits inside the picture record, here behind three leading bytes.
// Its time is read and its 16 bytes are cut out, with the bytes after it moving up. The last
// record only begins a picture that is still open when the chunk ends, so two nodes come out of
// four picture starts.
TEST_F(VideoAssembly, Series2PictureLosesItsEmbeddedPesHeaderAndKeepsItsLength) {
    parser.tivoType = RecorderFamily::kSeries2;
    Bytes before{0xAB, 0xCD, 0xEF};
    Bytes body = Cat({SeqGop(), Picture(1, 100, 0x44)});
    Bytes more(37, 0x66);
    ChunkBuilder c;
    c.Add(kVideo, 7, Cat({before, Pes16(0xE0, 5000), body})).Add(kVideo, 2, more);
    c.Add(kVideo, 10, Cat({Pes16(0xE0, 8003), Picture(2)}));
    // A picture record without its PES header is damaged: dropped with a warning.
    c.Add(kVideo, 11, Picture(3)).Add(kVideo, 11, Cat({Pes16(0xE0, 14009), Picture(3)}));
    ASSERT_EQ(Parse(c.Build(), 393216), 0);
    auto v = writer.Of(kNodeVideo);
    ASSERT_EQ(v.size(), 2u);
    // The node keeps the length it had with the header inside, so 16 zero bytes fill the end: 3 +
    // 16 + body + 37 in total. The leading bytes stay in front and the data record follows the
    // body directly.
    Bytes expect = Cat({before, body, more, Bytes(16, 0)});
    EXPECT_EQ(Payload(v[0]), expect);
    EXPECT_EQ(v[0]->size, before.size() + 16 + body.size() + more.size());
    EXPECT_EQ(v[0]->pts, 5000u);
    EXPECT_EQ(v[0]->srcOffset, 393216u);
    EXPECT_EQ(Payload(v[1]), Cat({Picture(2), Bytes(16, 0)}));
    EXPECT_EQ(v[1]->pts, 8003u);
    EXPECT_TRUE(Logged("WARNING: Encountered a damaged SeriesII Video Frame!"));
}

// ---- audio ----

class AudioAssembly : public ParserTest {
protected:
    // audioHdrLen must match the 11-byte header that Packet puts before the frame, since the
    // parser uses it to find where the audio begins. Startup would set it; these tests do not run
    // Startup.
    void SetUp() override {
        parser.tivoType = RecorderFamily::kDTivo;
        parser.audioHdrLen = 11;
    }
    // One DTivo Layer II packet start record.
    static Bytes Packet(uint32_t pts, const Bytes& frame) { return Cat({Pes11(pts), frame}); }
    // Puts all starts into one chunk and parses it once. The default subtype 3 is the Layer II
    // packet start; AC-3 tests pass 9.
    void Feed(const std::vector<Bytes>& starts, uint8_t subType = 3) {
        ChunkBuilder c;
        for (const Bytes& s : starts) c.Add(kAudio, subType, s);
        ASSERT_EQ(Parse(c.Build()), 0);
    }
};

// Three frames are always behind the writer at the end of this chunk, so five starts yield two
// nodes. The held frame is the third, stamped 94320, and firstAudPTS keeps the stamp of the first
// one sent.
TEST_F(AudioAssembly, FramesLeaveOneStepBehindWithoutHeaders) {
    std::vector<Bytes> starts;
    for (uint32_t k = 0; k < 5; k++) starts.push_back(Packet(90000 + 2160 * k, Mp2Frame(576, uint8_t(k))));
    Feed(starts);
    // The last start stays open, the one before is pending, the one before that held.
    auto a = writer.Of(kNodeAudio);
    ASSERT_EQ(a.size(), 2u);
    for (uint32_t k = 0; k < 2; k++) {
        EXPECT_EQ(Payload(a[k]), Mp2Frame(576, uint8_t(k)));
        EXPECT_EQ(a[k]->pts, 90000 + 2160 * k);
    }
    ASSERT_TRUE(parser.heldAudio);
    EXPECT_EQ(parser.heldAudio->pts, 90000u + 2160 * 2);
    EXPECT_EQ(parser.firstAudPTS, 90000u);
}

// A data record has nothing to join until a start record has opened a packet. If its 100 bytes
// were kept, they would stand before frame 0 and spoil the first payload.
TEST_F(AudioAssembly, DataRecordBeforeAnyStartIsDropped) {
    ChunkBuilder c;
    c.Add(kAudio, 2, Bytes(100, 0x77));
    for (uint32_t k = 0; k < 4; k++) c.Add(kAudio, 3, Packet(90000 + 2160 * k, Mp2Frame(576, uint8_t(k))));
    ASSERT_EQ(Parse(c.Build()), 0);
    auto a = writer.Of(kNodeAudio);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(Payload(a[0]), Mp2Frame(576, 0));
}

// The 576-byte frame is cut into pieces of 200, 200 and 176 bytes. Subtypes 2 and 4 both continue
// the open packet, and the three further starts push the joined frame through to the writer.
TEST_F(AudioAssembly, ContinuationRecordsJoinTheirPacket) {
    Bytes f = Mp2Frame(576, 9);
    ChunkBuilder c;
    c.Add(kAudio, 3, Cat({Pes11(90000), Bytes(f.begin(), f.begin() + 200)}));
    c.Add(kAudio, 2, Bytes(f.begin() + 200, f.begin() + 400)).Add(kAudio, 4, Bytes(f.begin() + 400, f.end()));
    for (uint32_t k = 1; k < 4; k++) c.Add(kAudio, 3, Packet(90000 + 2160 * k, Mp2Frame()));
    ASSERT_EQ(Parse(c.Build()), 0);
    ASSERT_EQ(writer.Of(kNodeAudio).size(), 1u);
    EXPECT_EQ(Payload(writer.Of(kNodeAudio)[0]), f);
}

class StartOffset : public AudioAssembly, public ::testing::WithParamInterface<int> {};

// Junk before the PES header of the very first packet is tolerated up to five bytes. With six the
// whole packet is given up, and the audio begins with the next one at 92160.
TEST_P(StartOffset, FirstGatheringMustStartWithinFiveBytes) {
    const int junk = GetParam();
    std::vector<Bytes> starts;
    starts.push_back(Cat({Bytes(size_t(junk), 0x42), Packet(90000, Mp2Frame(576, 1))}));
    for (uint32_t k = 1; k < 5; k++) starts.push_back(Packet(90000 + 2160 * k, Mp2Frame(576, uint8_t(k + 1))));
    Feed(starts);
    auto a = writer.Of(kNodeAudio);
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a[0]->pts, junk <= 5 ? 90000u : 92160u);
}

INSTANTIATE_TEST_SUITE_P(Offsets, StartOffset, ::testing::Values(0, 5, 6));

// A frame must leave with the standard length of 576 bytes. The packet with 566 bytes gets ten
// zeros at its end, and the one with 586 loses its last ten bytes.
TEST_F(AudioAssembly, ShortPacketIsPaddedAndLongOneCut) {
    Bytes full = Mp2Frame(576, 0x5A);
    Bytes shortFrame(full.begin(), full.end() - 10);
    Bytes longFrame = Cat({full, Bytes(10, 0x99)});
    std::vector<Bytes> starts{Packet(90000, shortFrame), Packet(92160, longFrame)};
    for (uint32_t k = 2; k < 5; k++) starts.push_back(Packet(90000 + 2160 * k, Mp2Frame()));
    Feed(starts);
    auto a = writer.Of(kNodeAudio);
    ASSERT_GE(a.size(), 2u);
    EXPECT_EQ(Payload(a[0]), Cat({shortFrame, Bytes(10, 0)}));
    EXPECT_EQ(Payload(a[1]), full);
}

struct GateCase {
    uint32_t before;  // ticks ahead of the first picture
    bool kept;
};
class EarlyAudioGate : public AudioAssembly, public ::testing::WithParamInterface<GateCase> {};

// Half a Layer II frame is 1080 ticks. Audio starting 1200 ahead, at 498800, loses its first frame
// and begins at 500960; audio 1000 ahead, at 499000, is kept. firstAudPTS must name the first
// frame kept, not the first one seen.
TEST_P(EarlyAudioGate, AudioMoreThanHalfAFrameAheadOfVideoIsDumped) {
    parser.firstVidPTS = 500000;
    uint32_t first = 500000 - GetParam().before;
    std::vector<Bytes> starts;
    for (uint32_t k = 0; k < 5; k++) starts.push_back(Packet(first + 2160 * k, Mp2Frame(576, uint8_t(k))));
    Feed(starts);
    auto a = writer.Of(kNodeAudio);
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a[0]->pts, GetParam().kept ? first : first + 2160);
    EXPECT_EQ(parser.firstAudPTS, a[0]->pts);
}

INSTANTIATE_TEST_SUITE_P(Ticks, EarlyAudioGate, ::testing::Values(GateCase{1200, false}, GateCase{1000, true}));

// The stamps are 90000, 92880, 132880, 135760 and 138640. The second frame is held when the jump
// of 40000 shows up, and it is restamped to 130000, one AC-3 step of 2880 before its successor.
// The gap therefore lies in front of the held frame instead of behind it.
TEST_F(AudioAssembly, Ac3HeldFrameFarBehindIsMovedUp) {
    std::vector<Bytes> starts;
    uint32_t pts[5] = {90000, 92880, 92880 + 40000, 92880 + 42880, 92880 + 45760};
    for (uint32_t p : pts) starts.push_back(Cat({Pes14(p), Ac3Frame()}));
    Feed(starts, 9);
    auto a = writer.Of(kNodeAudio);
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(Payload(a[0]), Ac3Frame());
    EXPECT_EQ(a[0]->pts, 90000u);
    EXPECT_EQ(a[1]->pts, pts[2] - 2880);
}

// Every start here goes in under subtype 3, the AC-3 ones too, so the change has to be found in
// the data and not in the record type.
TEST_F(AudioAssembly, CodingChangeIsLogged) {
    std::vector<Bytes> starts{Packet(90000, Mp2Frame()), Packet(92160, Mp2Frame()), Cat({Pes14(94320), Ac3Frame()}),
                              Cat({Pes14(97200), Ac3Frame()})};
    Feed(starts);
    EXPECT_TRUE(Logged("***** Detected an AUDIO type change! From LayerII to Dolby51 *****"));
}

// Level-3 lines of the walk: a video record shows its payload offset in the
// chunk; the early-audio gate shows both stamps signed (an unknown first
// picture as -1).
class AssemblyTrace : public ParserTest {
protected:
    // Verbosity 3 has to be given at construction, because the job context takes its settings
    // there.
    AssemblyTrace() : ParserTest(3) {}
};

TEST_F(AssemblyTrace, RecordOffsetsAndGateStamps) {
    parser.tivoType = RecorderFamily::kDTivo;
    parser.audioHdrLen = 11;
    ChunkBuilder c;
    Bytes first = Cat({SeqGop(), Picture(1)});
    c.Add(kVideo, 7, first).Add(kVideo, 6, Pes16(0xE0, 90000)).Add(kVideo, 2, Bytes(24, 1));
    for (uint32_t k = 0; k < 3; k++) c.Add(kAudio, 3, Cat({Pes11(90000 + 2160 * k), Mp2Frame()}));
    ASSERT_EQ(Parse(c.Build()), 0);
    char line[64];
    // The payloads follow a 4-byte chunk header and six 16-byte record headers, three video and
    // three audio. Before record 2 lie the payload of record 0 and the 16-byte PES header of
    // record 1. Its own 24 bytes are the 0x18 in the line.
    const size_t dataAt = 4 + 16 * 6 + first.size() + 16;
    std::snprintf(line, sizeof line, "video at rec 2 ofs 0x%zx size 0x18\n", dataAt);
    for (const char* want : {static_cast<const char*>(line), "Checking Skip on PTS: (90000) 00:00:01.000",
                             "firstVidPTS:          (-1) "})
        EXPECT_TRUE(Logged(want)) << want << "\n" << report.log;
}

struct FamilyAudio {
    int family;
    int hdrLen;
};
class AudioHeaders : public ParserTest, public ::testing::WithParamInterface<FamilyAudio> {};

// Family 0 sends the header as a record of its own and the frame in a data record after it; family
// 2 has both in one record. Either way no header byte may be left in the payload. Four starts
// release one frame.
TEST_P(AudioHeaders, EachFamilyStripsItsOwnPesHeader) {
    parser.tivoType = static_cast<RecorderFamily>(GetParam().family);
    parser.audioHdrLen = GetParam().hdrLen;
    ChunkBuilder c;
    for (uint32_t k = 0; k < 4; k++) {
        uint32_t pts = 90000 + 2160 * k;
        Bytes frame = Mp2Frame(576, uint8_t(k));
        if (GetParam().family == 0) {
            c.Add(kAudio, 3, Pes16(0xC0, pts)).Add(kAudio, 2, frame);
        } else {
            c.Add(kAudio, 3, Cat({Pes16(0xC0, pts), frame}));
        }
    }
    ASSERT_EQ(Parse(c.Build()), 0);
    auto a = writer.Of(kNodeAudio);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(Payload(a[0]), Mp2Frame(576, 0));
    EXPECT_EQ(a[0]->pts, 90000u);
}

INSTANTIATE_TEST_SUITE_P(Families, AudioHeaders, ::testing::Values(FamilyAudio{0, 16}, FamilyAudio{2, 16}));

}  // namespace
}  // namespace velmora::test
