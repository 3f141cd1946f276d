// Multiplexer traces a user reads at higher verbose levels: the block rate
// of every second, the block variant's sizing decisions, and the GOP
// scheduler's round lines.
#include <sstream>

#include "common/clock_time.h"
#include "mux_fixture.h"

namespace velmora::muxtest {
namespace {

constexpr uint32_t kPts = 900000;

// A picture of exactly `size` bytes of the given type.
test::Bytes SizedPicture(int type, size_t size) {
    test::Bytes b = test::BarePicture(type);
    b.resize(size, 0x11);
    return b;
}

test::Bytes LayerTwoFrame(size_t size) {
    test::Bytes b(size, 0x22);
    b[0] = 0xFF;
    b[1] = 0xFD;
    return b;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

class ReviewCasesTest : public MuxFixture {
protected:
    void Verbose(int level) { ctx.trace.setVerbose(level); }
    void Run(ProgramStreamMux& mux, std::vector<MuxNodePtr> nodes, bool pumpEach = false) {
        ASSERT_EQ(mux.Open(input()), 0) << report.log;
        ASSERT_EQ(mux.Begin(StreamInfo{}), 1);
        for (MuxNodePtr& n : nodes) {
            mux.AddPacket(std::move(n));
            if (pumpEach) mux.Pump(PumpMode::kRoutine);
        }
        mux.Close();
        ASSERT_FALSE(mux.failed()) << report.log;
    }
};

TEST_F(ReviewCasesTest, ASecondThatCompletesNoPackStillLogsItsRate) {
    Verbose(1);
    ProgramStreamMux mux(ctx, false, 2048);
    // Eleven seconds of 10-byte frames: one second holds 420 bytes, less than a pack.
    std::vector<MuxNodePtr> nodes;
    for (uint32_t i = 0; i * 2160 < 11 * 90000; ++i) nodes.push_back(test::AudioNode(LayerTwoFrame(10), kPts + i * 2160));
    Run(mux, std::move(nodes), true);
    EXPECT_NE(report.log.find("MUX: Calculated fullSize = 0\nMUX: muxRate == 0\n"), std::string::npos) << report.log;
    // The packs still carry a real rate: the final flush's.
    const Stream s = Read(mux.mainName(), 2048);
    for (const Pack& p : s.packs) EXPECT_GT(p.muxRate, 0u);
}

struct SizingCase {
    const char* name;
    bool gop;
    size_t pictureSize;    // of the one I-picture
    const char* sizing;    // the block variant's sizing trace (nullptr: none)
    const char* writing;   // the packing trace
};

class SizingTraceTest : public ReviewCasesTest, public ::testing::WithParamInterface<SizingCase> {};

TEST_P(SizingTraceTest, VobPackingTellsTheSizingDecisionToo) {
    const SizingCase& c = GetParam();
    Verbose(3);
    std::unique_ptr<ProgramStreamMux> mux;
    if (c.gop)
        mux = std::make_unique<GopStreamMux>(ctx, true, 2048);
    else
        mux = std::make_unique<ProgramStreamMux>(ctx, true, 2048);
    std::vector<MuxNodePtr> nodes;
    nodes.push_back(test::VideoNode(SizedPicture(1, c.pictureSize), kPts));
    Run(*mux, std::move(nodes));
    EXPECT_NE(report.log.find(c.writing), std::string::npos) << report.log;
    if (c.sizing != nullptr) {
        const size_t sized = report.log.find(c.sizing);
        ASSERT_NE(sized, std::string::npos) << report.log;
        EXPECT_LT(sized, report.log.find(c.writing));
    }
    // The GOP variant has no sizing pass.
    if (c.gop) {
        EXPECT_EQ(report.log.find("VOB: SMALL"), std::string::npos) << report.log;
    }
}

// The I-picture's header is 22 bytes (PTS, DTS, P-STD); a pack holds 2034.
INSTANTIATE_TEST_SUITE_P(
    Rules, SizingTraceTest,
    ::testing::Values(
        SizingCase{"Cached", false, 1000, "VOB: SMALL: PASS1: We have only a really small amount left. Just cache the data!\n",
                   "MUX: SMALL: We have only a really small amount left. Just cache the data!\n"},
        SizingCase{"TenFree", false, 2034 - 22 - 10, "VOB: SMALL: CLOSE: == -10!\n", "MUX: CLOSE: == -10\n"},
        SizingCase{"FiveFree", false, 2034 - 22 - 5, "VOB: SMALL: CLOSE: > -10 < Max -> Pad == 5\n",
                   "MUX: CLOSE: > -10 < Max -> Pad == 5\n"},
        SizingCase{"Split", false, 5000, "VOB: SMALL: We are in the 'way too much' pump stage!\n",
                   "MUX: PUMP: We have 'way to much' left. Just save it and loop!\n"},
        SizingCase{"GopTenFree", true, 2034 - 22 - 10, nullptr, "MUX: CLOSE: == -10\n"},
        SizingCase{"GopSplit", true, 5000, nullptr, "MUX: PUMP: We have 'way to much' left. Just save it and loop!\n"}),
    [](const ::testing::TestParamInfo<SizingCase>& p) { return std::string(p.param.name); });

TEST_F(ReviewCasesTest, GopRoundLinesShowTheSystemClockOfEveryRound) {
    // Audio alone: two 1000-byte frames fill a pack, so the scheduler waits
    // slot by slot for the next frame's time.
    auto write = [&](int verbose) {
        Verbose(verbose);
        GopStreamMux mux(ctx, false, 2048);
        std::vector<MuxNodePtr> nodes;
        for (uint32_t i = 0; i < 40; ++i) nodes.push_back(test::AudioNode(LayerTwoFrame(1000), kPts + i * 2160));
        Run(mux, std::move(nodes));
        return test::ReadFile(mux.mainName());
    };
    const test::Bytes quiet = write(0);
    const test::Bytes traced = write(2);
    // Waiting slot by slot or in one step writes the same stream.
    EXPECT_EQ(traced, quiet);
    // Rounds: no video column (24 blanks), then the clock, then the audio times.
    std::vector<uint32_t> clocks;
    for (const std::string& l : Lines(report.log)) {
        if (l.size() < 42 || l.compare(0, 25, std::string(25, ' ')) != 0) continue;
        std::istringstream words(l);
        std::string clock;
        words >> clock;
        const uint32_t t = ParseClockTime(clock);
        ASSERT_NE(t, kNoPts) << l;
        clocks.push_back(t);
    }
    ASSERT_GT(clocks.size(), 40u) << report.log;
    // After the leading pack: 2048 bytes at 10.08 Mbit/s, 146 ticks, shown as 1 ms.
    EXPECT_EQ(clocks.front(), 90u);
    for (size_t i = 1; i < clocks.size(); ++i) {
        EXPECT_GE(clocks[i], clocks[i - 1]);
        // One pack slot is 1.6 ms: no round goes unlogged.
        EXPECT_LE(clocks[i] - clocks[i - 1], 2u * 90u) << "round " << i;
    }
}

// A time stamp ten minutes ahead (damage) is not waited for slot by slot at
// verbose 2: that wrote a round line for every 1.6 ms of the gap and held
// the job for minutes. The stream is still the one a quiet run writes.
TEST_F(ReviewCasesTest, GopRoundLinesCrossALongGapAtOnce) {
    auto write = [&](int verbose) {
        Verbose(verbose);
        report.log.clear();
        GopStreamMux mux(ctx, false, 2048);
        std::vector<MuxNodePtr> nodes;
        for (uint32_t i = 0; i < 40; ++i) {
            const uint32_t gap = i >= 20 ? 600u * 90000u : 0u;
            nodes.push_back(test::AudioNode(LayerTwoFrame(1000), kPts + i * 2160 + gap));
        }
        Run(mux, std::move(nodes));
        return test::ReadFile(mux.mainName());
    };
    const test::Bytes quiet = write(0);
    const test::Bytes traced = write(2);
    EXPECT_EQ(traced, quiet);
    const size_t lines = Lines(report.log).size();
    EXPECT_GT(lines, 40u);
    EXPECT_LT(lines, 2000u) << "a line for every slot of the gap";
}

}  // namespace
}  // namespace velmora::muxtest
