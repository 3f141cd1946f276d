// A small program stream packer for tests: fixed-size MPEG-2 packs, each
// holding one PES packet (and padding), time stamps only where asked. Lets
// tests place every byte, including the broken ones.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace velmora::pstest {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kNoStamp = 0xFFFFFFFFu;

// One elementary-stream unit (a picture or an audio frame) and its stamp.
struct Unit {
    uint8_t streamId = 0xE0;
    Bytes data;
    uint32_t pts = kNoStamp;
};

inline Bytes PackHeader(uint64_t scr = 0) {
    Bytes h(14, 0);
    h[0] = 0;
    h[1] = 0;
    h[2] = 1;
    h[3] = 0xBA;
    uint64_t base = scr;
    h[4] = static_cast<uint8_t>(0x44 | ((base >> 27) & 0x38) | ((base >> 28) & 0x03));
    h[5] = static_cast<uint8_t>(base >> 20);
    h[6] = static_cast<uint8_t>(0x04 | ((base >> 12) & 0xF8) | ((base >> 13) & 0x03));
    h[7] = static_cast<uint8_t>(base >> 5);
    h[8] = static_cast<uint8_t>(0x04 | ((base << 3) & 0xF8));
    h[9] = 0x01;
    h[10] = 0x01;  // mux rate 25200 * 50 bytes/s
    h[11] = 0x89;
    h[12] = 0xC3;
    h[13] = 0xF8;  // no stuffing
    return h;
}

inline void PutPts(Bytes& out, uint32_t pts) {
    uint64_t v = pts;
    out.push_back(static_cast<uint8_t>(0x21 | ((v >> 29) & 0x0E)));
    out.push_back(static_cast<uint8_t>(v >> 22));
    out.push_back(static_cast<uint8_t>(0x01 | ((v >> 14) & 0xFE)));
    out.push_back(static_cast<uint8_t>(v >> 7));
    out.push_back(static_cast<uint8_t>(0x01 | ((v << 1) & 0xFE)));
}

inline Bytes Pes(uint8_t id, const uint8_t* payload, size_t n, uint32_t pts) {
    Bytes p = {0, 0, 1, id, 0, 0, 0x81, static_cast<uint8_t>(pts != kNoStamp ? 0x80 : 0x00),
               static_cast<uint8_t>(pts != kNoStamp ? 5 : 0)};
    if (pts != kNoStamp) PutPts(p, pts);
    p.insert(p.end(), payload, payload + n);
    size_t len = p.size() - 6;
    p[4] = static_cast<uint8_t>(len >> 8);
    p[5] = static_cast<uint8_t>(len);
    return p;
}

inline Bytes Padding(size_t total) {
    Bytes p = {0, 0, 1, 0xBE, static_cast<uint8_t>((total - 6) >> 8), static_cast<uint8_t>(total - 6)};
    p.resize(total, 0xFF);
    return p;
}

// Packs the units in order: a unit fills as many packs as it needs, its
// stamp in the first PES packet; each pack is padded to packSize.
inline Bytes PackUnits(const std::vector<Unit>& units, uint32_t packSize = 2048, bool endCode = true) {
    Bytes out;
    uint64_t scr = 0;
    for (const Unit& u : units) {
        size_t done = 0;
        bool first = true;
        while (done < u.data.size()) {
            uint32_t pts = first ? u.pts : kNoStamp;
            size_t room = packSize - 14 - 9 - (pts != kNoStamp ? 5 : 0);
            size_t n = std::min(room, u.data.size() - done);
            // A padding packet needs 6 bytes at least: leave room for it or none.
            if (room - n > 0 && room - n < 6) n = room - 6;
            Bytes pack = PackHeader(scr);
            scr += 300;
            Bytes pes = Pes(u.streamId, u.data.data() + done, n, pts);
            pack.insert(pack.end(), pes.begin(), pes.end());
            if (pack.size() < packSize) {
                Bytes pad = Padding(packSize - pack.size());
                pack.insert(pack.end(), pad.begin(), pad.end());
            }
            out.insert(out.end(), pack.begin(), pack.end());
            done += n;
            first = false;
        }
    }
    if (endCode) out.insert(out.end(), {0, 0, 1, 0xB9});
    return out;
}

}  // namespace velmora::pstest
