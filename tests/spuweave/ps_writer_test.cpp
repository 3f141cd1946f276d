/*
 * Checks each program stream writer against bytes worked out by hand, from pack and PES headers to
 * the system header, padding and end code. The writers fill a buffer from the caller and return
 * the number of bytes written, or 0 when the buffer is too small or a value does not fit its
 * field. Each test therefore pairs exact output with refused calls, and keeps its arrays at or
 * just below the needed size to find the limit.
 */
#include "common/ps_writer.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace velmora {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes First(const uint8_t* p, size_t n) { return Bytes(p, p + n); }

TEST(PsWriter, PackHeaderEncodesScrAndMuxRate) {
    struct Case {
        uint64_t scr;
        uint32_t muxRate;
        Bytes bytes;
    };
    // The clock is split into a 90 kHz base and a remainder below 300. With clock 1 the base is 0
    // and the extension 1, stored as 1 << 1 | 1 = 0x03. Rate 25200 is stored as 25200 << 2 | 3 =
    // 0x0189C3.
    const Case cases[] = {
        {0, 760000, {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x00, 0x04, 0x01, 0x2E, 0x63, 0x03, 0xF8}},
        // 43885 = base 146, extension 85
        {43885, 760000, {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x04, 0x94, 0xAB, 0x2E, 0x63, 0x03, 0xF8}},
        {1, 25200, {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x00, 0x04, 0x03, 0x01, 0x89, 0xC3, 0xF8}},
        // all 33 base bits and the largest extension
        {((uint64_t{1} << 33) - 1) * 300 + 299, 0x3FFFFF,
         {0x00, 0x00, 0x01, 0xBA, 0x7F, 0xFF, 0xFF, 0xFF, 0xFE, 0x57, 0xFF, 0xFF, 0xFF, 0xF8}},
    };
    for (const Case& c : cases) {
        std::array<uint8_t, 14> out{};
        ASSERT_EQ(WritePackHeader(out, c.scr, c.muxRate), 14u);
        EXPECT_EQ(Bytes(out.begin(), out.end()), c.bytes) << c.scr;
    }
    // One byte short of the header gives 0, and so does a rate of 1 << 22, one more than the
    // 22-bit maximum in the table above.
    std::array<uint8_t, 13> small{};
    EXPECT_EQ(WritePackHeader(small, 0, 1), 0u);
    std::array<uint8_t, 14> out{};
    EXPECT_EQ(WritePackHeader(out, 0, 1u << 22), 0u);
}

TEST(PsWriter, TimeStampsRoundTrip) {
    uint8_t p[5];
    // The prefix goes in the high four bits of the first byte, and the low bit of bytes 0, 2 and 4
    // is a marker: 16020 is 125 * 128 + 20, hence 0x7D and 20 << 1 | 1 = 0x29.
    PutTimeStamp(p, 0x2, 16020);
    EXPECT_EQ(First(p, 5), (Bytes{0x21, 0x00, 0x01, 0x7D, 0x29}));
    PutTimeStamp(p, 0x1, 7011);
    EXPECT_EQ(First(p, 5), (Bytes{0x11, 0x00, 0x01, 0x36, 0xC7}));
    // Both ends of the 33-bit range are here, and 0xFFFFFFFF fills the low 32 bits alone.
    for (uint64_t t : {uint64_t{0}, uint64_t{1}, uint64_t{0xFFFFFFFF}, (uint64_t{1} << 33) - 1}) {
        PutTimeStamp(p, 0x3, t);
        EXPECT_EQ(GetTimeStamp(p), t);
        EXPECT_EQ(p[0] & 1, 1);
        EXPECT_EQ(p[2] & 1, 1);
        EXPECT_EQ(p[4] & 1, 1);
    }
}

