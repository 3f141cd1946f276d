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
#include "tests/support/packet_capture.h"
#include "velmora/ty/vob_parser.h"

namespace velmora::vobtest {

using Bytes = std::vector<uint8_t>;

struct Captured {
    uint32_t type = 0;
    uint32_t pts = 0;
    uint64_t srcOffset = 0;
    Bytes bytes;
};

// The captured nodes of one type as plain records.
inline std::vector<Captured> CapturedOf(const test::PacketCapture& cap, uint32_t type) {
    std::vector<Captured> out;
    for (const MuxNode* n : cap.Of(type))
        out.push_back({n->type, n->pts, n->srcOffset, Bytes(n->data.get(), n->data.get() + n->size)});
    return out;
}

struct VobRun {
    int startup = 0;
    int32_t packSize = 0;
    RecorderFamily tivoType = RecorderFamily::kUnknown;
    AudioCoding audioType = AudioCoding::kLayerII;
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
    test::PacketCapture writer;
    auto parser = std::make_unique<VobParser>(ctx, &writer);
    VobRun r;
    FileStream in;
    if (in.Open(file.string(), "rb") != 1) return r;
    InputChunkSource source(in, readSize);
    r.startup = parser->Startup(source);
    for (;;) {
        const SourceChunk& c = source.Next();
        if (c.length == 0) break;
        parser->chunkPos = c.offset;
        if (parser->checkNumRecs(c.data, c.length) != 0) parser->ParseChunk(c.data, c.length);
    }
    parser->FlushHoldQueue();
    r.packSize = parser->packSize;
    r.tivoType = parser->tivoType;
    r.audioType = parser->audioType;
    r.standardFrameLength = parser->standardFrameLength;
    r.standardAudioDiff = parser->standardAudioDiff;
    r.frameDuration = parser->frameDuration;
    r.is25Hz = parser->is25Hz;
    parser.reset();
    r.video = CapturedOf(writer, kNodeVideo);
    r.audio = CapturedOf(writer, kNodeAudio);
    r.log = report.log;
    return r;
}

}  // namespace velmora::vobtest
