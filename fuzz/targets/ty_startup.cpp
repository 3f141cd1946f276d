// The start-up analysis over whatever the first chunks of a file hold, then
// the rest of the file as the driver feeds it: full reads only, bad chunks
// skipped and listed.
//
// Input: 1 option byte, then chunks separated by kChunkMark.
//   bit 0 every read is a full chunk (zero-filled), else reads as they come
//   bits 1-2 verbose level, bit 3 no audio hole patching
#include <algorithm>
#include <memory>

#include "common/ty_chunk.h"
#include "fuzz/targets/rig.h"
#include "fuzz/targets/targets.h"
#include "velmora/core/job_context.h"
#include "velmora/ty/ty_parser.h"

namespace velmora::fuzz {

namespace {
constexpr size_t kMaxChunks = 40;
}  // namespace

int FuzzTyStartup(const uint8_t* data, size_t size) {
    std::span<const uint8_t> in(data, size);
    const uint32_t flags = OptionBytes(in, 0, 1);
    Settings settings;
    settings.verbose = static_cast<int>((flags >> 1) & 3);
    settings.patchAudio = (flags & 8) == 0;
    CountingReport report;
    // The traces of levels 2 and 3 (a line per record, stamp or chunk) run
    // and read what they show, but formatting their text would cost more
    // than the parse; the fewer lines of levels 0 and 1 are formatted.
    report.takesText = settings.verbose < 2;
    JobContext ctx(settings, &report);
    SinkWriter writer(ctx);
    TyParser parser(ctx, &writer);

    std::span<const uint8_t> body = size > 1 ? in.subspan(1) : std::span<const uint8_t>();
    PieceSource source(SplitPieces(body, kMaxChunks), (flags & 1) != 0);

    const bool analysed = parser.Startup(source) == 0;
    FUZZ_CHECK(parser.frameDuration == (parser.is25Hz ? 3600u : 3003u));
    if (writer.Begin(parser.Info()) != 1) return 0;
    parser.ReplayStartChunks();
    if (analysed) {
        FUZZ_CHECK(parser.analysisDone == 1);
        FUZZ_CHECK(parser.tivoType == RecorderFamily::kStandalone || parser.tivoType == RecorderFamily::kDTivo ||
                   parser.tivoType == RecorderFamily::kSeries2);
        FUZZ_CHECK(parser.audioHdrLen == (parser.tivoType == RecorderFamily::kDTivo ? 11 : 16));
        FUZZ_CHECK(parser.audioType == AudioCoding::kLayerII || parser.audioType == AudioCoding::kAc3);
        FUZZ_CHECK(!(parser.tivoType == RecorderFamily::kStandalone && parser.audioType == AudioCoding::kAc3));
        FUZZ_CHECK(parser.standardAudioDiff > 0 && parser.standardAudioDiff <= 6480);
    }

    for (;;) {
        const SourceChunk& c = source.Next();
        if (c.length == 0) break;
        if (c.length == kChunkSize) {
            const uint64_t offset = static_cast<uint64_t>(c.offset);
            parser.chunkPos = c.offset;
            if (parser.checkNumRecs(c.data, kChunkSize) == 0) {
                parser.badChunks.push_back(offset);
            } else if (parser.ParseChunk(c.data, kChunkSize) != 0) {
                parser.badChunks.push_back(offset);
            } else if (parser.PumpsAfterChunk()) {
                writer.Pump(PumpMode::kRoutine);
            }
        }
    }
    // The key file names skipped chunks in file order.
    FUZZ_CHECK(std::is_sorted(parser.badChunks.begin(), parser.badChunks.end()));
    FUZZ_CHECK(std::adjacent_find(parser.badChunks.begin(), parser.badChunks.end()) == parser.badChunks.end());
    writer.Close();
    return 0;
}

}  // namespace velmora::fuzz
