// Ty chunks of any bytes, in any order, through the per-chunk path of the
// driver: checkNumRecs, then ParseChunk with its sequencing checks, record
// walk and assembly, then the writer's intake - for a parser whose analysis
// settled on a given recorder family.
//
// Input: 9 option bytes, then chunks separated by kChunkMark.
//   byte 0  bit 0 AC-3, bit 1 25 Hz, bit 2 analysis done (per-chunk Pump),
//           bits 3-4 verbose level, bit 5 the last chunk is a short read,
//           bit 6 first video PTS known, bit 7 no audio hole patching
//   bytes 1-4  first video PTS
//   byte 5     reference audio frame duration / 90 (0 none, else 24 ms at least)
//   bytes 6-7  reference audio frame length
#include <algorithm>
#include <cstring>
#include <memory>

#include "common/ty_chunk.h"
#include "fuzz/targets/rig.h"
#include "fuzz/targets/targets.h"
#include "velmora/core/job_context.h"
#include "velmora/ty/ty_parser.h"

namespace velmora::fuzz {

namespace {

constexpr size_t kOptionBytes = 9;
constexpr size_t kMaxChunks = 48;
constexpr uint32_t kShortestFrameMs = 24;

// The validity rule, written out on its own to check checkNumRecs against.
uint32_t ExpectedNumRecs(const uint8_t* c) {
    uint32_t n = c[0] | uint32_t{c[1]} << 8;
    if (n == 0 || c[1] > 4) return 0;
    uint64_t need = 4 + 16ull * n;
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* h = c + 4 + 16 * i;
        bool headerOnly = h[3] >= 1 && h[3] <= 5 && (h[0] & 0x80) != 0;
        if (!headerOnly) need += (uint32_t{h[0]} * 256 + h[1]) * 16u + (h[2] >> 4);
    }
    return need <= kChunkSize ? n : 0;
}

int RunFamily(int32_t family, const uint8_t* data, size_t size) {
    std::span<const uint8_t> in(data, size);
    const uint32_t flags = OptionBytes(in, 0, 1);
    Settings settings;
    settings.verbose = static_cast<int>((flags >> 3) & 3);
    settings.patchAudio = (flags & 0x80) == 0;
    CountingReport report;
    // The traces of levels 2 and 3 (a line per record, stamp or chunk) run
    // and read what they show, but formatting their text would cost more
    // than the parse; the fewer lines of levels 0 and 1 are formatted.
    report.takesText = settings.verbose < 2;
    JobContext ctx(settings, &report);
    SinkWriter writer(ctx);
    TyParser parser(ctx, &writer);
    if (flags & 2) {
        parser.frameDuration = 3600;
        parser.is25Hz = true;
    }

    // What the analysis would have left behind.
    parser.tivoType = static_cast<RecorderFamily>(family);
    parser.audioHdrLen = family == 1 ? 11 : 16;
    parser.audioType = (flags & 1) ? AudioCoding::kAc3 : AudioCoding::kLayerII;
    if (flags & 0x40) parser.firstVidPTS = OptionBytes(in, 1, 4);
    parser.analysisDone = (flags & 4) ? 1 : 0;
    StreamInfo info = parser.Info();
    // No audio frame is shorter than 24 ms (Layer II at 48 kHz); a shorter
    // step would only repeat the hole filling, up to 10,000 frames a hole.
    const uint32_t frameMs = OptionBytes(in, 5, 1);
    info.audioFrameTicks = frameMs == 0 ? 0 : std::max(frameMs, kShortestFrameMs) * 90;
    info.audioFrameBytes = OptionBytes(in, 6, 2);
    if (writer.Begin(info) != 1) return 0;

    std::span<const uint8_t> body = size > kOptionBytes ? in.subspan(kOptionBytes) : std::span<const uint8_t>();
    auto pieces = SplitPieces(body, kMaxChunks);
    ChunkBuffer chunk;
    int64_t offset = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
        std::span<const uint8_t> p = pieces[i].first(std::min(pieces[i].size(), kChunkSize));
        chunk.Fill(p);
        const bool last = i + 1 == pieces.size();
        const size_t len = last && (flags & 0x20) ? p.size() : kChunkSize;

        parser.chunkPos = offset;
        int recs = parser.checkNumRecs(chunk.data(), len);
        FUZZ_CHECK(recs >= 0 && recs <= static_cast<int>(kMaxNumRecs));
        if (len == kChunkSize) FUZZ_CHECK(static_cast<uint32_t>(recs) == ExpectedNumRecs(chunk.data()));
        if (recs == 0) {
            parser.badChunks.push_back(static_cast<uint64_t>(offset));
        } else {
            int r = parser.ParseChunk(chunk.data(), len);
            FUZZ_CHECK(r == 0 || r == -1);
            if (r != 0) parser.badChunks.push_back(static_cast<uint64_t>(offset));
            if (r == 0 && parser.PumpsAfterChunk()) writer.Pump(PumpMode::kRoutine);
        }
        FUZZ_CHECK(parser.frameLen <= TyParser::kFrameBufSize);
        FUZZ_CHECK(parser.audLen <= TyParser::kAudBufSize);
        FUZZ_CHECK(parser.pendingSize <= TyParser::kPendingSize);
        offset += static_cast<int64_t>(len);
    }
    writer.Close();
    return 0;
}

}  // namespace

int FuzzTyChunksStandalone(const uint8_t* data, size_t size) { return RunFamily(0, data, size); }
int FuzzTyChunksDTivo(const uint8_t* data, size_t size) { return RunFamily(1, data, size); }
int FuzzTyChunksSeries2(const uint8_t* data, size_t size) { return RunFamily(2, data, size); }

}  // namespace velmora::fuzz
