// VOB/MPEG program stream input of any bytes, as the driver runs it: the
// start-up scan, then every read through ParseChunk, then the flush of the
// holding queue at the end - from a file that can seek back, or from a pipe
// that hands out reads of some fixed size.
//
// Input: 1 option byte, then the stream.
//   bits 0-1 verbose level, bits 2-4 the size of each pipe read,
//   bit 5 read from a file instead of a pipe, bit 6 no audio hole patching
#include <algorithm>
#include <cstring>
#include <memory>

#include "common/ty_chunk.h"
#include "fuzz/targets/rig.h"
#include "fuzz/targets/targets.h"
#include "velmora/core/job_context.h"
#include "velmora/ty/vob_parser.h"

namespace velmora::fuzz {

namespace {

// Hands out the bytes in reads of at most `step` bytes, like a pipe.
class PipeStream : public InputStream {
public:
    PipeStream(std::span<const uint8_t> data, size_t step) : data_(data), step_(step) { open_ = true; }
    int64_t Read(void* buffer, size_t length) override {
        size_t n = std::min({length, step_, data_.size() - at_});
        if (n > 0) std::memcpy(buffer, data_.data() + at_, n);
        at_ += n;
        bytesRead_ += n;
        return static_cast<int64_t>(n);
    }
    int64_t Write(const void*, size_t) override { return 0; }

private:
    std::span<const uint8_t> data_;
    size_t step_;
    size_t at_ = 0;
};

}  // namespace

int FuzzVobParser(const uint8_t* data, size_t size) {
    static ScratchFile file("input.vob");
    static constexpr size_t kSteps[8] = {131072, 2048, 2324, 4096, 65536, 1000, 7, 131071};
    std::span<const uint8_t> in(data, size);
    const uint32_t flags = OptionBytes(in, 0, 1);
    std::span<const uint8_t> body = size > 1 ? in.subspan(1) : std::span<const uint8_t>();

    std::unique_ptr<InputStream> stream;
    if (flags & 0x20) {
        if (!file.Write(body)) return 0;
        auto f = std::make_unique<FileStream>();
        if (f->Open(file.path(), "rb") != 1) return 0;
        stream = std::move(f);
    } else {
        stream = std::make_unique<PipeStream>(body, kSteps[(flags >> 2) & 7]);
    }

    Settings settings;
    settings.verbose = static_cast<int>(flags & 3);
    settings.patchAudio = (flags & 0x40) == 0;
    CountingReport report;
    // The traces of levels 2 and 3 (lines per pack, picture and queue
    // step) run and read what they show, but formatting their text would
    // cost more than the parse; the fewer lines of levels 0 and 1 are formatted.
    report.takesText = settings.verbose < 2;
    JobContext ctx(settings, &report);
    SinkWriter writer(ctx);
    VobParser parser(ctx, &writer);
    // Reads of whatever the stream answers, one per chunk, as the driver's sources hand them.
    InputChunkSource source(*stream);

    if (parser.Startup(source) == 0) {
        FUZZ_CHECK(parser.tivoType == RecorderFamily::kProgramStream);
        FUZZ_CHECK(parser.packSize > 0);
        FUZZ_CHECK(parser.audioType == AudioCoding::kLayerII || parser.audioType == AudioCoding::kAc3);
    }
    FUZZ_CHECK(parser.frameDuration == (parser.is25Hz ? 3600u : 3003u));
    if (writer.Begin(parser.Info()) != 1) return 0;

    for (;;) {
        const SourceChunk& c = source.Next();
        if (c.length == 0) break;
        const uint8_t* chunk = c.data;
        const size_t len = c.length;
        parser.chunkPos = c.offset;
        FUZZ_CHECK(parser.checkNumRecs(chunk, len) == 100);
        FUZZ_CHECK(parser.ParseChunk(chunk, len) == 0);
        if (parser.PumpsAfterChunk()) writer.Pump(PumpMode::kRoutine);
        FUZZ_CHECK(parser.inLen <= VobParser::kInBufSize);
        FUZZ_CHECK(parser.vidLen <= VobParser::kVidBufSize);
        FUZZ_CHECK(parser.audLenV <= VobParser::kAudBufSize);
    }
    parser.FlushHoldQueue();
    writer.Pump(PumpMode::kRoutine);
    writer.Close();
    return 0;
}

}  // namespace velmora::fuzz
