// The video holding queue: display-order time stamps for pictures that
// arrive in decode order, the once-only drop of the first open group's
// leading B-pictures, and the field-repeat durations.
#include <gtest/gtest.h>

#include "common/clock_time.h"
#include "common/es_headers.h"
#include "es_builder.h"
#include "vob_harness.h"

namespace velmora::vobtest {
namespace {

using namespace velmora::estest;

class FrameQueueTest : public ::testing::Test {
protected:
    FrameQueueTest() : FrameQueueTest(0) {}
    explicit FrameQueueTest(int verbose) : ctx(Make(verbose), &report), queue(ctx) { queue.sink = &writer; }
    static Settings Make(int verbose) {
        Settings s;
        s.verbose = verbose;
        return s;
    }
    // Queues a picture of the given type; `rff` sets repeat_first_field.
    void Q(int type, uint32_t pts = kNoPts, bool rff = false) {
        Bytes b = Picture(type, 300, type == 1, 720, 480, rff);
        b.push_back(static_cast<uint8_t>(tag++));  // tells the pictures apart
        MuxNodePtr n = NewVideoNode(static_cast<uint32_t>(b.size()), pts);
        std::memcpy(n->data.get(), b.data(), b.size());
        queue.QueuePicture(std::move(n), type);
    }
    // (type, pts) of what reached the writer, in order.
    std::vector<std::pair<int, uint32_t>> Out() const {
        std::vector<std::pair<int, uint32_t>> out;
        for (const Captured& c : CapturedOf(writer, kNodeVideo)) out.emplace_back(PictureType(c.bytes.data(), c.bytes.size()), c.pts);
        return out;
    }
    using Seq = std::vector<std::pair<int, uint32_t>>;

