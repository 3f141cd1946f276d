// Runs a VobParser over a file the way the driver does (start-up, reads of
// one chunk, the flush at the end) into a writer that keeps what the parser
// hands over, so tests see every node with its time stamp.
#pragma once

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/input_stream.h"
#include "common/ty_chunk.h"
#include "velmora/core/job_context.h"
#include "velmora/output/output_writer.h"
#include "velmora/ty/vob_parser.h"

namespace velmora::vobtest {

using Bytes = std::vector<uint8_t>;

struct Captured {
    uint32_t type = 0;
    uint32_t pts = 0;
    uint64_t srcOffset = 0;
    Bytes bytes;
};

class CaptureWriter : public OutputWriter {
public:
    explicit CaptureWriter(JobContext& ctx) : OutputWriter(ctx, 0) {}
    void AcceptPacket(MuxNodePtr node) override {
        Captured c{node->type, node->pts, node->srcOffset, Bytes(node->data.get(), node->data.get() + node->size)};
        (node->type == kNodeVideo ? video : audio).push_back(std::move(c));
    }
    void AddPacket(MuxNodePtr) override {}
    int Begin() override { return 1; }
    void Pump(int) override { ++pumps; }
    void Close() override {}

    std::vector<Captured> video, audio;
    int pumps = 0;
};

struct VobRun {
    int startup = 0;
    int32_t packSize = 0;
    int32_t tivoType = -1;
    int32_t audioType = -1;
    uint32_t standardFrameLength = 0, standardAudioDiff = 0;
    uint32_t frameDuration = 0;
    bool is25Hz = false;
    std::vector<Captured> video, audio;
    std::string log;
};

inline VobRun RunVob(const std::filesystem::path& file, int verbose = 0, size_t readSize = kChunkSize) {
    Settings s;
    s.verbose = verbose;
    StringReport report;
    JobContext ctx(s, &report);
    CaptureWriter writer(ctx);
    auto parser = std::make_unique<VobParser>(ctx);
    ctx.writer = &writer;
    ctx.parser = parser.get();
    VobRun r;
    FileStream in;
    if (in.Open(file.string(), "rb") != 1) return r;
    r.startup = parser->Startup(in);
    std::vector<uint8_t> buf(readSize);
    for (;;) {
        int64_t at = in.Tell();
        int64_t n = in.Read(buf.data(), buf.size());
        if (n <= 0) break;
        parser->chunkPos = at;
        if (parser->checkNumRecs(buf.data(), static_cast<size_t>(n)) != 0)
            parser->ParseChunk(buf.data(), static_cast<size_t>(n));
    }
    parser->FlushHoldQueue();
    r.packSize = parser->packSize;
    r.tivoType = parser->tivoType;
    r.audioType = parser->audioType;
    r.standardFrameLength = parser->standardFrameLength;
    r.standardAudioDiff = parser->standardAudioDiff;
    r.frameDuration = ctx.frameDuration;
    r.is25Hz = ctx.is25Hz;
    parser.reset();
    ctx.parser = nullptr;
    ctx.writer = nullptr;
    r.video = std::move(writer.video);
    r.audio = std::move(writer.audio);
    r.log = report.log;
    return r;
}

}  // namespace velmora::vobtest
