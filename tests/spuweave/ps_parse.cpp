/*
 * Decodes a stream of 2048-byte packs for the tests, stopping at the first fault with a message
 * that names the pack. Each pack gives its clock and rate from the fixed 14-byte header, then a
 * walk over the start codes adds its packets until exactly 2048 bytes are used. A pack is added to
 * the result when its walk has ended well, so packs before a faulty one stay in the vector.
 */
#include "tests/spuweave/ps_parse.h"

namespace velmora::test {

namespace {

// Joins 3 + 8 + 7 + 8 + 7 bits into a 33-bit time and drops the marker bits unchecked. For 21 00
// 01 7D 29, 0x7D << 7 is 16000 and 0x29 >> 1 is 20, which makes 16020.
int64_t TimeStamp(const uint8_t* p) {
    return (int64_t(p[0] >> 1) & 7) << 30 | int64_t(p[1]) << 22 | int64_t(p[2] >> 1) << 15 | int64_t(p[3]) << 7 |
           int64_t(p[4] >> 1);
}

bool StartCode(const uint8_t* p) { return p[0] == 0 && p[1] == 0 && p[2] == 1; }

}  // namespace

bool ParseMenuStream(const std::vector<uint8_t>& stream, std::vector<ParsedPack>& packs, std::string& error) {
    constexpr size_t kPack = 2048;
    // An empty stream passes this test and gives no packs with a true result, so callers have to
    // check the count themselves.
    if (stream.size() % kPack != 0) {
        error = "stream is not whole packs";
        return false;
    }
    for (size_t at = 0; at < stream.size(); at += kPack) {
        const uint8_t* p = stream.data() + at;
        const std::string where = "pack " + std::to_string(at / kPack) + ": ";
        if (!StartCode(p) || p[3] != 0xBA || (p[4] & 0xC0) != 0x40) {
            error = where + "no MPEG-2 pack header";
            return false;
        }
        ParsedPack pack;
        // The 33 base bits are split around marker bits. For 44 00 04 04 94 AB, 4 << 5 plus 0x94
        // >> 3 is 128 + 18 = 146, the extension is 0xAB >> 1 = 85, and 146 * 300 + 85 = 43885.
        const uint64_t base = uint64_t(p[4] >> 3 & 7) << 30 | uint64_t(p[4] & 3) << 28 | uint64_t(p[5]) << 20 |
                              uint64_t(p[6] >> 3) << 15 | uint64_t(p[6] & 3) << 13 | uint64_t(p[7]) << 5 |
                              uint64_t(p[8] >> 3);
        const uint64_t ext = uint64_t(p[8] & 3) << 7 | uint64_t(p[9] >> 1);
        pack.scr = base * 300 + ext;
        pack.muxRate = uint32_t(p[10]) << 14 | uint32_t(p[11]) << 6 | uint32_t(p[12] >> 2);
        // The walk below starts at byte 14, which is right only when the header carries no
        // stuffing.
        if ((p[13] & 7) != 0) {
            error = where + "pack stuffing";
            return false;
        }
        size_t pos = 14;
        while (pos < kPack) {
            // The room check comes first, so the start code and the two length bytes are read
            // inside the pack.
            if (kPack - pos < 6 || !StartCode(p + pos)) {
                error = where + "no start code at " + std::to_string(pos);
                return false;
            }
            const uint8_t id = p[pos + 3];
            const size_t len = size_t(p[pos + 4]) << 8 | p[pos + 5];
            if (pos + 6 + len > kPack) {
                error = where + "packet runs past the pack";
                return false;
            }
            if (id == 0xBB) {
                // Kept whole, with start code and length, so that a test can compare it byte for
                // byte. It is not listed among the packets.
                pack.systemHeader.assign(p + pos, p + pos + 6 + len);
                pos += 6 + len;
                continue;
            }
            ParsedPes pes;
            pes.streamId = id;
            pes.offset = pos;
            pes.length = static_cast<uint16_t>(len);
            const uint8_t* q = p + pos + 6;
            // Padding and private stream 2 packets have no flags or header length, so their data
            // begins right after the length field.
            if (id == 0xE0 || id == 0xBD || id == 0xC0) {
                pes.flags = q[0];
                pes.ptsDtsFlags = q[1] >> 6;
                pes.extension = q[1] & 1;
                pes.headerDataLength = q[2];
                const uint8_t* h = q + 3;
                const uint8_t* hend = h + pes.headerDataLength;
                if (pes.ptsDtsFlags >= 2) {
                    pes.pts = TimeStamp(h);
                    h += 5;
                }
                if (pes.ptsDtsFlags == 3) {
                    pes.dts = TimeStamp(h);
                    h += 5;
                }
                if (pes.extension) {
                    // 0x1E means that the P-STD field is the one extension present; others would
                    // shift the bytes read next.
                    if (h[0] != 0x1E) {
                        error = where + "unexpected PES extension flags";
                        return false;
                    }
                    pes.pstdScale = (h[1] >> 5) & 1;
                    pes.pstdSize = (h[1] & 0x1F) << 8 | h[2];
                    h += 3;
                }
                // What lies between the last field and the end of the header is stuffing.
                for (; h < hend; ++h) {
                    if (*h != 0xFF) {
                        error = where + "PES stuffing that is not 0xFF";
                        return false;
                    }
                    ++pes.stuffing;
                }
                if (3 + size_t{pes.headerDataLength} > len) {
                    error = where + "PES header longer than the packet";
                    return false;
                }
                pes.payload.assign(q + 3 + pes.headerDataLength, q + len);
            } else {
                pes.payload.assign(q, q + len);
            }
            pack.packets.push_back(std::move(pes));
            pos += 6 + len;
        }
        packs.push_back(std::move(pack));
    }
    return true;
}

}  // namespace velmora::test
