/*
 * Turns MPEG video headers and ty chunk record tables into trace text. DumpChunkStreams covers the
 * most: it prints the table through DumpChunk, then walks the records and passes each sequence,
 * GOP or picture start code found in video payloads to the matching header dump. The dumps check
 * the trace level before parsing, so a quiet run pays almost nothing. The header dumps read their
 * fields first and test for overrun once, before printing any value.
 */
#include "common/header_dump.h"

#include "common/bit_reader.h"
#include "common/clock_time.h"
#include "common/es_headers.h"
#include "common/start_codes.h"
#include "common/trace.h"
#include "common/ty_chunk.h"

#include <string_view>
#include <utility>

namespace velmora {

namespace {

const char* AspectName(uint32_t code) {
    static constexpr const char* kNames[5] = {"Forbidden", "1:1", "4:3", "16:9", "2.21:1"};
    // The field is four bits wide, so codes 5 to 15 can occur and must not index the table.
    return code < 5 ? kNames[code] : "Reserved";
}

const char* FrameRateName(uint32_t code) {
    static constexpr const char* kNames[9] = {"Forbidden", "23.976", "24", "25", "29.97", "30", "50", "59.94", "60"};
    return code < 9 ? kNames[code] : "Reserved";
}

const char* CodingTypeName(uint32_t type) {
    static constexpr const char* kNames[4] = {"Forbidden", "I", "P", "B"};
    // A three-bit field: types 4 to 7 lie beyond the table.
    return type < 4 ? kNames[type] : "Unknown";
}

// One line of the record table, as "%4u %s: %02X ... %02X\n" with the
// record type as "vid", "aud" or "%3u". Put together by hand: at -v 3 a
// chunk dump prints one for every record, and formatting sixteen bytes
// through printf cost more than the parsing they describe.
class RecordLine {
public:
    // Reads kRecordHeaderSize bytes at h without a check of its own; the caller makes sure they
    // are there.
    RecordLine(uint32_t index, const uint8_t* h) {
        Number(index, 4);
        Put(' ');
        if (h[3] == kRecTypeVideo)
            Put("vid");
        else if (h[3] == kRecTypeAudio)
            Put("aud");
        else
            Number(h[3], 3);
        Put(':');
        Bytes(h, std::make_index_sequence<kRecordHeaderSize>());
        Put('\n');
    }
    // The view points into this object, so it must be used while the line lives. A temporary
    // passed straight to a call lasts long enough.
    std::string_view text() const { return {buf_, len_}; }

private:
    void Put(char c) { buf_[len_++] = c; }
    // " %02X" for each header byte, written out without a loop.
    template <size_t... K>
    void Bytes(const uint8_t* h, std::index_sequence<K...>) {
        // The comma fold runs left to right, which keeps the bytes in order. A byte 0xA7 comes out
        // as a space, then 'A' from the high four bits and '7' from the low.
        static constexpr char kHex[] = "0123456789ABCDEF";
        ((Put(' '), Put(kHex[h[K] >> 4]), Put(kHex[h[K] & 15])), ...);
    }
    void Put(const char* text) {
        while (*text != '\0') Put(*text++);
    }
    // Right-aligned in `width` columns, wider when it needs more.
    void Number(uint32_t v, size_t width) {
        // Ten digits hold the largest 32-bit value, 4294967295.
        char digits[10];
        size_t n = 0;
        do {
            // Digits arrive lowest first and are written out backwards: 42 in width 4 is stored as
            // '2', '4', then printed as two spaces and "42". The do-while gives zero its one
            // digit.
            digits[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0);
        for (size_t k = n; k < width; ++k) Put(' ');
        while (n > 0) Put(digits[--n]);
    }
    // Put checks no bounds, so this must hold the longest line: with 16 header bytes that is 10 +
    // 1 + 3 + 1 + 48 + 1 = 64 characters. Widen it if the format grows.
    char buf_[80];
    size_t len_ = 0;
};

// "MUX Video" / "#2 Audio" stamp lines, with the clock time behind the ticks.
void PesStampLine(Trace& trace, const char* what, uint32_t pts) {
    trace.Level(3, "%s Embedded PES Header: (%d) %s\n", what, static_cast<int>(pts), FormatClockTime(pts).c_str());
}

}  // namespace

void DumpSequenceHeader(const uint8_t* buf, size_t len, Trace& trace) {
    if (!trace.at(3)) return;
    BitReader br(buf, len);
    uint32_t code = br.ReadBits(32);
    // Two 12-bit sizes share three bytes: 2D 01 E0 gives 0x2D0 = 720 across and 0x1E0 = 480 down.
    // A following 24 means aspect code 2 (4:3) and rate code 4 (29.97).
    uint32_t h = br.ReadBits(12);
    uint32_t v = br.ReadBits(12);
    uint32_t aspect = br.ReadBits(4);
    uint32_t rate = br.ReadBits(4);
    // The fields take 64 bits with the start code, so fewer than 8 bytes print only the truncation
    // note.
    if (br.overrun()) {
        trace.Level(3, "Sequence header: truncated (%zu bytes)\n", len);
        return;
    }
    trace.Level(3, "Sequence header: start code 0x%08X\n", code);
    trace.Level(3, "\tHorizontal size =\t%u\n", h);
    trace.Level(3, "\tVertical size =\t\t%u\n", v);
    trace.Level(3, "\tAspect ratio =\t\t%s (%u)\n", AspectName(aspect), aspect);
    trace.Level(3, "\tFrame rate =\t\t%s (%u)\n", FrameRateName(rate), rate);
}

void DumpGopHeader(const uint8_t* buf, size_t len, Trace& trace) {
    if (!trace.at(3)) return;
    BitReader br(buf, len);
    br.Skip(32);
    uint32_t dropFrame = br.ReadBits(1);
    uint32_t hours = br.ReadBits(5);
    uint32_t minutes = br.ReadBits(6);
    // Sits between minutes and seconds; without the skip every later field would be read one bit
    // off.
    br.Skip(1);  // marker
    uint32_t seconds = br.ReadBits(6);
    uint32_t pictures = br.ReadBits(6);
    uint32_t closedGop = br.ReadBits(1);
    uint32_t brokenLink = br.ReadBits(1);
    if (br.overrun()) {
        trace.Level(3, "GOP header: truncated (%zu bytes)\n", len);
        return;
    }
    trace.Level(3, "GOP header:\n");
    trace.Level(3, "\tDrop frame =\t\t%u\n", dropFrame);
    trace.Level(3, "\tTime =\t\t\t%02u:%02u:%02u pictures %u\n", hours, minutes, seconds, pictures);
    trace.Level(3, "\tClosed GOP =\t\t%u\n", closedGop);
    trace.Level(3, "\tBroken link =\t\t%u\n", brokenLink);
}

void DumpPictureHeader(const uint8_t* buf, size_t len, Trace& trace) {
    if (!trace.at(3)) return;
    BitReader br(buf, len);
    br.Skip(32);
    uint32_t temporalRef = br.ReadBits(10);
    uint32_t type = br.ReadBits(3);
    if (br.overrun()) {
        trace.Level(3, "Picture header: truncated (%zu bytes)\n", len);
        return;
    }
    trace.Level(3, "Picture header: temporal reference %u, type %s (%u)\n", temporalRef, CodingTypeName(type), type);
}

void DumpChunk(const uint8_t* chunk, size_t len, Trace& trace, int level) {
    if (!trace.at(level)) return;
    uint32_t n = ChunkNumRecs(chunk, len);
    // Must come before the next trace line, which reads chunk[2] and chunk[3].
    if (len < kChunkHeaderSize) {
        trace.Level(level, "Chunk: truncated (%zu bytes)\n", len);
        return;
    }
    trace.Level(level, "Chunk: numRecs = %u (bytes 2-3: %02X %02X)\n", n, chunk[2], chunk[3]);
    // The lines are put together only for someone who reads them.
    const bool text = trace.formats(level);
    for (uint32_t i = 0; i < n; ++i) {
        size_t at = kChunkHeaderSize + kRecordHeaderSize * i;
        // The record count may promise more headers than len holds, so each one is checked before
        // RecordLine reads it.
        if (at + kRecordHeaderSize > len) {
            trace.Level(level, "  record table cut short at record %u\n", i);
            break;
        }
        if (text) trace.Text(RecordLine(i, chunk + at).text());
    }
}

void DumpChunkStreams(const uint8_t* chunk, size_t len, Trace& trace) {
    if (!trace.at(3)) return;
    DumpChunk(chunk, len, trace);
    TyRecordWalk walk(chunk, len);
    for (TyRecordView r; walk.Next(r);) {
        const uint8_t* p = r.payload;
        size_t n = r.payloadLength;
        // A 16-byte payload with the PES header at its very start is taken as a time stamp record;
        // audio of any other shape is not examined.
        if (r.rec.isAudio() && n == 16 && FindAudioPes(p, n) == 0) {
            PesStampLine(trace, "#2 Audio", GetPesPTS(p, n));
            continue;
        }
        if (!r.rec.isVideo()) continue;
        // Reported here and skipped, so the start code scan below does not go over the same
        // record.
        if (n == 16 && FindVideoPes(p, n) == 0) {
            PesStampLine(trace, "MUX Video", GetPesPTS(p, n));
            continue;
        }
        size_t at = 0;
        for (;;) {
            ptrdiff_t s = FindStartPrefix(p + at, n - at);
            if (s < 0) break;
            // The search result counts from p + at, so at is added back: at = 7 and s = 5 give pos
            // = 12.
            size_t pos = at + static_cast<size_t>(s);
            switch (p[pos + 3]) {
                case kCodeSequence: DumpSequenceHeader(p + pos, n - pos, trace); break;
                case kCodeGop: DumpGopHeader(p + pos, n - pos, trace); break;
                case kCodePicture: DumpPictureHeader(p + pos, n - pos, trace); break;
                case kCodeVideo:
                    PesStampLine(trace, "MUX Video", GetPesPTS(p + pos, n - pos));
                    break;
                default: break;
            }
            // Steps past the three prefix bytes, so the same one is not found again and the loop
            // ends. Only the prefix is skipped, not the header, so a start code soon after is
            // still seen.
            at = pos + 3;
        }
    }
    // Asked after the loop, once the walk has gone as far as it can.
    if (walk.truncated()) trace.Level(3, "Chunk: records run past the %zu bytes read\n", len);
}

}  // namespace velmora