TEST(PsWriter, PesHeaderForms) {
    struct Case {
        const char* name;
        PesHeader header;
        size_t payload;
        Bytes bytes;
    };
    PesHeader plain;
    plain.streamId = kStreamPrivate1;
    // The stream id is left at its default, which the expected bytes show to be 0xE0.
    PesHeader pts;
    pts.pts = 16020;
    PesHeader full;
    full.flags = kPesFlagsPriority;
    full.pts = 16020;
    full.dts = 7011;
    full.pstd = true;
    full.pstdScale = 1;
    full.pstdSize = 232;
    PesHeader audio;
    audio.streamId = kStreamMpegAudio;
    audio.pstd = true;
    audio.pstdScale = 0;
    audio.pstdSize = 32;
    audio.stuffing = 2;
    // The length field counts what follows it: the full header gives 3 + 13 + 2012 = 2028 =
    // 0x07EC. Its P-STD field is 0x4000 for the marker, 0x2000 for scale 1 and 232, together
    // 0x60E8. Stuffing belongs to the header data, so the audio case has 3 + 2 = 5 there.
    const Case cases[] = {
        {"plain", plain, 100, {0x00, 0x00, 0x01, 0xBD, 0x00, 0x67, 0x81, 0x00, 0x00}},
        {"PTS", pts, 0, {0x00, 0x00, 0x01, 0xE0, 0x00, 0x08, 0x81, 0x80, 0x05, 0x21, 0x00, 0x01, 0x7D, 0x29}},
        {"PTS DTS P-STD",
         full,
         2012,
         {0x00, 0x00, 0x01, 0xE0, 0x07, 0xEC, 0x88, 0xC1, 0x0D, 0x31, 0x00, 0x01, 0x7D, 0x29, 0x11, 0x00, 0x01, 0x36,
          0xC7, 0x1E, 0x60, 0xE8}},
        {"P-STD and stuffing, no PTS",
         audio,
         1,
         {0x00, 0x00, 0x01, 0xC0, 0x00, 0x09, 0x81, 0x01, 0x05, 0x1E, 0x40, 0x20, 0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        std::array<uint8_t, 64> out{};
        ASSERT_EQ(PesHeaderSize(c.header), c.bytes.size()) << c.name;
        ASSERT_EQ(WritePesHeader(out, c.header, c.payload), c.bytes.size()) << c.name;
        EXPECT_EQ(First(out.data(), c.bytes.size()), c.bytes) << c.name;
    }
    // The full header needs 22 bytes.
    std::array<uint8_t, 21> small{};
    EXPECT_EQ(WritePesHeader(small, full, 0), 0u);
    std::array<uint8_t, 64> out{};
    EXPECT_EQ(WritePesHeader(out, plain, 65536 - 3), 0u);  // length field would overflow
    PesHeader tooMuch;
    // 9 + 33 bytes would fit in the 64-byte buffer, so it is the stuffing count itself that is
    // refused.
    tooMuch.stuffing = 33;
    EXPECT_EQ(WritePesHeader(out, tooMuch, 0), 0u);
}

TEST(PsWriter, PesLengthGrows) {
    std::array<uint8_t, 9> pes{};
    ASSERT_EQ(WritePesHeader(pes, PesHeader{}, 10), 9u);
    EXPECT_TRUE(AddPesPacketLength(pes, 0x100));
    EXPECT_EQ(pes[4] << 8 | pes[5], 3 + 10 + 0x100);
    // 269 + 65536 does not fit in 16 bits. The refused call must leave the old length in place, as
    // the next line checks.
    EXPECT_FALSE(AddPesPacketLength(pes, 0x10000));
    EXPECT_EQ(pes[4] << 8 | pes[5], 3 + 10 + 0x100);
}

TEST(PsWriter, SystemHeaderOfTheMenuStream) {
    // Each entry is an id, a scale and a size, written in 3 bytes. 12 + 4 * 3 gives 24 bytes, and
    // the length field holds 24 - 6 = 0x12. For the first entry 0xC000 | 0x2000 | 232 is 0xE0E8.
    const StreamBound streams[] = {{0xB9, 1, 232}, {0xB8, 0, 32}, {0xBD, 1, 58}, {0xBF, 1, 2}};
    SystemHeader h;
    h.rateBound = 25200;
    h.packetRateRestriction = false;
    h.streams = streams;
    std::array<uint8_t, 24> out{};
    ASSERT_EQ(WriteSystemHeader(out, h), 24u);
    EXPECT_EQ(Bytes(out.begin(), out.end()),
              (Bytes{0x00, 0x00, 0x01, 0xBB, 0x00, 0x12, 0x80, 0xC4, 0xE1, 0x04, 0xE1, 0x7F,
                     0xB9, 0xE0, 0xE8, 0xB8, 0xC0, 0x20, 0xBD, 0xE0, 0x3A, 0xBF, 0xE0, 0x02}));
    std::array<uint8_t, 23> small{};
    EXPECT_EQ(WriteSystemHeader(small, h), 0u);
}

TEST(PsWriter, PaddingPrivateStream2AndEndCode) {
    std::array<uint8_t, 16> out{};
    EXPECT_EQ(WritePaddingPacket(out, 5), 0u);  // a padding packet needs 6 bytes
    // The size here is the whole packet with its 6-byte header, while WritePrivateStream2Packet
    // takes the payload size, so 2 gives 8 bytes there.
    ASSERT_EQ(WritePaddingPacket(out, 10), 10u);
    EXPECT_EQ(First(out.data(), 10), (Bytes{0x00, 0x00, 0x01, 0xBE, 0x00, 0x04, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(WritePaddingPacket(out, 17), 0u);
    // The fill makes written zeros visible and shows that the byte after the packet is untouched.
    out.fill(0xAA);
    ASSERT_EQ(WritePrivateStream2Packet(out, 2), 8u);
    EXPECT_EQ(First(out.data(), 9), (Bytes{0x00, 0x00, 0x01, 0xBF, 0x00, 0x02, 0x00, 0x00, 0xAA}));
    // 6 + 11 is 17, one more than the buffer holds.
    EXPECT_EQ(WritePrivateStream2Packet(out, 11), 0u);
    ASSERT_EQ(WriteProgramEnd(out), 4u);
    EXPECT_EQ(First(out.data(), 4), (Bytes{0x00, 0x00, 0x01, 0xB9}));
}

}  // namespace
}  // namespace velmora
