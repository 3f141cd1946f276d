// A parser wired to a capture of what it hands over.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "chunk_builder.h"
#include "common/trace.h"
#include "velmora/core/job_context.h"
#include "tests/support/packet_capture.h"
#include "velmora/ty/ty_parser.h"

namespace velmora::test {

// Copies the node's full size, so padding counts in comparisons.
inline Bytes Payload(const MuxNode* n) { return Bytes(n->data.get(), n->data.get() + n->size); }

class ParserTest : public ::testing::Test {
protected:
    explicit ParserTest(int verbose = 0) : ctx(MakeSettings(verbose), &report), parser(ctx, &writer) {}
    static Settings MakeSettings(int verbose) {
        Settings s;
        s.verbose = verbose;
        return s;
    }
    // chunkPos has to be set before the parse, as picture nodes take their source offset from it.
    int Parse(const Bytes& chunk, int64_t pos = 0) {
        parser.chunkPos = pos;
        return parser.ParseChunk(chunk.data(), chunk.size());
    }
    bool Logged(const char* text) const { return report.log.find(text) != std::string::npos; }

    // The order matters: ctx is built with report, and parser with ctx and writer, so parser comes
    // last and is destroyed first.
    StringReport report;
    JobContext ctx;
    PacketCapture writer;
    TyParser parser;
};

}  // namespace velmora::test
