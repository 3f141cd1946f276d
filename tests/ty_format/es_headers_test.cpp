/*
 * Builds PES, audio frame and MPEG video headers by hand and checks the values that the header
 * functions read from them. Small builders turn field values into bytes, which the tests pass on
 * whole, cut short or with reserved codes. The expected results are literal numbers, so an error
 * in a builder shows up as well. Outputs often start at -1 to tell a written zero from an
 * untouched variable. Where trace text matters, a StringReport collects it for comparison.
 */
#include "common/es_headers.h"

#include "common/trace.h"

#include <gtest/gtest.h>

#include <vector>

namespace velmora {
namespace {

using Bytes = std::vector<uint8_t>;

// The 5-byte PTS/DTS field: 4-bit prefix, 33-bit value with marker bits.
void PutStamp(Bytes& b, uint8_t prefix, uint64_t ts) {
    // Bits 32 to 30 go into bits 3 to 1, above a marker bit. The next bytes take 8, 7 plus marker,
    // 8, and 7 plus marker. Prefix 2 with 90000 (0x15F90) gives 21 00 05 BF 21.
    b.push_back(static_cast<uint8_t>((prefix << 4) | ((ts >> 29) & 0x0E) | 1));
    b.push_back(static_cast<uint8_t>(ts >> 22));
    b.push_back(static_cast<uint8_t>(((ts >> 14) & 0xFE) | 1));
    b.push_back(static_cast<uint8_t>(ts >> 7));
    b.push_back(static_cast<uint8_t>(((ts << 1) & 0xFE) | 1));
}

// Makes a header of 9 bytes without stamps, 14 with a PTS and 19 with PTS and DTS. The packet
// length field is fixed and does not follow the real size.
Bytes Pes(uint8_t streamId, int ptsDtsFlags, uint64_t pts, uint64_t dts = 0) {
    Bytes b = {0x00, 0x00, 0x01, streamId, 0x07, 0xEC, 0x81};
    b.push_back(static_cast<uint8_t>(ptsDtsFlags << 6));
    // Header data length: five bytes for each stamp that follows. The forbidden flags value 1 gets
    // no stamp, so its pts argument goes unused.
    b.push_back(ptsDtsFlags == 3 ? 10 : ptsDtsFlags == 2 ? 5 : 0);
    // The prefix repeats the flags: 3 for a PTS with a DTS behind it, 2 for a PTS alone, and 1 for
    // the DTS itself.
    if (ptsDtsFlags >= 2) PutStamp(b, ptsDtsFlags == 3 ? 3 : 2, pts);
    if (ptsDtsFlags == 3) PutStamp(b, 1, dts);
    return b;
}

// The first n bytes of b; n must not exceed b.size().
Bytes Prefix(const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + static_cast<ptrdiff_t>(n)); }

// Results are 32 bits wide, so bit 32 of a stamp is dropped: 2^32 + 12345 reads as 12345. A header
// without a usable stamp gives 0, but the padding stream gives 1.
TEST(GetPesPTS, StreamsFlagsAndWrap) {
    struct Case {
        const char* name;
        Bytes pes;
        uint32_t expect;
    };
    std::vector<Case> cases = {
        {"video PTS only", Pes(0xE0, 2, 123456789), 123456789u},
        {"PTS and DTS gives PTS", Pes(0xE0, 3, 900000, 896997), 900000u},
        {"audio", Pes(0xC0, 2, 0x0ABCDEF1), 0x0ABCDEF1u},
        {"AC-3 private stream", Pes(0xBD, 2, 5555), 5555u},
        {"33-bit stamp modulo 2^32", Pes(0xE0, 2, (uint64_t{1} << 32) + 12345), 12345u},
        {"all 33 bits set", Pes(0xC0, 2, 0x1FFFFFFFFull), 0xFFFFFFFFu},
        {"no PTS", Pes(0xE0, 0, 0), 0u},
        {"forbidden flags 1", Pes(0xE0, 1, 777), 0u},
        {"padding stream", Pes(0xBE, 0, 0), 1u},
        {"stream id BB", Pes(0xBB, 2, 777), 0u},
    };
    for (const Case& c : cases) EXPECT_EQ(GetPesPTS(c.pes.data(), c.pes.size()), c.expect) << c.name;
}

// The PTS ends at byte 14, after 9 fixed bytes and 5 stamp bytes. From there on the value must be
// returned even though the DTS that the flags announce is cut off.
TEST(GetPesPTS, TruncatedHeaderGivesNoValue) {
    Bytes pes = Pes(0xE0, 3, 900000, 896997);
    for (size_t n = 0; n < 14; ++n) {
        Bytes part = Prefix(pes, n);
        EXPECT_EQ(GetPesPTS(part.data(), part.size()), 0u) << n;
    }
    Bytes part = Prefix(pes, 14);
    EXPECT_EQ(GetPesPTS(part.data(), part.size()), 900000u);
}

TEST(GetPesPTS, TracesUnexpectedStreamAndStampParts) {
    StringReport report;
    Trace trace(&report, 3);
    Bytes bb = Pes(0xBB, 2, 777);
    EXPECT_EQ(GetPesPTS(bb.data(), bb.size(), &trace), 0u);
    EXPECT_NE(report.log.find("0xBB"), std::string::npos);
    // Cleared so that the next search can only match text from the second call.
    report.log.clear();
    Bytes v = Pes(0xE0, 2, 90000);
    EXPECT_EQ(GetPesPTS(v.data(), v.size(), &trace), 90000u);
    EXPECT_NE(report.log.find("\tsysClock =\t\t0x15F90 (90000)\n"), std::string::npos) << report.log;
}

TEST(GetShortPTS, ReadsStampDirectlyBehindLength) {
    Bytes b = {0x00, 0x00, 0x01, 0xC0, 0x03, 0x00};
    PutStamp(b, 2, (uint64_t{1} << 32) | 0x12345678);
    b.push_back(0xFF);
    // Here the stamp starts at byte 6, right behind the length, and ends at byte 11. One byte less
    // gives 0, as below.
    EXPECT_EQ(GetShortPTS(b.data(), b.size()), 0x12345678u);
    Bytes cut = Prefix(b, 10);
    EXPECT_EQ(GetShortPTS(cut.data(), cut.size()), 0u);
}

// MPEG-1 Layer II header: sync FFF, ID 1, layer 2 (binary 10), no CRC.
Bytes LayerII(int rateIndex, int sampleIndex, int padding) {
    // The third byte holds the rate index in its high four bits, then two bits of sample index,
    // then padding: (12, 1, 0) gives 0xC4.
    return {0xFF, 0xFD, static_cast<uint8_t>((rateIndex << 4) | (sampleIndex << 2) | (padding << 1)), 0x44};
}

TEST(LayerII, FrameLengthsAndRates) {
    struct Case {
        int rateIndex, sampleIndex, padding;
        int length, kbps, hz;
    };
    // Lengths are 144 * bit rate / sample rate, cut to a whole number, plus the padding: 192
    // kbit/s at 44.1 kHz gives 626 or 627. A bad index makes the length 0 and its own output 0,
    // while the other output is still filled in.
    for (Case c : {Case{12, 1, 0, 768, 256, 48000}, Case{12, 1, 1, 769, 256, 48000},
                   Case{10, 0, 0, 626, 192, 44100}, Case{10, 0, 1, 627, 192, 44100},
                   Case{8, 2, 0, 576, 128, 32000}, Case{14, 1, 0, 1152, 384, 48000},
                   Case{15, 1, 0, 0, 0, 48000}, Case{12, 3, 0, 0, 256, 0}, Case{0, 1, 0, 0, 0, 48000}}) {
        Bytes h = LayerII(c.rateIndex, c.sampleIndex, c.padding);
        int kbps = -1, hz = -1;
        EXPECT_EQ(LayerIIRates(h.data(), h.size(), kbps, hz), c.length) << c.rateIndex << "/" << c.sampleIndex;
        EXPECT_EQ(kbps, c.kbps);
        EXPECT_EQ(hz, c.hz);
        EXPECT_EQ(LayerIIFrameLength(h.data(), h.size()), c.length);
    }
    Bytes cut = Prefix(LayerII(12, 1, 0), 3);
    EXPECT_EQ(LayerIIFrameLength(cut.data(), cut.size()), 0);
}

Bytes Ac3(int rateCode, int sizeCode) {
    // The fifth byte has the rate code in its top two bits and the size code below: (1, 29) gives
    // 0x5D.
    return {0x0B, 0x77, 0x12, 0x34, static_cast<uint8_t>((rateCode << 6) | sizeCode), 0x40};
}

TEST(Ac3, FrameLengthsFromTheWholeSizeTable) {
    struct Case {
        int rateCode, sizeCode;
        int length, kbps, hz;
    };
    // An even size code and the odd one after it mean the same bit rate. At 44.1 kHz they differ
    // by one 16-bit word, as 28 and 29 show with 1670 and 1672 bytes.
    for (Case c : {Case{0, 28, 1536, 384, 48000}, Case{1, 28, 1670, 384, 44100}, Case{1, 29, 1672, 384, 44100},
                   Case{2, 28, 2304, 384, 32000}, Case{0, 0, 128, 32, 48000}, Case{1, 0, 138, 32, 44100},
                   Case{1, 1, 140, 32, 44100}, Case{2, 0, 192, 32, 32000}, Case{0, 37, 2560, 640, 48000},
                   Case{1, 37, 2788, 640, 44100}, Case{2, 36, 3840, 640, 32000}, Case{0, 20, 768, 192, 48000},
                   Case{1, 21, 836, 192, 44100}}) {
        Bytes h = Ac3(c.rateCode, c.sizeCode);
        int kbps = -1, hz = -1;
        EXPECT_EQ(Ac3Rates(h.data(), h.size(), kbps, hz), c.length) << c.rateCode << "/" << c.sizeCode;
        EXPECT_EQ(kbps, c.kbps);
        EXPECT_EQ(hz, c.hz);
    }
    // Reserved rate, codes past the table and short headers: 0, outputs untouched.
    for (Bytes h : {Ac3(3, 28), Ac3(0, 38), Ac3(0, 63), Prefix(Ac3(0, 28), 4)}) {
        int kbps = -1, hz = -1;
        EXPECT_EQ(Ac3Rates(h.data(), h.size(), kbps, hz), 0);
        EXPECT_EQ(kbps, -1);
        EXPECT_EQ(hz, -1);
        EXPECT_EQ(Ac3FrameLength(h.data(), h.size()), 0);
    }
}

TEST(Ac3, TracesFrameLengthAtLevelThree) {
    StringReport report;
    Trace trace(&report, 3);
    Bytes h = Ac3(1, 29);
    // The length is in bytes and the traced wordCount in 16-bit words: 1672 / 2 = 836.
    EXPECT_EQ(Ac3FrameLength(h.data(), h.size(), &trace), 1672);
    EXPECT_NE(report.log.find("44.1"), std::string::npos);
    EXPECT_NE(report.log.find("Frame Length = 1672 && wordCount = 836\n"), std::string::npos);
}

// Minimal MSB-first bit writer for building video headers.
struct BitWriter {
    Bytes out;
    // Starting as if a byte were full makes the first put append one.
    int used = 8;
    void put(uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            if (used == 8) {
                out.push_back(0);
                used = 0;
            }
            // Fills each byte from its top bit down: put(5, 3) into a new byte leaves 0xA0 and
            // used at 3.
            out.back() |= static_cast<uint8_t>(((value >> i) & 1) << (7 - used));
            ++used;
        }
    }
};

