/*
 * Checks that a menu stream built from video bytes and one sub-picture unit has the right pack
 * order, headers, clocks and sizes. Made-up input goes through WriteMenuStream into a sink that
 * gathers the packs, and a separate reader turns those bytes back into packs and packets to
 * compare. Expected payload sizes follow from a 2048-byte pack less its 14-byte pack header and
 * the PES header. The last two tests call the writer directly, since they look at the trace text
 * and the number of sink calls.
 */
#include "spuweave/menu_mux.h"

#include <gtest/gtest.h>

#include "common/trace.h"
#include "tests/spuweave/ps_parse.h"

namespace velmora {
namespace {

using Bytes = std::vector<uint8_t>;
using test::ParsedPack;
using test::ParsedPes;

// The i / 251 term breaks the 256-byte period that i * 7 alone would have, so a lost, repeated or
// swapped block shows up in a comparison.
Bytes Pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7 + i / 251);
    return b;
}

struct Muxed {
    Bytes stream;
    std::vector<ParsedPack> packs;
};

// Problems in the sink or the parser are recorded without ending the test, so the result can hold
// fewer packs than expected. Callers check the pack count or the pointer from Data before they go
// on.
Muxed Mux(const Bytes& video, const Bytes& unit) {
    Muxed m;
    const PackSink sink = [&](std::span<const uint8_t> pack) {
        EXPECT_EQ(pack.size(), kMenuPackSize);
        m.stream.insert(m.stream.end(), pack.begin(), pack.end());
        return true;
    };
    EXPECT_TRUE(WriteMenuStream(video, unit, sink));
    std::string error;
    EXPECT_TRUE(test::ParseMenuStream(m.stream, m.packs, error)) << error;
    return m;
}

// Gives the first video or private stream 1 packet, or null for a pack with neither, such as the
// navigation pack. The pointer leads into the pack's own vector, so the pack must outlive it.
const ParsedPes* Data(const ParsedPack& pack) {
    for (const ParsedPes& p : pack.packets)
        if (p.streamId == 0xE0 || p.streamId == 0xBD) return &p;
    return nullptr;
}

TEST(MenuStream, NavigationPackComesFirstAtClockZero) {
    const Muxed m = Mux(Pattern(100, 1), Pattern(985, 2));
    ASSERT_FALSE(m.packs.empty());
    const ParsedPack& nav = m.packs[0];
    EXPECT_EQ(nav.scr, 0u);
    EXPECT_EQ(nav.muxRate, 760000u);
    // 760000 << 2 | 3 is 0x2E6303: the rate followed by two marker bits. The low three bits of
    // 0xF8 say that no pack stuffing follows.
    EXPECT_EQ(Bytes(m.stream.begin() + 10, m.stream.begin() + 14), (Bytes{0x2E, 0x63, 0x03, 0xF8}));
    EXPECT_EQ(nav.systemHeader,
              (Bytes{0x00, 0x00, 0x01, 0xBB, 0x00, 0x12, 0x80, 0xC4, 0xE1, 0x04, 0xE1, 0x7F,
                     0xB9, 0xE0, 0xE8, 0xB8, 0xC0, 0x20, 0xBD, 0xE0, 0x3A, 0xBF, 0xE0, 0x02}));
    ASSERT_EQ(nav.packets.size(), 2u);
    EXPECT_EQ(nav.packets[0].streamId, 0xBF);
    // 14 bytes of pack header and 24 of system header put the first packet at 38. Then 38 + 6 +
    // 980 = 1024, and 1024 + 6 + 1018 = 2048, so the two packets fill the pack.
    EXPECT_EQ(nav.packets[0].offset, 38u);
    EXPECT_EQ(nav.packets[0].payload, Bytes(980, 0));
    EXPECT_EQ(nav.packets[1].streamId, 0xBF);
    EXPECT_EQ(nav.packets[1].offset, 1024u);
    EXPECT_EQ(nav.packets[1].payload, Bytes(1018, 0));
}

