// How packs are closed, on pictures and frames sized to hit each rule.
#include "mux_fixture.h"

namespace velmora::muxtest {
namespace {

// A picture of `size` bytes whose picture header says `type` (1 I, 2 P, 3 B).
test::Bytes Picture(int type, size_t size) {
    test::Bytes b(size, 0x11);
    b[0] = 0;
    b[1] = 0;
    b[2] = 1;
    b[3] = 0;
    b[4] = 0;
    b[5] = static_cast<uint8_t>(type << 3);
    return b;
}

test::Bytes Frame(uint8_t first, uint8_t second, size_t size) {
    test::Bytes b(size, 0x22);
    b[0] = first;
    b[1] = second;
    return b;
}

constexpr uint32_t kPts = 900000;

class PackRulesTest : public MuxFixture {
protected:
    // Writes the nodes through the multiplexer and reads the stream back.
    Stream Run(ProgramStreamMux& mux, std::vector<MuxNodePtr> nodes, size_t packSize = 2048) {
        EXPECT_EQ(mux.Open(input()), 0) << report.log;
        EXPECT_EQ(mux.Begin(StreamInfo{}), 1);
        for (MuxNodePtr& n : nodes) mux.AddPacket(std::move(n));
        const std::string out = mux.mainName();
        mux.Close();
        return Read(out, packSize);
    }
};

struct ClosingCase {
    bool vob;
    uint32_t free;       // bytes the picture leaves free in its pack
    size_t stuffing;     // expected PES stuffing
    size_t padding;      // expected padding packet bytes
};

class VideoClosingTest : public PackRulesTest, public ::testing::WithParamInterface<ClosingCase> {};

TEST_P(VideoClosingTest, ClosesThePackByStuffingOrPadding) {
    const ClosingCase& c = GetParam();
    ProgramStreamMux mux(ctx, c.vob, 2048);
    // The first picture's header: PTS, DTS and the P-STD extension, 22 bytes.
    const size_t size = 2034 - 22 - c.free;
    std::vector<MuxNodePtr> nodes;
    nodes.push_back(test::VideoNode(Picture(1, size), kPts));
    const Stream s = Run(mux, std::move(nodes));
    ASSERT_TRUE(s.endCode);
    // Behind the navigation pack or the leading pack.
    ASSERT_GT(s.packs.size(), 1u);
    const Pack& p = s.packs[1];
    ASSERT_EQ(p.pes.size(), 1u);
    EXPECT_EQ(p.pes[0].stuffing, c.stuffing);
    EXPECT_EQ(p.padding, c.padding);
    EXPECT_EQ(mux.stuffedBytes, c.stuffing);
    EXPECT_EQ(s.video, Picture(1, size));
}

INSTANTIATE_TEST_SUITE_P(Rules, VideoClosingTest,
                         ::testing::Values(ClosingCase{false, 1, 1, 0}, ClosingCase{false, 24, 24, 0},
                                           ClosingCase{false, 25, 0, 25}, ClosingCase{true, 1, 1, 0},
                                           ClosingCase{true, 9, 9, 0},
                                           // exactly 10 free: a padding packet with 4 data bytes
                                           ClosingCase{true, 10, 0, 10}, ClosingCase{true, 11, 0, 11}));

class AudioClosingTest : public PackRulesTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(AudioClosingTest, FewerThanSevenFreeBytesAreStuffing) {
    const uint32_t free = GetParam();
    ProgramStreamMux mux(ctx, false, 2048);
    // Pack header 14, PES header with PTS and P-STD extension 17.
    const size_t size = 2048 - 31 - free;
    std::vector<MuxNodePtr> nodes;
    nodes.push_back(test::AudioNode(Frame(0xFF, 0xFD, size), kPts));
    const Stream s = Run(mux, std::move(nodes));
    ASSERT_EQ(s.packs.size(), 3u);  // leading pack, audio, end
    const Pack& p = s.packs[1];
    ASSERT_EQ(p.pes.size(), 1u);
    EXPECT_EQ(p.pes[0].id, 0xC0);
    EXPECT_EQ(p.pes[0].stuffing, free < 7 ? free : 0u);
    EXPECT_EQ(p.padding, free < 7 ? 0u : free);
}

INSTANTIATE_TEST_SUITE_P(Rules, AudioClosingTest, ::testing::Values(1u, 6u, 7u, 40u));

TEST_F(PackRulesTest, AudioThatTurnsToAc3WritesTheMpegPackFirst) {
    ProgramStreamMux mux(ctx, false, 2048);
    std::vector<MuxNodePtr> nodes;
    for (int i = 0; i < 3; ++i) nodes.push_back(test::AudioNode(Frame(0xFF, 0xFD, 500), kPts + i * 2160));
    for (int i = 3; i < 6; ++i) nodes.push_back(test::AudioNode(Frame(0x0B, 0x77, 600), kPts + i * 2160));
    const Stream s = Run(mux, std::move(nodes));
    ASSERT_EQ(s.audioPes.size(), 2u);
    const Pes& mpeg = s.at(s.audioPes[0]);
    const Pes& ac3 = s.at(s.audioPes[1]);
    EXPECT_EQ(mpeg.id, 0xC0);
    EXPECT_EQ(mpeg.payload.size(), 1500u);
    EXPECT_EQ(ac3.id, 0xBD);
    ASSERT_EQ(ac3.payload.size(), 4u + 1800u);
    EXPECT_EQ(ac3.payload[0], 0x80);
    EXPECT_EQ(ac3.payload[1], 3);  // three frames start in it
    EXPECT_EQ((ac3.payload[2] << 8) | ac3.payload[3], 1);
    EXPECT_EQ(ac3.pts, 8 * 3003 + 3 * 2160);
}

TEST_F(PackRulesTest, BPicturesCarryPtsOnlyOthersPtsAndDts) {
    ProgramStreamMux mux(ctx, false, 2048);
    std::vector<MuxNodePtr> nodes;
    nodes.push_back(test::VideoNode(Picture(1, 3000), kPts));
    nodes.push_back(test::VideoNode(Picture(2, 800), kPts + 3 * 3003));
    nodes.push_back(test::VideoNode(Picture(3, 300), kPts + 3003));
    const Stream s = Run(mux, std::move(nodes));
    std::vector<std::pair<int64_t, int64_t>> stamps;
    for (const Stream::Ref& r : s.videoPes)
        if (s.at(r).pts >= 0) stamps.emplace_back(s.at(r).pts, s.at(r).dts);
    const int64_t base = 8 * 3003;
    ASSERT_EQ(stamps.size(), 3u);
    EXPECT_EQ(stamps[0], std::make_pair(base, base - 3 * 3003));
    EXPECT_EQ(stamps[1], std::make_pair(base + 3 * 3003, base));
    EXPECT_EQ(stamps[2], std::make_pair(base + 3003, int64_t{-1}));
}

TEST_F(PackRulesTest, PumpWritesNothingWhileLessThanTenSecondsAreQueued) {
    ProgramStreamMux mux(ctx, false, 2048);
    ASSERT_EQ(mux.Open(input()), 0);
    ASSERT_EQ(mux.Begin(StreamInfo{}), 1);
    // 9.9 seconds of audio.
    for (uint32_t i = 0; i * 2160 < 891000; ++i) mux.AddPacket(test::AudioNode(Frame(0xFF, 0xFD, 500), kPts + i * 2160));
    mux.Pump(PumpMode::kRoutine);
    EXPECT_EQ(mux.packsWritten(), 1u);  // the leading pack only
    for (uint32_t i = 0; i < 10; ++i) mux.AddPacket(test::AudioNode(Frame(0xFF, 0xFD, 500), kPts + 891000 + i * 2160));
    mux.Pump(PumpMode::kRoutine);
    EXPECT_GT(mux.packsWritten(), 1u);
    mux.Close();
}

TEST_F(PackRulesTest, GopIPictureThatDoesNotFitClosesThePackFirst) {
    GopStreamMux mux(ctx, false, 2048);
    std::vector<MuxNodePtr> nodes;
    // I: 22 header bytes + 1000; P continues that packet and leaves 15 bytes
    // free, too few for the next I-picture's 19-byte header.
    nodes.push_back(test::VideoNode(Picture(1, 1000), kPts));
    nodes.push_back(test::VideoNode(Picture(2, 997), kPts + 3003));
    nodes.push_back(test::VideoNode(Picture(1, 500), kPts + 2 * 3003));
    const Stream s = Run(mux, std::move(nodes));
    ASSERT_TRUE(s.endCode);
    ASSERT_GE(s.packs.size(), 3u);
    EXPECT_EQ(s.packs[1].padding, 15u);
    ASSERT_EQ(s.packs[2].pes.size(), 1u);
    EXPECT_EQ(s.packs[2].pes[0].offset, 14u);
    EXPECT_GE(s.packs[2].pes[0].pts, 0);
}

TEST_F(PackRulesTest, VcdPacksAreAllLong) {
    for (bool vob : {false, true}) {
        ProgramStreamMux mux(ctx, vob, 2324);
        std::vector<MuxNodePtr> nodes;
        nodes.push_back(test::VideoNode(Picture(1, 5000), kPts));
        nodes.push_back(test::AudioNode(Frame(0xFF, 0xFD, 576), kPts));
        const Stream s = Run(mux, std::move(nodes), 2324);  // the reader insists on 2324-byte packs
        ASSERT_TRUE(s.endCode);
        EXPECT_EQ(s.packs[0].nav, vob);
        if (vob) {
            EXPECT_EQ(s.packs[0].padding, 276u);
        }
    }
}

}  // namespace
}  // namespace velmora::muxtest