Bytes Sequence(int w, int h, int aspect, int rate) {
    BitWriter b;
    b.put(0x000001B3, 32);
    b.put(w, 12);
    b.put(h, 12);
    b.put(aspect, 4);
    b.put(rate, 4);
    b.put(0x3FFFF, 18);
    b.put(1, 1);
    b.put(112, 10);
    // These three bits bring the header to 96 bits, 12 whole bytes, so a start code appended
    // behind it is byte-aligned.
    b.put(0, 3);
    return b.out;
}

Bytes PictureWithExtension(int type, int tff, int rff, int progressive) {
    BitWriter b;
    b.put(0x00000100, 32);
    b.put(5, 10);
    b.put(type, 3);
    b.put(0xFFFF, 16);  // vbv delay
    // Fills the picture header up to 8 bytes, because the extension's start code must begin on a
    // byte boundary.
    b.put(0, 3);
    b.put(0x000001B5, 32);
    b.put(8, 4);  // picture coding extension
    b.put(0xFFFF, 16);
    b.put(0, 2);
    b.put(3, 2);  // frame picture
    b.put(tff, 1);
    // Five fields that the tests don't look at. Their width must stay right, or rff and
    // progressive move to other bits.
    b.put(0b10000, 5);
    b.put(rff, 1);
    b.put(1, 1);
    b.put(progressive, 1);
    // Rounds the extension to 9 bytes, 17 with the picture header; the tests below rely on both
    // sizes.
    b.put(0, 7);
    return b.out;
}

