/*
 * Checks the text that the dump functions write for a chunk, its record table and the video
 * headers inside it. Test chunks come from MakeChunk, go through a dump function with a Trace of a
 * chosen level, and the collected log is searched or compared whole. Truncated input and levels
 * too low for output are covered as well.
 */
#include "common/header_dump.h"

#include "common/trace.h"
#include "tests/ty_format/chunk_builder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace velmora {
namespace {

using test::MakeChunk;
using test::Rec;

// PES header of 16 bytes with PTS 90000 (one second).
const std::vector<uint8_t> kVideoPes = {0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x80, 0x80,
                                        0x05, 0x21, 0x00, 0x05, 0xBF, 0x21, 0xFF, 0xFF};
// Sequence header 720x480 4:3 29.97, GOP header (closed, 01:02:03 pictures 4), I-picture header.
const std::vector<uint8_t> kGroupStart = {
    0x00, 0x00, 0x01, 0xB3, 0x2D, 0x01, 0xE0, 0x24, 0xFF, 0xFF, 0xE0, 0x00,
    0x00, 0x00, 0x01, 0xB8, 0x04, 0x28, 0x62, 0x40,
    0x00, 0x00, 0x01, 0x00, 0x00, 0x0F, 0xFF, 0xF8};

std::vector<uint8_t> GroupChunk() {
    // Only the stream id differs from the video header, so both records must show the same stamp
    // of 90000 ticks, one second.
    std::vector<uint8_t> audioPes = kVideoPes;
    audioPes[3] = 0xC0;
    // The table takes 4 + 5 * 16 = 84 bytes, so the payloads start at 84, 148, 164 and 180; the
    // header-only record has none. The cut lengths in the last test are chosen from this layout.
    return MakeChunk({{64, 7, 0xE0, false, kGroupStart}, {16, 6, 0xE0, false, kVideoPes},
                      {16, 3, 0xC0, false, audioPes}, {8, 0, 0x03, true}, {200, 0, 0x77}});
}

TEST(HeaderDump, ChunkStreamsShowHeadersAndStamps) {
    std::vector<uint8_t> chunk = GroupChunk();
    StringReport report;
    Trace trace(&report, 3);
    DumpChunkStreams(chunk.data(), chunk.size(), trace);
    const std::string& log = report.log;
    for (const char* want : {"numRecs = 5", " vid: ", " aud: ", "  3: ", "119: ", "720", "480", "4:3", "29.97",
                             "01:02:03 pictures 4", "Closed GOP =\t\t1", "type I",
                             "MUX Video Embedded PES Header: (90000) 00:00:01.000\n",
                             "#2 Audio Embedded PES Header: (90000) 00:00:01.000\n"})
        EXPECT_NE(log.find(want), std::string::npos) << want << "\n" << log;
}

// Each record line reads as printf would write it, for every kind of type
// byte (video, audio, others from 0 to 255, in three columns) and header bytes.
TEST(HeaderDump, RecordLinesMatchTheirPrintfForm) {
    std::vector<Rec> recs;
    for (uint8_t type : {0xE0, 0xC0, 0x00, 0x03, 0x77, 0xFF, 0x0A})
        recs.push_back({static_cast<uint32_t>(type) * 3 + 1, static_cast<uint8_t>(type & 15), type, (type & 1) != 0});
    // Together with the seven above this makes 17 records, so the numbers run up to 16 and test
    // the column width.
    for (int i = 0; i < 10; ++i) recs.push_back({16, 0, 0xE0});  // numbers of two digits
    std::vector<uint8_t> chunk = MakeChunk(recs);
    // Header bytes with every hex digit beyond the ones the builder writes.
    for (size_t i = 0; i < recs.size(); ++i) {
        // The builder writes just the first four bytes of a record header, so bytes 8 and 15 are
        // free to change without altering size or type.
        chunk[4 + 16 * i + 8] = static_cast<uint8_t>(0x9A + i);
        chunk[4 + 16 * i + 15] = static_cast<uint8_t>(0xF0 - i);
    }
    StringReport report;
    Trace trace(&report, 3);
    DumpChunk(chunk.data(), chunk.size(), trace);
    std::string want;
    char line[128];
    std::snprintf(line, sizeof line, "Chunk: numRecs = %zu (bytes 2-3: %02X %02X)\n", recs.size(), chunk[2], chunk[3]);
    want += line;
    for (size_t i = 0; i < recs.size(); ++i) {
        const uint8_t* h = chunk.data() + 4 + 16 * i;
        char label[8];
        // The choice picks the format string itself: "vid" and "aud" ignore the argument, while
        // other types print as three columns, such as "  3" or "119".
        std::snprintf(label, sizeof label, h[3] == 0xE0 ? "vid" : h[3] == 0xC0 ? "aud" : "%3u", h[3]);
        std::snprintf(line, sizeof line,
                      "%4u %s: %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X\n",
                      static_cast<unsigned>(i), label, h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7], h[8], h[9],
                      h[10], h[11], h[12], h[13], h[14], h[15]);
        want += line;
    }
    // Compares the whole log, so an extra or missing line fails too.
    EXPECT_EQ(report.log, want);
}

TEST(HeaderDump, SilentBelowLevelThreeAndSafeOnShortChunks) {
    std::vector<uint8_t> chunk = GroupChunk();
    StringReport quiet;
    Trace two(&quiet, 2);
    // Without a level argument these calls need level 3, so a level 2 trace stays empty.
    DumpChunkStreams(chunk.data(), chunk.size(), two);
    DumpSequenceHeader(kGroupStart.data(), kGroupStart.size(), two);
    DumpChunk(chunk.data(), chunk.size(), two);
    EXPECT_TRUE(quiet.log.empty());
    // The parser's running table dump asks for level 2.
    DumpChunk(chunk.data(), chunk.size(), two, 2);
    EXPECT_NE(quiet.log.find("numRecs = 5"), std::string::npos) << quiet.log;
    EXPECT_NE(quiet.log.find("   4 119: "), std::string::npos) << quiet.log;

    StringReport report;
    Trace trace(&report, 3);
    // The cuts fall before the chunk header is whole (0 and 3), inside the record table (40),
    // inside the first payload (90 and 100) and right before the last payload (180).
    for (size_t len : {size_t{0}, size_t{3}, size_t{40}, size_t{90}, size_t{100}, size_t{180}}) {
        std::vector<uint8_t> part(chunk.begin(), chunk.begin() + static_cast<ptrdiff_t>(len));
        DumpChunkStreams(part.data(), part.size(), trace);
    }
    // All these lengths are shorter than the 12-byte sequence header. The GOP and picture
    // functions get the same bytes, which hold no header of their kind.
    for (size_t len = 0; len < 12; ++len) {
        std::vector<uint8_t> part(kGroupStart.begin(), kGroupStart.begin() + static_cast<ptrdiff_t>(len));
        DumpSequenceHeader(part.data(), part.size(), trace);
        DumpGopHeader(part.data(), part.size(), trace);
        DumpPictureHeader(part.data(), part.size(), trace);
    }
    EXPECT_NE(report.log.find("truncated"), std::string::npos);
}

}  // namespace
}  // namespace velmora
