/*
 * Takes a recording apart again into elementary streams, time stamps and chunk positions, which
 * the tests compare with the manifest. Unpack goes through the chunks in order, reads each record
 * table and sorts the payloads by record type, subtype and family, removing the PES headers on the
 * way. PesPts and IsStart do the byte-level reading. The manifest supplies only the family and the
 * chunks to leave out, so the media found is independent evidence.
 */
#include "ty_unpack.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tygen/media.h"

namespace velmora::tygen::test {

// An ASSERT would not compile in a function that returns a value, so after a failed read the
// caller carries on with whatever d holds.
std::vector<uint8_t> ReadAll(const std::filesystem::path& p) {
    std::vector<uint8_t> d;
    std::string error;
    EXPECT_TRUE(ReadWholeFile(p, d, &error)) << error;
    return d;
}

// The 33-bit time stamp is spread over five bytes with marker bits between its parts, which the
// shifts drop. The bytes 21 00 05 BF 21 give 65536 + 24448 + 16 = 90000, one second. The cast cuts
// off bit 32, so values wrap at 2^32 like the 32-bit stamps they are compared with.
uint32_t PesPts(const uint8_t* p) {
    uint64_t v = (uint64_t(p[0] >> 1) & 7) << 30 | uint64_t(p[1]) << 22 | uint64_t(p[2] >> 1) << 15 | uint64_t(p[3]) << 7 |
                 (p[4] >> 1);
    return static_cast<uint32_t>(v);
}

namespace {
bool IsStart(const uint8_t* p, size_t n, uint8_t id) { return n >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == id; }
}  // namespace

Unpacked Unpack(const std::vector<uint8_t>& ty, const Manifest& m) {
    Unpacked u;
    // Only the first problem is kept and the walk goes on, so callers must look at error before
    // relying on the lists.
    auto fail = [&](std::string what, uint64_t chunk) {
        if (u.error.empty()) u.error = what + " in chunk " + std::to_string(chunk);
    };
    bool series2 = m.family == "series2", standalone = m.family == "standalone";
    bool afterSeq = false;  // Standalone/DTivo: the PES record right after a sequence record belongs to it
    for (uint64_t k = 0; k * kChunkSize < ty.size(); ++k) {
        // Chunks the manifest names as free of media are passed over, otherwise a deliberately bad
        // one would be reported as a layout error.
        if (m.IsMediaFreeChunk(k)) continue;
        const uint8_t* c = ty.data() + k * kChunkSize;
        size_t len = std::min<size_t>(kChunkSize, ty.size() - k * kChunkSize);
        uint32_t n = c[0] | uint32_t(c[1]) << 8;
        if (n == 0 || 4 + 16 * size_t{n} > len) {
            fail("bad record table", k);
            continue;
        }
        size_t off = 4 + 16 * size_t{n};
        for (uint32_t i = 0; i < n; ++i) {
            const uint8_t* h = c + 4 + 16 * i;
            uint8_t type = h[3], sub = h[2] & 0x0F;
            bool headerOnly = type >= 1 && type <= 5 && (h[0] & 0x80);
            uint32_t size = headerOnly ? 0 : (uint32_t(h[0]) << 12 | uint32_t(h[1]) << 4 | h[2] >> 4);
            if (off + size > len) {
                fail("payload past the chunk", k);
                // Later payload offsets build on this one, so the rest of the chunk is given up.
                break;
            }
            const uint8_t* p = c + off;
            // Moves on before any of the continue statements below, so a skipped record still
            // leaves off at the next payload.
            off += size;
            // The chunk's sequence value is taken from its last record, whatever type that is.
            if (i == n - 1) u.chunkSeq.push_back(uint32_t(h[10]) << 16 | uint32_t(h[11]) << 8 | h[12]);
            if (type == 0xE0 || type == 0xC0) {
                if ((h[5] | h[6] | h[7]) == 0) ++u.recordsWithoutByteCount;
            } else if (type >= 1 && type <= 5) {
                ++u.ancillaryRecords;
                if (headerOnly) ++u.headerOnlyRecords;
                continue;
            } else {
                ++u.unknownRecords;
                continue;
            }
            if (type == 0xE0) {
                if (series2) {
                    // In this family the PES header is embedded in the picture's own record. Up to
                    // three bytes may come before it, and they belong to the video stream; at == 4
                    // means no header was found.
                    if (sub == 7 || sub == 10 || sub == 11) {
                        // the picture's PES header lies within its first bytes (after up to 3 carried bytes)
                        size_t at = 0;
                        while (at < 4 && !IsStart(p + at, size - at, 0xE0)) ++at;
                        if (at == 4 || size < at + 16) {
                            fail("picture start record without its PES header", k);
                            continue;
                        }
                        u.videoPts.push_back(PesPts(p + at + 9));
                        u.pictureChunks.push_back(k);
                        u.video.insert(u.video.end(), p, p + at);
                        // Copies through the header and then cuts its 16 bytes out. With at = 2,
                        // 26 bytes are copied and 10 remain: the two carried bytes and eight of
                        // the picture.
                        u.pictureLeads.emplace_back(p, p + std::min<size_t>(size, at + 16 + 8));
                        u.pictureLeads.back().erase(u.pictureLeads.back().begin() + static_cast<long>(at),
                                                    u.pictureLeads.back().begin() + static_cast<long>(at + 16));
                        u.video.insert(u.video.end(), p + at + 16, p + size);
                    } else if (sub == 6) {
                        // Series2 recorders write no separate PES header records
                        fail("video record of subtype 6", k);
                    } else {
                        u.video.insert(u.video.end(), p, p + size);
                    }
                    continue;
                }
                // A sequence record opens the picture itself, so the PES record after it must add
                // only a time stamp; afterSeq carries that over to the next record.
                if (sub == 7) {
                    u.pictureChunks.push_back(k);
                    u.pictureLeads.emplace_back(p, p + std::min<size_t>(size, 8));
                    afterSeq = true;
                    u.video.insert(u.video.end(), p, p + size);
                } else if (sub == 6 && size == 16) {
                    if (!IsStart(p, 16, 0xE0)) fail("video PES record without a PES header", k);
                    u.videoPts.push_back(PesPts(p + 9));
                    if (!afterSeq) {
                        u.pictureChunks.push_back(k);
                        // The empty entry is a placeholder, and the next video data record
                        // recognises it by its emptiness.
                        u.pictureLeads.emplace_back();  // filled by the next record
                    }
                    afterSeq = false;
                } else {
                    if (!u.pictureLeads.empty() && u.pictureLeads.back().empty())
                        u.pictureLeads.back().assign(p, p + std::min<size_t>(size, 8));
                    u.video.insert(u.video.end(), p, p + size);
                }
                continue;
            }
            // audio
            if (standalone) {
                // Standalone recordings keep audio PES headers in 16-byte records of their own and
                // the frame data in subtype 2.
                if (sub == 3 && size == 16) {
                    if (!IsStart(p, 16, 0xC0)) fail("audio PES record without a PES header", k);
                    if (!(h[12] && h[13] && h[14] && h[15])) fail("audio PES record without its stamp", k);
                    u.audioPts.push_back(PesPts(p + 9));
                    u.audioChunks.push_back(k);
                } else if (sub == 2) {
                    u.audio.insert(u.audio.end(), p, p + size);
                } else {
                    fail("unexpected audio record", k);
                }
                continue;
            }
            if (sub == 3 || sub == 9) {
                bool ac3 = sub == 9;
                // The header length follows the coding first and then the family: 14 bytes for
                // AC-3, otherwise 16 for Series2 and 11 for DTivo.
                size_t hl = ac3 ? 14 : (series2 ? 16 : 11);
                if (size < hl || !IsStart(p, size, ac3 ? 0xBD : 0xC0)) {
                    fail("audio record without a PES header", k);
                    continue;
                }
                uint32_t pesLen = uint32_t(p[4]) << 8 | p[5];
                // A PES length counts what follows its first six bytes. A 576-byte frame behind an
                // 11-byte header makes a record of 587 bytes and a length of 581.
                if (pesLen + 6 != size) fail("audio PES length does not match", k);
                // The 11-byte header has its time stamp right after the length field, at 6; the
                // longer ones have three more bytes before it.
                u.audioPts.push_back(PesPts(p + (hl == 11 ? 6 : 9)));
                u.audioChunks.push_back(k);
                u.audio.insert(u.audio.end(), p + hl, p + size);
            } else {
                // Any other subtype continues a frame already begun, so it adds data but no time
                // stamp.
                u.audio.insert(u.audio.end(), p, p + size);
            }
        }
    }
    return u;
}

}  // namespace velmora::tygen::test
