// The multiplexer's cut states, checked on the queues they fill (no packing).
#include <algorithm>

#include "mux_fixture.h"
#include "velmora/output/cut_mux.h"

namespace velmora::muxtest {
namespace {

constexpr uint32_t kFirstPts = 900000;

// Test access to the protected drain step.
struct TestMux : ProgramStreamMux {
    using ProgramStreamMux::ProgramStreamMux;
    using OutputWriter::Drain;
};

class CutStatesTest : public MuxFixture {
protected:
    CutStatesTest() {
        video = EncodeVideo(VideoSpec{}, kFirstPts);
        audio = EncodeAudio(AudioKind::kMp2, 15.5, kFirstPts + 1000);
        for (const Unit& u : video)
            if (u.type == 1) iTimes.push_back(u.pts);
    }
    void AddCut(uint32_t start, uint32_t end, uint32_t startFrame = kNoPts, uint32_t endFrame = kNoPts) {
        CutEntry& c = ctx.cuts.cutTable[static_cast<size_t>(ctx.cuts.cutCount++)];
        c.start = start;
        c.end = end;
        c.startFrame = startFrame;
        c.endFrame = endFrame;
    }
    // Feeds everything without pumping, so the queues hold the result.
    void FeedAll(TestMux& mux) {
        Feed(mux, video, audio, 1 << 30);
        mux.Drain();
    }
    static std::vector<const MuxNode*> Nodes(const MuxQueue& q) {
        std::vector<const MuxNode*> out;
        for (const MuxNode* n = q.front(); n != nullptr; n = n->next.get()) out.push_back(n);
        return out;
    }
    size_t VideoOutside(const CutSpans& cuts) const { return CountOutsideCuts(video, cuts, false); }
    size_t AudioOutside(const CutSpans& cuts) const { return CountOutsideCuts(audio, cuts, true); }

