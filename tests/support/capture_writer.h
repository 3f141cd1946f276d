// A writer that keeps a copy of every node that passes the intake, for
// tests of the intake and of whole parser-to-writer runs (links
// velmora_output). What a parser hands over before any intake is caught by
// PacketCapture (packet_capture.h).
#pragma once

#include <cstdint>
#include <vector>

#include "velmora/output/output_writer.h"

namespace velmora::test {

struct Got {
    uint32_t type;
    uint32_t pts;
    std::vector<uint8_t> data;  // the whole payload, lent bytes included
    bool lent = false;          // it came with lent bytes
};

class CaptureWriter : public OutputWriter {
public:
    explicit CaptureWriter(JobContext& c) : OutputWriter(c, WriterMode::kSplit) {}
    void AddPacket(MuxNodePtr n) override {
        Got g{n->type, n->pts, std::vector<uint8_t>(n->data.get(), n->data.get() + n->size), n->lent != nullptr};
        if (n->lent)
            for (uint32_t i = 0; i < n->lent->count; ++i)
                g.data.insert(g.data.end(), n->lent->slices[i].data, n->lent->slices[i].data + n->lent->slices[i].length);
        got.push_back(std::move(g));
    }
    void Close() override { Drain(); }
    std::vector<Got> Of(uint32_t type) const {
        std::vector<Got> out;
        for (const Got& g : got)
            if (g.type == type) out.push_back(g);
        return out;
    }

    std::vector<Got> got;
    int pumps = 0;

protected:
    int BeginOutput() override { return 1; }
    void PumpQueues(PumpMode) override { ++pumps; }
};

}  // namespace velmora::test