TEST(VideoHeaders, SequenceSizeAndFrameRate) {
    Bytes seq = Sequence(720, 480, 2, 4);
    int w = 0, h = 0;
    EXPECT_TRUE(SequenceSize(seq.data(), seq.size(), w, h));
    EXPECT_EQ(w, 720);
    EXPECT_EQ(h, 480);
    // The extra zeros run into the start code's own zeros, so the search has to settle on offset
    // 3, not on the first zero pair.
    Bytes lead = {0x47, 0x00, 0x00};
    lead.insert(lead.end(), seq.begin(), seq.end());
    EXPECT_EQ(SequenceFrameRate(lead.data(), lead.size()), 4);
    // The height ends in the seventh byte, so six bytes are too few for the size. The rate code is
    // in the eighth, so seven are too few for that.
    Bytes cut = Prefix(seq, 6);
    EXPECT_FALSE(SequenceSize(cut.data(), cut.size(), w, h));
    Bytes cut7 = Prefix(seq, 7);
    EXPECT_EQ(SequenceFrameRate(cut7.data(), cut7.size()), 0);
}

TEST(VideoHeaders, PictureTypeAndFieldFlags) {
    struct Case {
        int type, tff, rff, progressive;
        const char* letter;
    };
    for (Case c : {Case{1, 1, 0, 0, "I"}, Case{2, 0, 1, 1, "P"}, Case{3, 1, 1, 1, "B"}, Case{5, 0, 0, 1, "U"}}) {
        // With a sequence header in front, both functions must search for the picture instead of
        // expecting it at the first byte.
        Bytes data = Sequence(720, 480, 2, 4);
        Bytes pic = PictureWithExtension(c.type, c.tff, c.rff, c.progressive);
        data.insert(data.end(), pic.begin(), pic.end());
        StringReport report;
        Trace trace(&report, 2);
        EXPECT_EQ(PictureType(data.data(), data.size(), &trace), c.type);
        EXPECT_EQ(report.log, c.letter);
        int tff = -1, rff = -1, prog = -1;
        EXPECT_EQ(PictureFieldFlags(data.data(), data.size(), tff, rff, prog), c.rff);
        EXPECT_EQ(tff, c.tff);
        EXPECT_EQ(rff, c.rff);
        EXPECT_EQ(prog, c.progressive);
        size_t ext = data.size() - 9;  // the coding extension is the last 9 bytes
        EXPECT_EQ(RepeatFirstField(data.data() + ext, data.size() - ext), c.rff);
    }
}

