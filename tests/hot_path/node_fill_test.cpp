// Nodes whose payload the caller writes itself skip the zero fill; the
// bytes the parser does not write (spare bytes, a Series2 picture's last
// 16) must still read zero.
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "tests/ty/parser_fixture.h"

namespace velmora::test {
namespace {

bool SpareIsZero(const MuxNode& n) {
    for (uint32_t i = n.size; i < n.alloc; ++i)
        if (n.data[i] != 0) return false;
    return true;
}

TEST(NodeFill, UnfilledNodesStillHaveZeroSpareBytes) {
    for (uint32_t size : {0u, 1u, 100u, 5000u, 70000u}) {
        for (int round = 0; round < 4; ++round) {
            // Freed memory comes back dirty: fill a buffer, free it, ask again.
            {
                MuxNodePtr dirty = NewVideoNode(size, 0);
                ASSERT_TRUE(dirty);
                std::memset(dirty->data.get(), 0xA5, dirty->alloc);
            }
            MuxNodePtr v = NewVideoNode(size, 7, nullptr, NodeFill::kNone);
            MuxNodePtr a = NewAudioNode(size, 9, nullptr, NodeFill::kNone);
            ASSERT_TRUE(v && a);
            EXPECT_EQ(v->type, kNodeVideo);
            EXPECT_EQ(a->type, kNodeAudio);
            EXPECT_EQ(v->size, size);
            EXPECT_EQ(v->alloc, size + kNodeSpare);
            EXPECT_EQ(a->pts, 9u);
            EXPECT_TRUE(SpareIsZero(*v)) << size;
            EXPECT_TRUE(SpareIsZero(*a)) << size;
        }
    }
}

// Buffers come back from the pool with the bytes of their last use: a
// node asked for zero-filled must still be zero throughout.
TEST(NodeFill, ZeroFilledNodesAreZeroWhenTheirBufferIsReused) {
    for (uint32_t size : {1u, 576u, 5000u, 70000u, 900000u}) {
        uint8_t* used = nullptr;
        {
            MuxNodePtr dirty = NewVideoNode(size, 0, nullptr, NodeFill::kNone);
            ASSERT_TRUE(dirty);
            std::memset(dirty->data.get(), 0xA5, dirty->alloc);
            used = dirty->data.get();
        }
        MuxNodePtr again = NewAudioNode(size, 0);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->data.get(), used) << "the freed buffer is handed out again";
        bool zero = true;
        for (uint32_t i = 0; i < again->alloc; ++i) zero = zero && again->data[i] == 0;
        EXPECT_TRUE(zero) << size;
    }
}

// Idle buffers are the pool's, not leaks: a leak check while several of one
// size wait in the pool finds nothing.
TEST(PayloadPool, IdleBuffersAreNoLeak) {
#if defined(__SANITIZE_ADDRESS__)
    {
        std::vector<PayloadPtr> held;
        for (int i = 0; i < 4; ++i) held.push_back(AllocatePayload(131072));
    }
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#else
    GTEST_SKIP() << "needs the leak checker";
#endif
}

// The pool keeps a bounded amount idle, and buffers may be freed on a
// thread other than the one that made them, also after it has ended.
TEST(PayloadPool, IdleBytesAreBoundedAndBuffersMayChangeThreads) {
    std::vector<MuxNodePtr> many;
    for (int i = 0; i < 64; ++i) many.push_back(NewVideoNode(1u << 20, 0));
    for (auto& n : many) ASSERT_TRUE(n);
    many.clear();
    EXPECT_LE(PooledPayloadBytes(), size_t{8} << 20);
    EXPECT_GT(PooledPayloadBytes(), 0u);

    MuxQueue handed;
    std::thread maker([&] {
        for (int i = 0; i < 100; ++i) handed.Append(NewAudioNode(576, static_cast<uint32_t>(i)));
    });
    maker.join();
    EXPECT_EQ(handed.Count(), 100u);
    handed.FreeList();  // freed here, after the making thread's pool is gone
    EXPECT_GE(PayloadCapacity(577), 577u);
    EXPECT_LE(PayloadCapacity(100000), 125000u);
}

class Series2Tail : public ParserTest, public ::testing::WithParamInterface<size_t> {};

// Pictures with little or nothing behind their PES header: everything after
// the bytes in front of the header and the tail reads zero, up to the full length.
TEST_P(Series2Tail, PictureEndsInSixteenZeroBytes) {
    const size_t tail = GetParam();
    parser.tivoType = RecorderFamily::kSeries2;
    Bytes before = Cat({SeqGop(), Picture(1, 40, 0x11)});
    ChunkBuilder c;
    c.Add(kVideo, 7, Cat({before, Pes16(0xE0, 5000), Bytes(tail, 0x77)}));
    c.Add(kVideo, 10, Cat({Pes16(0xE0, 8003), Picture(2)}));
    ASSERT_EQ(Parse(c.Build()), 0);
    auto v = writer.Of(kNodeVideo);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(Payload(v[0]), Cat({before, Bytes(tail, 0x77), Bytes(16, 0)}));
    EXPECT_TRUE(SpareIsZero(*v[0]));
}

INSTANTIATE_TEST_SUITE_P(Tails, Series2Tail, ::testing::Values(0u, 1u, 15u, 16u, 17u, 3000u));

class FamilyNodes : public ParserTest, public ::testing::WithParamInterface<int32_t> {};

TEST_P(FamilyNodes, PicturesEndInZeroSpareBytes) {
    const int32_t family = GetParam();
    parser.tivoType = static_cast<RecorderFamily>(family);
    ChunkBuilder c;
    Bytes first = Cat({SeqGop(), Picture(1, 300, 0x11)});
    if (family == 2) {
        c.Add(kVideo, 7, Cat({Pes16(0xE0, 1000), first})).Add(kVideo, 10, Cat({Pes16(0xE0, 4003), Picture(2)}));
        c.Add(kVideo, 11, Cat({Pes16(0xE0, 7006), Picture(3)}));
    } else {
        // Standalone splits the two pictures under one header.
        c.Add(kVideo, 7, first).Add(kVideo, 6, Pes16(0xE0, 1000)).Add(kVideo, 2, Picture(3, 200, 0x33));
        c.Add(kVideo, 7, first).Add(kVideo, 6, Pes16(0xE0, 4003));
    }
    ASSERT_EQ(Parse(c.Build()), 0);
    auto v = writer.Of(kNodeVideo);
    ASSERT_EQ(v.size(), family == 1 ? 1u : 2u);
    for (const MuxNode* n : v) EXPECT_TRUE(SpareIsZero(*n));
}

INSTANTIATE_TEST_SUITE_P(Families, FamilyNodes, ::testing::Values(0, 1, 2));

}  // namespace
}  // namespace velmora::test