    StringReport report;
    JobContext ctx;
    test::PacketCapture writer;
    FrameQueue queue;
    int tag = 0;
};

TEST_F(FrameQueueTest, FirstOpenGroupLosesItsLeadingBPicturesOnce) {
    const uint32_t t = 900000;
    Q(1, t);
    Q(3);
    Q(3);
    Q(2);
    EXPECT_EQ(Out(), (Seq{{1, t}}));
    EXPECT_EQ(queue.runPTS, t + 3003);
    EXPECT_EQ(queue.bFreed, 1);

    // Later groups keep their B-pictures: P B B P with the P unstamped.
    const uint32_t r = queue.runPTS;
    Q(3);
    Q(3);
    Q(2);
    EXPECT_EQ(Out(), (Seq{{1, t}, {2, r + 6006}, {3, r}, {3, r + 3003}}));
    EXPECT_EQ(queue.runPTS, r + 9009);

    // An I-picture with its own stamp resynchronises the count.
    Q(3);
    Q(1, 5000000);
    Q(2);
    Seq out = Out();
    ASSERT_EQ(out.size(), 7u);
    EXPECT_EQ(out[4], (std::pair<int, uint32_t>{2, r + 9009 + 3003}));  // the held P after its B
    EXPECT_EQ(out[5], (std::pair<int, uint32_t>{3, r + 9009}));
    EXPECT_EQ(out[6], (std::pair<int, uint32_t>{1, 5000000}));
    EXPECT_EQ(queue.runPTS, 5000000u + 3003);
    EXPECT_EQ(report.log, "");
}

TEST_F(FrameQueueTest, AClosedFirstGroupKeepsEverything) {
    Q(1, 1000);
    Q(2);
    Q(3);
    Q(3);
    Q(2);
    queue.FlushHoldQueue();
    EXPECT_EQ(Out(), (Seq{{1, 1000}, {2, 1000 + 3 * 3003}, {3, 1000 + 3003}, {3, 1000 + 2 * 3003},
                          {2, 1000 + 4 * 3003}}));
}

TEST_F(FrameQueueTest, BPictureFirstWaitsForAReferencePicture) {
    Q(3, 700);
    EXPECT_TRUE(writer.nodes.empty());
    EXPECT_EQ(queue.holdQueue.Count(), 1u);
    Q(1, 10000);
    // The lone B was the head: it keeps its stamp and goes on.
    EXPECT_EQ(Out(), (Seq{{3, 700}}));
    queue.FlushHoldQueue();
    EXPECT_EQ(Out(), (Seq{{3, 700}, {1, 10000}}));
    queue.FlushHoldQueue();  // empty: nothing more
    EXPECT_EQ(writer.Of(kNodeVideo).size(), 2u);
}

struct RffCase {
    bool is25Hz;
    uint32_t frameDuration;
    std::vector<uint32_t> durations;  // of four field-repeated B-pictures and one plain
};

class FrameQueueRff : public FrameQueueTest, public ::testing::WithParamInterface<RffCase> {};

TEST_P(FrameQueueRff, FieldRepeatedPicturesTakeThreeFields) {
    queue.is25Hz = GetParam().is25Hz;
    queue.frameDuration = GetParam().frameDuration;
    Q(1, 100000);
    Q(2);  // the first P: nothing to drop; I flushed
    Q(3, kNoPts, true);
    Q(3, kNoPts, true);
    Q(3, kNoPts, true);
    Q(3, kNoPts, true);
    Q(3, kNoPts, false);
    Q(2);
    Seq out = Out();
    ASSERT_EQ(out.size(), 7u);
    uint32_t t = 100000 + GetParam().frameDuration;  // after the I
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(out[2 + i].second, t) << i;
        t += GetParam().durations[i];
    }
    EXPECT_EQ(out[1].second, t) << "the P follows its B-pictures";
}

INSTANTIATE_TEST_SUITE_P(Rates, FrameQueueRff,
                         ::testing::Values(RffCase{false, 3003, {4505, 4504, 4505, 4504, 3003}},
                                           RffCase{true, 3600, {5400, 5400, 5400, 5400, 3600}}));

TEST_F(FrameQueueTest, UnstampedPictureIsReportedAndPassedOn) {
    Q(2);
    queue.FlushHoldQueue();
    ASSERT_EQ(writer.Of(kNodeVideo).size(), 1u);
    EXPECT_EQ(writer.Of(kNodeVideo)[0]->pts, kNoPts);
    EXPECT_EQ(report.log, "ACK!!! Got a -1L PTS == P - (-1) - " + FormatClockTime(kNoPts) + "\n");
}

class FrameQueueTraces : public FrameQueueTest {
protected:
    FrameQueueTraces() : FrameQueueTest(3) {}
};

TEST_F(FrameQueueTraces, LevelThreeShowsTheQueue) {
    Q(1, 90000);
    Q(3);
    Q(2);
    const std::string& log = report.log;
    for (const char* line : {"Q it - I - \n", "Q it - B - \n", "Q it - P - \n", "B-Frame Free\n",
                             "\nIn the video Holding Q!\nQ: List == I - (90000) - 00:00:01.000\n",
                             "Q: Flushing frame == I - (90000) - 00:00:01.000\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n---\n" << log;
}

TEST(FrameQueueFields, RepeatFlagIsReadFromThePictureCodingExtension) {
    auto node = [](const Bytes& b) {
        MuxNodePtr n = NewVideoNode(static_cast<uint32_t>(b.size()), 0);
        if (!b.empty()) std::memcpy(n->data.get(), b.data(), b.size());
        return n;
    };
    EXPECT_TRUE(NodeRepeatsField(*node(Picture(1, 50, true, 720, 480, true))));
    EXPECT_FALSE(NodeRepeatsField(*node(Picture(1, 50, true, 720, 480, false))));
    // A sequence header between picture and extension closes the picture.
    EXPECT_FALSE(NodeRepeatsField(*node(Cat({PictureHeader(1), SequenceHeader(720, 480), CodingExtension(true)}))));
    // The extension of a sequence header is not a picture's.
    EXPECT_FALSE(NodeRepeatsField(*node(Cat({SequenceHeader(720, 480), CodingExtension(true), PictureHeader(1)}))));
    EXPECT_FALSE(NodeRepeatsField(*node({0x00, 0x00, 0x01})));
    EXPECT_FALSE(NodeRepeatsField(*node({})));
    EXPECT_EQ(NodePictureType(*node(Picture(3, 10))), 3);
    EXPECT_EQ(NodePictureType(*node(Slice(20))), 0);
}

}  // namespace
}  // namespace velmora::vobtest