TEST(VideoHeaders, CutShortOrMissingHeadersGiveZero) {
    Bytes pic = PictureWithExtension(1, 1, 1, 1);
    for (size_t n = 0; n < pic.size(); ++n) {
        Bytes part = Prefix(pic, n);
        int tff = -1, rff = -1, prog = -1;
        int type = PictureType(part.data(), part.size());
        // The type lies in the sixth byte. A shorter cut must give 0, and a longer one may give
        // only the true type.
        EXPECT_TRUE(type == 0 || (n >= 6 && type == 1)) << n;
        int got = PictureFieldFlags(part.data(), part.size(), tff, rff, prog);
        if (n < 17) {  // picture header plus a whole coding extension
            EXPECT_EQ(got, 0) << n;
            EXPECT_EQ(tff, 0) << n;
        }
    }
    Bytes noExt = Prefix(pic, 8);
    // Plenty of bytes follow the picture header but no start code, so this tests a missing
    // extension, not a short buffer. The flags must still be set to 0.
    noExt.resize(64, 0xFF);
    int tff = -1, rff = -1, prog = -1;
    EXPECT_EQ(PictureFieldFlags(noExt.data(), noExt.size(), tff, rff, prog), 0);
    EXPECT_EQ(prog, 0);
    EXPECT_EQ(PictureType(nullptr, 0), 0);
    EXPECT_EQ(RepeatFirstField(pic.data(), 8), 0);
}

}  // namespace
}  // namespace velmora
