// A parser wired to a writer that only records what the parser hands over.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "chunk_builder.h"
#include "common/trace.h"
#include "velmora/core/job_context.h"
#include "velmora/output/output_writer.h"
#include "velmora/ty/ty_parser.h"

namespace velmora::test {

class CaptureWriter : public OutputWriter {
public:
    explicit CaptureWriter(JobContext& ctx) : OutputWriter(ctx, 0) {}
    void AcceptPacket(MuxNodePtr node) override { nodes.push_back(std::move(node)); }
    void AddPacket(MuxNodePtr) override {}
    int Begin() override { return 1; }
    void Pump(int) override { pumps++; }
    void Close() override {}

    std::vector<MuxNodePtr> nodes;
    int pumps = 0;

    std::vector<const MuxNode*> Of(uint32_t type) const {
        std::vector<const MuxNode*> out;
        for (const auto& n : nodes)
            if (n->type == type) out.push_back(n.get());
        return out;
    }
};

inline Bytes Payload(const MuxNode* n) { return Bytes(n->data.get(), n->data.get() + n->size); }

class ParserTest : public ::testing::Test {
protected:
    explicit ParserTest(int verbose = 0) : ctx(MakeSettings(verbose), &report), writer(ctx), parser(ctx) {
        ctx.writer = &writer;
        ctx.parser = &parser;
    }
    static Settings MakeSettings(int verbose) {
        Settings s;
        s.verbose = verbose;
        return s;
    }
    int Parse(const Bytes& chunk, int64_t pos = 0) {
        parser.chunkPos = pos;
        return parser.ParseChunk(chunk.data(), chunk.size());
    }
    bool Logged(const char* text) const { return report.log.find(text) != std::string::npos; }

    StringReport report;
    JobContext ctx;
    CaptureWriter writer;
    TyParser parser;
};

}  // namespace velmora::test