TEST(MenuStream, PackOrderHeadersAndClock) {
    const Bytes video = Pattern(10000, 3);
    const Bytes unit = Pattern(3000, 4);
    const Muxed m = Mux(video, unit);
    // navigation, first video, two sub-picture packs, four more video packs
    ASSERT_EQ(m.packs.size(), 8u);
    for (size_t i = 0; i < m.packs.size(); ++i) {
        EXPECT_EQ(m.packs[i].scr, i * 43885) << i;
        EXPECT_EQ(m.packs[i].muxRate, 760000u) << i;
        EXPECT_TRUE(m.packs[i].systemHeader.empty() || i == 0) << i;
    }

    const ParsedPes* v = Data(m.packs[1]);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->streamId, 0xE0);
    EXPECT_EQ(v->flags, 0x88);
    EXPECT_EQ(v->pts, 16020);
    EXPECT_EQ(v->dts, 7011);
    EXPECT_EQ(v->pstdScale, 1);
    EXPECT_EQ(v->pstdSize, 232);
    // The header takes 9 fixed bytes, 5 for the PTS, 5 for the DTS and 3 for the P-STD field, so
    // 2048 - 14 - 22 leaves 2012.
    EXPECT_EQ(v->payload.size(), 2012u);

    const ParsedPes* s1 = Data(m.packs[2]);
    ASSERT_NE(s1, nullptr);
    EXPECT_EQ(s1->streamId, 0xBD);
    EXPECT_EQ(s1->flags, 0x88);
    EXPECT_EQ(s1->ptsDtsFlags, 2);
    EXPECT_EQ(s1->pts, 16020);
    EXPECT_EQ(s1->pstdScale, 1);
    EXPECT_EQ(s1->pstdSize, 58);
    EXPECT_EQ(s1->length, 2048 - 14 - 6);
    // Without a DTS the header is 17 bytes, and the sub-stream byte takes one more: 2048 - 14 - 17
    // - 1 = 2016 bytes of the unit.
    ASSERT_EQ(s1->payload.size(), 1u + 2016);
    EXPECT_EQ(s1->payload[0], 0x20);

    const ParsedPes* s2 = Data(m.packs[3]);
    ASSERT_NE(s2, nullptr);
    const Bytes continuation(m.stream.begin() + 3 * 2048 + 14, m.stream.begin() + 3 * 2048 + 14 + 10);
    // Length 0x03DC is 988: 3 header bytes, the sub-stream byte and the last 984 of the 3000 unit
    // bytes.
    EXPECT_EQ(continuation, (Bytes{0x00, 0x00, 0x01, 0xBD, 0x03, 0xDC, 0x81, 0x00, 0x00, 0x20}));
    EXPECT_EQ(s2->payload.size(), 1u + 984);
    ASSERT_EQ(m.packs[3].packets.size(), 2u);
    EXPECT_EQ(m.packs[3].packets[1].streamId, 0xBE);  // padding to the end of the pack

    for (size_t i = 4; i < m.packs.size(); ++i) {
        const ParsedPes* r = Data(m.packs[i]);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->streamId, 0xE0);
        EXPECT_EQ(r->flags, 0x81);
        EXPECT_EQ(r->ptsDtsFlags, 0);
        EXPECT_EQ(r->headerDataLength, 0);
        // With a bare 9-byte header a full pack holds 2025 bytes, and the last pack takes the
        // remaining 1913.
        EXPECT_EQ(r->payload.size(), i + 1 < m.packs.size() ? 2025u : 10000u - 2012 - 3 * 2025);
    }
}

