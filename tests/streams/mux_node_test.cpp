/*
 * Checks the nodes and queues that carry audio and video frames to a multiplexer: how nodes are
 * created and freed, how a queue keeps its order and tail, how RealignAudio hands bytes in front
 * of a sync word back to the previous frame, and how DumpList describes pictures. A queue owns its
 * nodes through their next pointers, so the tests walk it with raw pointers and take nodes out
 * with PopFront. The last test encodes its own pictures and needs ffmpeg to run.
 */
#include "common/mux_node.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/start_codes.h"
#include "common/trace.h"
#include "common/run_process.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_files.h"

namespace velmora {
namespace {

// The node is made to measure, so size equals the byte count and the ten spare bytes behind it
// stay zero.
MuxNodePtr AudioWith(const std::vector<uint8_t>& bytes) {
    MuxNodePtr n = NewAudioNode(static_cast<uint32_t>(bytes.size()), 0);
    std::memcpy(n->data.get(), bytes.data(), bytes.size());
    return n;
}

// Stops at size, so spare bytes and leftovers behind the payload do not enter a comparison.
std::vector<uint8_t> Payload(const MuxNode& n) { return {n.data.get(), n.data.get() + n.size}; }

std::vector<uint32_t> Pts(const MuxQueue& q) {
    std::vector<uint32_t> out;
    for (const MuxNode* n = q.front(); n != nullptr; n = n->next.get()) out.push_back(n->pts);
    return out;
}

// alloc is size plus ten, 110 for a payload of 100, and even an empty node gets its ten bytes. The
// loop runs to alloc rather than size, so the spare bytes must be zero too.
TEST(MuxNode, NewNodesAreZeroedWithSpareBytes) {
    MuxNodePtr v = NewVideoNode(100, 1234);
    MuxNodePtr a = NewAudioNode(0, kNoPts);
    ASSERT_TRUE(v && a);
    EXPECT_EQ(v->type, kNodeVideo);
    EXPECT_EQ(a->type, kNodeAudio);
    EXPECT_EQ(v->size, 100u);
    EXPECT_EQ(v->alloc, 110u);
    EXPECT_EQ(a->alloc, 10u);
    EXPECT_EQ(v->pts, 1234u);
    EXPECT_EQ(v->kind, 0u);
    EXPECT_EQ(v->mark, 0u);
    EXPECT_EQ(v->srcOffset, kNoOffset);
    EXPECT_EQ(a->srcOffset, kNoOffset);
    EXPECT_FALSE(v->next);
    for (uint32_t i = 0; i < v->alloc; ++i) ASSERT_EQ(v->data[i], 0) << i;
}

TEST(MuxQueue, AppendKeepsOrderAndTail) {
    MuxQueue q;
    // Appending a null pointer must leave the queue as it was.
    q.Append(nullptr);
    EXPECT_TRUE(q.empty());
    q.Append(NewVideoNode(1, 1));
    EXPECT_EQ(q.front(), q.back());
    // A chain goes in whole, in order.
    MuxNodePtr chain = NewVideoNode(1, 2);
    // Each node owns the next, so moving the head into Append hands over all three. The tail must
    // then move to the last of them, or the following Append would cut the chain.
    chain->next = NewVideoNode(1, 3);
    chain->next->next = NewVideoNode(1, 4);
    q.Append(std::move(chain));
    q.Append(NewVideoNode(1, 5));
    EXPECT_EQ(Pts(q), (std::vector<uint32_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(q.back()->pts, 5u);
    EXPECT_EQ(q.Count(), 5u);

    EXPECT_EQ(q.PopFront()->pts, 1u);
    while (q.Count() > 1) q.PopFront();
    EXPECT_EQ(q.front(), q.back());
    q.PopFront();
    EXPECT_TRUE(q.empty());
    EXPECT_EQ(q.back(), nullptr);
    EXPECT_EQ(q.PopFront(), nullptr);
    q.Append(NewVideoNode(1, 6));  // the tail was reset with the last pop
    EXPECT_EQ(Pts(q), (std::vector<uint32_t>{6}));

    // The tail has to travel with the nodes, as the Append to the new queue shows, and the old
    // queue must end up empty.
    MuxQueue moved(std::move(q));
    EXPECT_TRUE(q.empty());
    moved.Append(NewVideoNode(1, 7));
    EXPECT_EQ(Pts(moved), (std::vector<uint32_t>{6, 7}));
}

TEST(MuxQueue, FreeingEmptyAndLongQueues) {
    MuxQueue q;
    q.FreeList();
    EXPECT_TRUE(q.empty());
    MuxNodePtr slot;
    // Freeing an empty slot is allowed; freeing a filled one also resets the pointer.
    FreeNode(slot);
    slot = NewAudioNode(4, 0);
    FreeNode(slot);
    EXPECT_FALSE(slot);

    // Far longer than any stack could unwind recursively.
    for (int i = 0; i < 300000; ++i) q.Append(std::make_unique<MuxNode>());
    q.FreeList();
    EXPECT_TRUE(q.empty());
    // Works only if FreeList has reset the tail along with the head.
    q.Append(NewAudioNode(1, 1));
    EXPECT_EQ(q.Count(), 1u);
}

// Each case gives the number of bytes that should leave the second frame for the end of the first.
// Offsets 1 to 5 move bytes, offset 0 needs no move even with another sync further on, and from 6
// on the frame stays as it is. At most five bytes move, within the ten spare ones of the first
// node.
TEST(MuxQueue, RealignAudioMovesBytesBeforeAnEarlySync) {
    const std::vector<uint8_t> pred = {0xFF, 0xFD, 0x11, 0x22};
    struct Case {
        const char* name;
        std::vector<uint8_t> succ;
        size_t moved;
    } cases[] = {
        {"Layer II sync at 2", {0xA1, 0xA2, 0xFF, 0xFD, 0x00, 0x00, 0x00, 0x00}, 2},
        {"AC-3 sync at 3", {0xA1, 0xA2, 0xA3, 0x0B, 0x77, 0x00, 0x00, 0x00}, 3},
        {"sync at 5", {1, 2, 3, 4, 5, 0xFF, 0xFD, 0}, 5},
        {"sync at 0", {0xFF, 0xFD, 0xA1, 0xA2, 0xFF, 0xFD, 0x00, 0x00}, 0},
        {"no sync", {1, 2, 3, 4, 5, 6, 7, 8}, 0},
        {"sync at 6 is not seen", {1, 2, 3, 4, 5, 6, 0xFF, 0xFD}, 0},
        {"FF FC is not looked for", {1, 0xFF, 0xFC, 4, 5, 6, 7, 8}, 0},
        {"sync cut off by the size", {1, 2, 3, 0xFF}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MuxQueue q;
        q.Append(AudioWith(pred));
        q.Append(AudioWith(c.succ));
        RealignAudio(q);
        // For the sync at 2, the first frame becomes FF FD 11 22 A1 A2 and the second keeps the
        // six bytes from FF FD on.
        std::vector<uint8_t> wantPred = pred;
        wantPred.insert(wantPred.end(), c.succ.begin(), c.succ.begin() + static_cast<ptrdiff_t>(c.moved));
        std::vector<uint8_t> wantSucc(c.succ.begin() + static_cast<ptrdiff_t>(c.moved), c.succ.end());
        EXPECT_EQ(Payload(*q.front()), wantPred);
        EXPECT_EQ(Payload(*q.back()), wantSucc);
    }
}

TEST(MuxQueue, RealignAudioSingleNodeAndChainWithTrace) {
    MuxQueue one;
    // A single frame has no predecessor to take its two early bytes, so they stay.
    one.Append(AudioWith({0x01, 0x02, 0xFF, 0xFD}));
    RealignAudio(one);
    EXPECT_EQ(Payload(*one.front()), (std::vector<uint8_t>{0x01, 0x02, 0xFF, 0xFD}));

    // The middle node gains and then loses bytes.
    MuxQueue q;
    q.Append(AudioWith({0xFF, 0xFD, 0x10}));
    // Loses 0x20 to the first frame and then gains 0x30 0x31 from the third, so its size goes from
    // 5 to 4 to 6.
    q.Append(AudioWith({0x20, 0xFF, 0xFD, 0x21, 0x22}));
    q.Append(AudioWith({0x30, 0x31, 0x0B, 0x77}));
    StringReport report;
    Trace trace(&report, 3);
    RealignAudio(q, &trace);
    std::vector<std::vector<uint8_t>> got;
    for (const MuxNode* n = q.front(); n != nullptr; n = n->next.get()) got.push_back(Payload(*n));
    EXPECT_EQ(got, (std::vector<std::vector<uint8_t>>{
                       {0xFF, 0xFD, 0x10, 0x20}, {0xFF, 0xFD, 0x21, 0x22, 0x30, 0x31}, {0x0B, 0x77}}));
    // The dump prints eight bytes whatever the size. In the third row the second 0B 77 lies beyond
    // size 2: it is the old copy, left behind when the payload moved down by two.
    EXPECT_EQ(report.log,
              "Next: size == 5\nReAlign: Skip = 1\nNext: size == 4\nReAlign: Skip = 2\n"
              "1: size == 4 == FF FD 10 20  0  0  0  0 \n"
              "2: size == 6 == FF FD 21 22 30 31  0  0 \n"
              "3: size == 2 ==  B 77  B 77  0  0  0  0 \n");
}

// The multiplexers realign on every call while frames keep arriving and
// leaving; that must come out as one realignment of the whole stream would.
TEST(MuxQueue, RealignAudioAsFramesArriveMatchesOneFinalPass) {
    // Frames whose first bytes belong to the one before (0-5 bytes early).
    std::vector<std::vector<uint8_t>> frames;
    for (int i = 0; i < 40; ++i) {
        std::vector<uint8_t> f;
        // Frame 5 is 5 bytes early and frame 6 is 6, so both sides of the limit are covered; frame
        // 0 starts on its sync.
        const int early = i % 7 == 6 ? 6 : i % 6;  // 6: too far, left alone
        for (int k = 0; k < early; ++k) f.push_back(static_cast<uint8_t>(0x40 + i));
        f.insert(f.end(), {0xFF, 0xFD, static_cast<uint8_t>(i), 0x55});
        frames.push_back(f);
    }
    MuxQueue whole;
    for (const auto& f : frames) whole.Append(AudioWith(f));
    RealignAudio(whole);
    std::vector<std::vector<uint8_t>> want;
    for (const MuxNode* n = whole.front(); n != nullptr; n = n->next.get()) want.push_back(Payload(*n));

    // Same frames, realigned after one or two arrivals, the oldest leaving
    // after a pass (the newest always stays, as in a multiplexer block).
    MuxQueue live;
    std::vector<std::vector<uint8_t>> got;
    for (size_t i = 0; i < frames.size(); ++i) {
        live.Append(AudioWith(frames[i]));
        // This also advances i, so the tests below see the index of the newest frame. The bound
        // leaves frame 39, the last, to arrive alone.
        if (i % 3 == 0 && i + 1 < frames.size()) live.Append(AudioWith(frames[++i]));
        RealignAudio(live);
        // Keeps at least the newest frame back, because the next arrival may still hand it bytes.
        // At i = 4 all but the newest leave; at i = 7 only one does.
        const size_t leave = i % 5 == 4 ? live.Count() - 1 : (i % 4 == 3 ? 1 : 0);
        for (size_t k = 0; k < leave && live.Count() > 1; ++k) got.push_back(Payload(*live.PopFront()));
    }
    while (!live.empty()) got.push_back(Payload(*live.PopFront()));
    EXPECT_EQ(got, want);

    // The node the last pass ended on leaves before the next pass: that
    // pass starts over from the front (a sanitizer build sees any use of
    // the freed node).
    MuxQueue q;
    q.Append(AudioWith({0xFF, 0xFD, 1}));
    q.Append(AudioWith({0xFF, 0xFD, 2}));
    RealignAudio(q);
    // The third frame is added before the first two are popped, so the queue never runs empty and
    // is not simply starting afresh. The early 0x33 must then reach the third frame, which is now
    // the front.
    q.Append(AudioWith({0xFF, 0xFD, 3}));
    q.PopFront();
    q.PopFront();
    q.Append(AudioWith({0x33, 0xFF, 0xFD, 4}));
    RealignAudio(q);
    EXPECT_EQ(Payload(*q.front()), (std::vector<uint8_t>{0xFF, 0xFD, 3, 0x33}));
    EXPECT_EQ(Payload(*q.back()), (std::vector<uint8_t>{0xFF, 0xFD, 4}));
}

// Three pictures encoded by ffmpeg, one node per picture.
TEST(MuxQueue, DumpListClassifiesRealPictures) {
    test::ScratchDir dir;
    std::string m2v = dir.File("pics.m2v");
    ProcessResult made = RunProcess({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=30000/1001",
                                     "-frames:v", "4", "-vf", "setfield=tff", "-c:v", "mpeg2video", "-g", "4", "-bf", "1",
                                     "-flags", "+ilme+ildct", "-f", "mpeg2video", m2v});
    // The rest of the test reads this file, so a failed encode has to stop it here.
    ASSERT_TRUE(made.Succeeded()) << made.Outcome() << made.err;
    std::string es = test::ReadText(m2v);
    const auto* bytes = reinterpret_cast<const uint8_t*>(es.data());
    // Picture boundaries; the first node also carries the sequence and GOP headers.
    std::vector<size_t> starts;
    // FindPicture counts from the pointer it is given, so at is added back. Stepping 4 past the
    // hit gets beyond that start code, or the same picture would be found again.
    for (size_t at = 0;;) {
        ptrdiff_t p = FindPicture(bytes + at, es.size() - at);
        if (p < 0) break;
        starts.push_back(at + static_cast<size_t>(p));
        at += static_cast<size_t>(p) + 4;
    }
    ASSERT_EQ(starts.size(), 4u);
    starts[0] = 0;
    // The end of the stream closes the last picture, so each size is the distance between two
    // neighbours and five entries make four nodes.
    starts.push_back(es.size());
    MuxQueue q;
    for (size_t i = 0; i + 1 < starts.size(); ++i) {
        uint32_t size = static_cast<uint32_t>(starts[i + 1] - starts[i]);
        // 3003 ticks is one frame at 30000/1001 frames per second: 90000 * 1001 / 30000.
        MuxNodePtr n = NewVideoNode(size, 90000 + static_cast<uint32_t>(i) * 3003);
        std::memcpy(n->data.get(), bytes + starts[i], size);
        q.Append(std::move(n));
    }
    // Mark the second picture as repeating its first field.
    MuxNode* second = q.front()->next.get();
    ptrdiff_t ext = FindStartCode(second->data.get(), second->size, kCodeExtension);
    ASSERT_GE(ext, 0);
    // Counted from the start code, byte 7 of the MPEG-2 picture coding extension holds
    // repeat_first_field in bit 0x02. Only the bit is changed, so the time stamps stay one frame
    // apart.
    second->data[static_cast<size_t>(ext) + 7] |= 0x02;
    MuxNodePtr a = NewAudioNode(8, 90000);
    q.Append(std::move(a));

    StringReport report;
    Trace trace(&report, 3);
    DumpList(q, "Vid 1second block List", trace);
    const std::string& log = report.log;
    // Searching backwards from position 0 can match only there, so this tests that the log starts
    // with the text. The frame sizes depend on the encoder, so the checks leave them out and look
    // for the text around them.
    EXPECT_EQ(log.rfind("Dumping list: Vid 1second block List\nEntry     0: Video - 00:00:01.000 (90000:   0) - ", 0),
              0u)
        << log;
    EXPECT_NE(log.find(" - I-Frame -- DIFF == 0 (0.000000)\n\t\t\t\t\t\ttff = 1 && Irff = 0 ***PRED: 3003 in duration!\n"),
              std::string::npos)
        << log;
    // The repeated field makes the predicted duration half a frame longer: 3003 * 1.5 = 4504.5,
    // printed as 4505.
    EXPECT_NE(log.find("(diff:3003) - P-Frame\n\t\t\t\t\t\ttff = 1 &&  rff = 1 ***PRED: 4505 in duration!\n"),
              std::string::npos);
    EXPECT_NE(log.find(" - B-Frame\n\t\t\t\t\t\ttff = 1 &&  rff = 0"), std::string::npos);
    EXPECT_NE(log.find("Entry     4: Audio - 00:00:01.000 (90000:   0) -     8 (diff:   0) - Audio-Frame\n"),
              std::string::npos);
}

}  // namespace
}  // namespace velmora
