/*
 * Walks a program stream in steps of one fixed pack size and decodes each pack header, then the
 * packets inside it, until it meets the end code. Payload bytes go both into their PES record and
 * into one running buffer per elementary stream, so tests can check layout and content separately.
 * Parsing is strict: a gap between packets, a packet crossing its pack's end or an unexpected
 * stream id stops it with an error.
 */
#include "ps_reader.h"

namespace velmora::muxtest {

namespace {

// Joins the 33 bits of a PTS or DTS from five bytes, masking out the prefix and the marker bits,
// which are not checked. 21 00 01 BB B1 gives (187 << 7) + 88 = 24024.
int64_t TimeStamp(const uint8_t* p) {
    return (int64_t{p[0] & 0x0E} << 29) | (int64_t{p[1]} << 22) | (int64_t{p[2] & 0xFE} << 14) |
           (int64_t{p[3]} << 7) | (int64_t{p[4]} >> 1);
}

bool Code(const uint8_t* p, uint8_t id) { return p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == id; }

}  // namespace

// On failure, out keeps what was read so far. Its Refs may then name the faulty pack, which was
// never added to packs, so at() may be used only after success.
bool ReadStream(const Bytes& file, size_t packSize, Stream& out, std::string& error) {
    out = Stream{};
    size_t at = 0;
    while (at < file.size()) {
        const uint8_t* p = file.data() + at;
        // This test must precede the length check, which would report a lone end code behind the
        // last pack as a short pack.
        if (file.size() - at == 4 && Code(p, 0xB9)) {
            out.endCode = true;
            return true;
        }
        if (file.size() - at < packSize) {
            error = "short pack at " + std::to_string(at);
            return false;
        }
        if (!Code(p, 0xBA) || (p[4] & 0xC4) != 0x44) {
            error = "no pack header at " + std::to_string(at);
            return false;
        }
        Pack pack;
        pack.offset = at;
        // The SCR base counts at 90 kHz and the extension adds 27 MHz ticks, so a base of 90000
        // with extension 0 becomes 27000000.
        const uint64_t base = (uint64_t{p[4] & 0x38u} << 27) | (uint64_t{p[4] & 0x03u} << 28) |
                              (uint64_t{p[5]} << 20) | (uint64_t{p[6] & 0xF8u} << 12) |
                              (uint64_t{p[6] & 0x03u} << 13) | (uint64_t{p[7]} << 5) | (p[8] >> 3);
        const uint32_t ext = ((p[8] & 3u) << 7) | (p[9] >> 1);
        pack.scr = base * 300 + ext;
        pack.muxRate = (uint32_t{p[10]} << 14) | (uint32_t{p[11]} << 6) | (p[12] >> 2);
        size_t q = 14 + (p[13] & 7);
        while (q < packSize) {
            if (packSize - q < 4 || p[q] != 0 || p[q + 1] != 0 || p[q + 2] != 1) {
                error = "no packet start at pack " + std::to_string(out.packs.size()) + " offset " + std::to_string(q);
                return false;
            }
            const uint8_t id = p[q + 3];
            if (id == 0xB9 && q + 4 == packSize && at + packSize == file.size()) {
                // The end code closing the last pack.
                out.endCode = true;
                out.packs.push_back(std::move(pack));
                return true;
            }
            const size_t len = 6 + (size_t{p[q + 4]} << 8 | p[q + 5]);
            if (q + len > packSize) {
                error = "packet overruns pack " + std::to_string(out.packs.size());
                return false;
            }
            const uint8_t* k = p + q;
            if (id == 0xBB) {
                pack.systemHeader = true;
                pack.rateBound = ((k[6] & 0x7Fu) << 15) | (uint32_t{k[7]} << 7) | (k[8] >> 1);
                for (size_t e = 12; e + 3 <= len; e += 3) pack.bounds.push_back(k[e]);
            } else if (id == 0xBE) {
                pack.padding += len;
            } else if (id == 0xE0 || id == 0xC0 || id == 0xBD) {
                Pes pes;
                pes.id = id;
                pes.offset = q;
                pes.total = len;
                const size_t hdl = k[8];
                const uint8_t flags = k[7] >> 6;
                size_t h = 9;
                if (flags & 2) {
                    pes.pts = TimeStamp(k + h);
                    h += 5;
                }
                if (flags == 3) {
                    pes.dts = TimeStamp(k + h);
                    h += 5;
                }
                // h steps through the optional fields in their fixed order. Going straight from
                // the time stamps to the extension presumes that no other optional field lies
                // between them.
                if (k[7] & 1) {
                    const uint8_t ef = k[h++];
                    if (ef & 0x10) {
                        pes.pstd = true;
                        pes.pstdScale = (k[h] >> 5) & 1;
                        pes.pstdSize = ((k[h] & 0x1F) << 8) | k[h + 1];
                        h += 2;
                    }
                }
                if (h > 9 + hdl) {
                    error = "PES header fields exceed its length";
                    return false;
                }
                for (size_t s = h; s < 9 + hdl; ++s)
                    if (k[s] == 0xFF) ++pes.stuffing;
                pes.payload.assign(k + 9 + hdl, k + len);
                if (id == 0xE0) {
                    out.video.insert(out.video.end(), pes.payload.begin(), pes.payload.end());
                    // The pack and the packet are both appended later, so the current sizes are
                    // the indexes they will get.
                    out.videoPes.push_back({out.packs.size(), pack.pes.size()});
                } else {
                    const size_t skip = id == 0xBD ? 4 : 0;
                    if (pes.payload.size() >= skip)
                        out.audio.insert(out.audio.end(), pes.payload.begin() + static_cast<ptrdiff_t>(skip),
                                         pes.payload.end());
                    out.audioPes.push_back({out.packs.size(), pack.pes.size()});
                }
                pack.pes.push_back(std::move(pes));
            } else if (id != 0xBF) {
                error = "unexpected stream id";
                return false;
            }
            q += len;
        }
        // Offset 38 is the 14-byte pack header plus a 24-byte system header, so a navigation pack
        // is recognised only without pack stuffing. The size test keeps the look at offset 1024
        // inside the pack.
        pack.nav = pack.systemHeader && packSize >= 2048 && Code(p + 38, 0xBF) && Code(p + 1024, 0xBF);
        out.packs.push_back(std::move(pack));
        at += packSize;
    }
    error = "no program end code";
    return false;
}

}  // namespace velmora::muxtest