    std::vector<Unit> video, audio;
    std::vector<uint32_t> iTimes;  // display times of the I-pictures, in order
};

TEST_F(CutStatesTest, TwoCutsRemoveExactlyTheirGroupsAndTheStreamRunsOn) {
    ASSERT_GT(iTimes.size(), 30u);
    const uint32_t s1 = iTimes[5], e1 = iTimes[9], s2 = iTimes[20], e2 = iTimes[26];
    AddCut(PacketTime(s1), PacketTime(e1));
    AddCut(PacketTime(s2), PacketTime(e2));
    TestMux mux(ctx, false, 2048);
    FeedAll(mux);

    const auto v = Nodes(mux.videoQueue);
    EXPECT_EQ(v.size(), VideoOutside({{s1, e1}, {s2, e2}}));
    const auto a = Nodes(mux.audioQueue);
    EXPECT_EQ(a.size(), AudioOutside({{s1, e1}, {s2, e2}}));

    // Display times run on without a gap.
    std::vector<uint32_t> shown;
    for (const MuxNode* n : v) shown.push_back(n->pts);
    std::sort(shown.begin(), shown.end());
    for (size_t i = 1; i < shown.size(); ++i) {
        const uint32_t d = shown[i] - shown[i - 1];
        EXPECT_NEAR(static_cast<double>(d), 3003.0, 90.0) << "at picture " << i;
    }
    for (size_t i = 1; i < a.size(); ++i) {
        const uint32_t d = a[i]->pts - a[i - 1]->pts;
        EXPECT_GT(d, 0u);
        EXPECT_LE(d, 2u * 2160u) << "at frame " << i;
    }
    const uint32_t shift1 = PacketTime(e1) - PacketTime(s1);
    const uint32_t shift2 = shift1 + PacketTime(e2) - PacketTime(s2);
    EXPECT_EQ(mux.cutShift(), shift2);

    // The join pictures carry the mark; the B-pictures shown before each cut follow them.
    std::vector<size_t> marked;
    for (size_t i = 0; i < v.size(); ++i)
        if (v[i]->mark) marked.push_back(i);
    ASSERT_EQ(marked.size(), 2u);
    EXPECT_EQ(v[marked[0]]->pts, e1 - shift1);
    EXPECT_EQ(v[marked[1]]->pts, e2 - shift2);
    for (size_t m : marked) {
        ASSERT_LT(m + 2, v.size());
        EXPECT_EQ(PictureTypeOf(*v[m]), 1);
        EXPECT_EQ(PictureTypeOf(*v[m + 1]), 3);
        EXPECT_LT(v[m + 1]->pts, v[m]->pts);
    }

    // Audio keeps its distance to the video across each join.
    auto firstAudioFrom = [&](uint32_t t) {
        for (const Unit& u : audio)
            if (u.pts >= t) return u.pts;
        return kNoPts;
    };
    for (auto [e, shift] : {std::pair{e1, shift1}, std::pair{e2, shift2}}) {
        const uint32_t src = firstAudioFrom(PacketTime(e)) - e;
        bool found = false;
        for (const MuxNode* n : a) {
            if (n->pts + shift == firstAudioFrom(PacketTime(e))) {
                EXPECT_EQ(n->pts - (e - shift), src);
                found = true;
            }
        }
        EXPECT_TRUE(found);
    }
}

TEST_F(CutStatesTest, ACutFromTimeZeroStartsAtItsEnd) {
    const uint32_t e = iTimes[5];
    AddCut(0, PacketTime(e));
    TestMux mux(ctx, false, 2048);
    FeedAll(mux);
    const auto v = Nodes(mux.videoQueue);
    ASSERT_FALSE(v.empty());
    EXPECT_EQ(v[0]->mark, 1u);
    EXPECT_EQ(v[0]->pts, e - PacketTime(e));
    EXPECT_EQ(v.size(), VideoOutside({{0, e}}));
    const auto a = Nodes(mux.audioQueue);
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a.size(), AudioOutside({{0, e}}));
    EXPECT_LT(a[0]->pts, 2160u + 90u);
}

TEST_F(CutStatesTest, ACutToTheEndStopsTheReadingTenSecondsIn) {
    const uint32_t s = iTimes[5];
    AddCut(PacketTime(s), kCutToEnd);
    TestMux mux(ctx, false, 2048);
    FeedAll(mux);
    EXPECT_TRUE(ctx.running.load());
    EXPECT_EQ(mux.state(), WriterState::kRanOut);
    for (const MuxNode* n : Nodes(mux.videoQueue)) EXPECT_LT(n->pts, s);
    for (const MuxNode* n : Nodes(mux.audioQueue)) EXPECT_LT(n->pts, PacketTime(s));
    // The B-pictures behind the cut-start picture are shown before it and
    // lean on it; with no join after the cut, the group before is re-encoded
    // with them as its last pictures: every picture before the cut stays,
    // timed without a gap.
    size_t trailingB = 0;
    auto it = std::find_if(video.begin(), video.end(), [&](const Unit& u) { return u.pts == s; });
    for (++it; it != video.end() && it->type == 3; ++it) ++trailingB;
    EXPECT_EQ(trailingB, 2u);
    const auto v = Nodes(mux.videoQueue);
    EXPECT_EQ(v.size(), VideoOutside({{s, 0xFFFFFFFF}}));
    std::vector<uint32_t> shown;
    for (const MuxNode* n : v) shown.push_back(n->pts);
    std::sort(shown.begin(), shown.end());
    for (size_t i = 1; i < shown.size(); ++i) EXPECT_EQ(shown[i] - shown[i - 1], 3003u) << i;
    EXPECT_EQ(shown.back() + 3003u, s);
}

TEST_F(CutStatesTest, EdgesBetweenPicturesMoveToTheNextGroup) {
    // Fourteen and a half frame periods after an I-picture: no picture there.
    const uint32_t s = iTimes[5] + 43500, e = iTimes[9] + 43500;
    AddCut(PacketTime(s), PacketTime(e));
    TestMux mux(ctx, false, 2048);
    FeedAll(mux);
    // The cut runs from the next I-picture after each edge.
    const uint32_t s0 = *std::upper_bound(iTimes.begin(), iTimes.end(), s);
    const uint32_t e0 = *std::upper_bound(iTimes.begin(), iTimes.end(), e);
    EXPECT_EQ(Nodes(mux.videoQueue).size(), VideoOutside({{s0, e0}}));
    EXPECT_NE(report.log.find("the cut starts at"), std::string::npos);
    EXPECT_NE(report.log.find("the cut ends at"), std::string::npos);
}

}  // namespace
}  // namespace velmora::muxtest
