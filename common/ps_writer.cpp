/*
 * Packs header fields into big-endian bytes with the marker bits the format puts between them. A
 * packet's length field counts only what follows the six bytes of start code and length, hence the
 * recurring 6. The size functions serve the writers for both the room check and the length, so a
 * field added to a writer must be added there too. A PES header is written with the payload known
 * so far, and AddPesPacketLength raises its length when more joins the packet.
 */
#include "common/ps_writer.h"

#include <cstring>

namespace velmora {

namespace {

void PutStartCode(uint8_t* out, uint8_t id) {
    out[0] = 0x00;
    out[1] = 0x00;
    out[2] = 0x01;
    out[3] = id;
}

void PutBe16(uint8_t* out, uint32_t value) {
    out[0] = static_cast<uint8_t>(value >> 8);
    out[1] = static_cast<uint8_t>(value);
}

}  // namespace

// The 33 bits are split 3, 15 and 15 with a marker bit after each group; higher bits are dropped,
// so time wraps at 2^33. For example 90000 with prefix 2 becomes 21 00 05 BF 21.
void PutTimeStamp(uint8_t* out, uint8_t prefix, uint64_t ticks) {
    ticks &= (uint64_t{1} << 33) - 1;
    out[0] = static_cast<uint8_t>((prefix << 4) | ((ticks >> 29) & 0x0E) | 0x01);
    out[1] = static_cast<uint8_t>(ticks >> 22);
    out[2] = static_cast<uint8_t>(((ticks >> 14) & 0xFE) | 0x01);
    out[3] = static_cast<uint8_t>(ticks >> 7);
    out[4] = static_cast<uint8_t>(((ticks << 1) & 0xFE) | 0x01);
}

// Masks the prefix and the markers away without checking them, so any five bytes give a value.
uint64_t GetTimeStamp(const uint8_t* in) {
    return (uint64_t{in[0] & 0x0Eu} << 29) | (uint64_t{in[1]} << 22) | (uint64_t{in[2] & 0xFEu} << 14) |
           (uint64_t{in[3]} << 7) | (uint64_t{in[4]} >> 1);
}

size_t WritePackHeader(std::span<uint8_t> out, uint64_t scr, uint32_t muxRate) {
    // A rate over 22 bits is refused, while the clock base below wraps at 33 bits.
    if (out.size() < kPackHeaderSize || muxRate >= (1u << 22)) return 0;
    const uint64_t base = (scr / 300) & ((uint64_t{1} << 33) - 1);
    const uint32_t ext = static_cast<uint32_t>(scr % 300);
    uint8_t* p = out.data();
    PutStartCode(p, 0xBA);
    // The base is split 3, 15 and 15 bits like a time stamp, but the groups straddle bytes: 0x44
    // is the leading 01 and the first marker. For example scr 1000 gives base 3 and extension 100,
    // so p[8] is 0x1C and p[9] is 0xC9.
    p[4] = static_cast<uint8_t>(0x44 | ((base >> 27) & 0x38) | ((base >> 28) & 0x03));
    p[5] = static_cast<uint8_t>(base >> 20);
    p[6] = static_cast<uint8_t>(((base >> 12) & 0xF8) | 0x04 | ((base >> 13) & 0x03));
    p[7] = static_cast<uint8_t>(base >> 5);
    p[8] = static_cast<uint8_t>(((base << 3) & 0xF8) | 0x04 | ((ext >> 7) & 0x03));
    p[9] = static_cast<uint8_t>(((ext << 1) & 0xFE) | 0x01);
    p[10] = static_cast<uint8_t>(muxRate >> 14);
    p[11] = static_cast<uint8_t>(muxRate >> 6);
    p[12] = static_cast<uint8_t>(((muxRate << 2) & 0xFC) | 0x03);
    p[13] = 0xF8;  // reserved 11111, pack_stuffing_length 0
    return kPackHeaderSize;
}

size_t SystemHeaderSize(const SystemHeader& header) { return 12 + 3 * header.streams.size(); }

size_t WriteSystemHeader(std::span<uint8_t> out, const SystemHeader& header) {
    const size_t size = SystemHeaderSize(header);
    if (out.size() < size || header.rateBound >= (1u << 22) || header.audioBound > 63 || header.videoBound > 31)
        return 0;
    uint8_t* p = out.data();
    PutStartCode(p, 0xBB);
    PutBe16(p + 4, static_cast<uint32_t>(size - 6));
    // The 22 bits of the rate lie between two markers as 7, 8 and 7.
    p[6] = static_cast<uint8_t>(0x80 | (header.rateBound >> 15));
    p[7] = static_cast<uint8_t>(header.rateBound >> 7);
    p[8] = static_cast<uint8_t>(((header.rateBound << 1) & 0xFE) | 0x01);
    p[9] = static_cast<uint8_t>((header.audioBound << 2) | (header.fixedFlag ? 2 : 0) | (header.cspsFlag ? 1 : 0));
    p[10] = static_cast<uint8_t>((header.audioLock ? 0x80 : 0) | (header.videoLock ? 0x40 : 0) | 0x20 |
                                 header.videoBound);
    p[11] = static_cast<uint8_t>((header.packetRateRestriction ? 0x80 : 0) | 0x7F);
    uint8_t* e = p + 12;
    for (const StreamBound& s : header.streams) {
        // Unlike the bounds tested above, a size over 13 bits is cut, not refused: 0x2001 is
        // written as 1.
        const uint32_t bound = s.sizeBound & 0x1FFFu;
        e[0] = s.streamId;
        e[1] = static_cast<uint8_t>(0xC0 | (s.scale ? 0x20 : 0) | (bound >> 8));
        e[2] = static_cast<uint8_t>(bound);
        e += 3;
    }
    return size;
}

size_t PesHeaderSize(const PesHeader& header) {
    size_t size = kPesHeaderBase + header.stuffing;
    // A DTS counts only beside a PTS. WritePesHeader applies the same test, and the two must agree
    // or the lengths would not match the bytes written.
    if (header.pts != kNoPts) size += header.dts != kNoPts ? 10 : 5;
    if (header.pstd) size += kPstdExtensionSize;
    return size;
}

size_t WritePesHeader(std::span<uint8_t> out, const PesHeader& header, size_t payloadBytes) {
    const size_t size = PesHeaderSize(header);
    if (out.size() < size || header.stuffing > kMaxPesStuffing) return 0;
    // With PTS, DTS and the P-STD field but no stuffing the header is 22 bytes, so 2000 payload
    // bytes give 22 - 6 + 2000 = 2016.
    const size_t length = size - 6 + payloadBytes;
    if (length > 0xFFFF) return 0;
    uint8_t* p = out.data();
    PutStartCode(p, header.streamId);
    PutBe16(p + 4, static_cast<uint32_t>(length));
    p[6] = header.flags;
    const bool hasPts = header.pts != kNoPts;
    const bool hasDts = hasPts && header.dts != kNoPts;
    p[7] = static_cast<uint8_t>((hasPts ? 0x80 : 0) | (hasDts ? 0x40 : 0) | (header.pstd ? 0x01 : 0));
    // Fits one byte because stuffing is limited: at most 10 + 3 + 32 = 45.
    p[8] = static_cast<uint8_t>(size - kPesHeaderBase);
    uint8_t* q = p + kPesHeaderBase;
    if (hasPts) {
        // The prefix tells what follows: 3 is a PTS with a DTS behind it, 2 a PTS alone, and the
        // DTS itself carries 1.
        PutTimeStamp(q, hasDts ? 0x3 : 0x2, header.pts);
        q += 5;
        if (hasDts) {
            PutTimeStamp(q, 0x1, header.dts);
            q += 5;
        }
    }
    if (header.pstd) {
        // P-STD_buffer_flag 1, reserved 111; then '01', scale, size.
        const uint32_t bufSize = header.pstdSize & 0x1FFFu;
        q[0] = 0x1E;
        q[1] = static_cast<uint8_t>(0x40 | (header.pstdScale ? 0x20 : 0) | (bufSize >> 8));
        q[2] = static_cast<uint8_t>(bufSize);
        q += kPstdExtensionSize;
    }
    // Stuffing goes last, so the payload starts exactly at p + size.
    std::memset(q, 0xFF, header.stuffing);
    return size;
}

bool AddPesPacketLength(std::span<uint8_t> pes, size_t moreBytes) {
    if (pes.size() < 6) return false;
    // Summed in size_t, so a result over 16 bits is caught before either length byte changes.
    const size_t length = (size_t{pes[4]} << 8 | pes[5]) + moreBytes;
    if (length > 0xFFFF) return false;
    PutBe16(pes.data() + 4, static_cast<uint32_t>(length));
    return true;
}

size_t WritePaddingPacket(std::span<uint8_t> out, size_t totalBytes) {
    // The lower limit is tested first because totalBytes - 6 is unsigned and would wrap. A total
    // of 6 is valid and has length 0; the largest is 65541.
    if (totalBytes < kPaddingHeaderSize || out.size() < totalBytes || totalBytes - 6 > 0xFFFF) return 0;
    PutStartCode(out.data(), kStreamPadding);
    PutBe16(out.data() + 4, static_cast<uint32_t>(totalBytes - 6));
    std::memset(out.data() + 6, 0xFF, totalBytes - 6);
    return totalBytes;
}

size_t WritePrivateStream2Packet(std::span<uint8_t> out, uint16_t length) {
    const size_t total = size_t{length} + 6;
    if (out.size() < total) return 0;
    PutStartCode(out.data(), kStreamPrivate2);
    PutBe16(out.data() + 4, length);
    std::memset(out.data() + 6, 0, length);
    return total;
}

size_t WriteNavigationPack(std::span<uint8_t> out, uint64_t scr, uint32_t muxRate, const SystemHeader& header) {
    // The 12 is the start code and length of two private packets. With four streams the sum is 14
    // + 24 + 12 + 980 + 1018 = 2048. This check also covers the last two packets, whose results
    // are added untested.
    const size_t need = kPackHeaderSize + SystemHeaderSize(header) + 12 + kNavPciLength + kNavDsiLength;
    if (out.size() < need) return 0;
    size_t n = WritePackHeader(out, scr, muxRate);
    if (n == 0) return 0;
    const size_t sys = WriteSystemHeader(out.subspan(n), header);
    if (sys == 0) return 0;
    n += sys;
    n += WritePrivateStream2Packet(out.subspan(n), kNavPciLength);
    n += WritePrivateStream2Packet(out.subspan(n), kNavDsiLength);
    return n;
}

size_t WriteProgramEnd(std::span<uint8_t> out) {
    if (out.size() < 4) return 0;
    PutStartCode(out.data(), 0xB9);
    return 4;
}

}  // namespace velmora