// Whatever the sizes, every pack is whole, both streams come back intact,
// and a pack with 1 to 5 free bytes is closed with PES stuffing.
TEST(MenuStream, SizesAroundPackBoundaries) {
    // 2006 leaves 6 free bytes, enough for a padding packet, while 2007 and 2011 leave 5 and 1.
    // 2012 fits exactly and 2013 spills one byte into a second pack. Size 0 must still give one
    // video pack.
    const size_t videoSizes[] = {0, 1, 2006, 2007, 2011, 2012, 2013, 2012 + 2020, 2012 + 2025, 2012 + 2026, 70000};
    const size_t unitSizes[] = {985, 2011, 2015, 2016, 2017, 2016 + 2020, 2016 + 2024, 53220};
    for (size_t vs : videoSizes) {
        for (size_t us : unitSizes) {
            const Bytes video = Pattern(vs, 5);
            const Bytes unit = Pattern(us, 6);
            const Muxed m = Mux(video, unit);
            Bytes gotVideo, gotUnit;
            size_t videoPacks = 0, unitPacks = 0;
            for (size_t i = 1; i < m.packs.size(); ++i) {
                const ParsedPes* d = Data(m.packs[i]);
                ASSERT_NE(d, nullptr);
                size_t used = 14;
                for (const ParsedPes& p : m.packs[i].packets) used += 6 + p.length;
                ASSERT_EQ(used, 2048u);
                if (d->stuffing > 0) {
                    EXPECT_LT(d->stuffing, 6u);
                    EXPECT_EQ(m.packs[i].packets.size(), 1u);
                }
                if (d->streamId == 0xE0) {
                    ++videoPacks;
                    // Both sides must agree, so the first video pack has to precede the unit and
                    // each later one has to follow it.
                    EXPECT_EQ(unitPacks == 0, videoPacks == 1) << "video after the first pack follows the unit";
                    gotVideo.insert(gotVideo.end(), d->payload.begin(), d->payload.end());
                } else {
                    ++unitPacks;
                    ASSERT_FALSE(d->payload.empty());
                    EXPECT_EQ(d->payload[0], 0x20);
                    gotUnit.insert(gotUnit.end(), d->payload.begin() + 1, d->payload.end());
                }
            }
            EXPECT_EQ(gotVideo, video) << vs << " " << us;
            EXPECT_EQ(gotUnit, unit) << vs << " " << us;
            // Division rounded up: 2013 bytes give (1 + 2024) / 2025 = 1 extra pack. A later unit
            // pack holds 2024 because of its sub-stream byte.
            const size_t expectVideoPacks = 1 + (vs > 2012 ? (vs - 2012 + 2024) / 2025 : 0);
            const size_t expectUnitPacks = 1 + (us > 2016 ? (us - 2016 + 2023) / 2024 : 0);
            EXPECT_EQ(videoPacks, expectVideoPacks) << vs;
            EXPECT_EQ(unitPacks, expectUnitPacks) << us;
        }
    }
}

// The pack header writer traces each clock at verbose level 2, the
// navigation pack's included.
TEST(MenuStream, ClockTraceAtVerboseTwo) {
    StringReport report;
    Trace trace(&report, 2);
    size_t packs = 0;
    const PackSink sink = [&](std::span<const uint8_t>) {
        ++packs;
        return true;
    };
    ASSERT_TRUE(WriteMenuStream(Pattern(100, 1), Pattern(985, 2), sink, &trace));
    ASSERT_EQ(packs, 3u);
    EXPECT_EQ(report.log,
              "###SCR == 0 (0) && /300 == 0 && %300 == 0\n"
              "###SCR == 43885 (43885) && /300 == 146 && %300 == 85\n"
              "###SCR == 87770 (87770) && /300 == 292 && %300 == 170\n");
    StringReport quiet;
    Trace levelOne(&quiet, 1);
    ASSERT_TRUE(WriteMenuStream(Pattern(100, 1), Pattern(985, 2), sink, &levelOne));
    EXPECT_EQ(quiet.log, "");
}

TEST(MenuStream, StopsWhenAPackCannotBeWritten) {
    int calls = 0;
    // The third call returns false. This input needs five packs, so a count of exactly 3 shows
    // that writing ends at the refusal.
    const PackSink failing = [&](std::span<const uint8_t>) { return ++calls < 3; };
    EXPECT_FALSE(WriteMenuStream(Pattern(5000, 1), Pattern(985, 2), failing));
    EXPECT_EQ(calls, 3);
}

}  // namespace
}  // namespace velmora
