// Captures for tests: PacketCapture keeps what a parser hands over (its raw
// output, before any intake); CaptureWriter is a writer that keeps what
// passes the intake. One place for both, so every test sees parser and
// intake output the same way.
#pragma once

#include <cstdint>
#include <vector>

#include "common/mux_node.h"
#include "velmora/core/packet_sink.h"

namespace velmora::test {

class PacketCapture : public PacketSink {
public:
    void AcceptPacket(MuxNodePtr node) override {
        if (node) nodes.push_back(std::move(node));
    }
    // The captured nodes of one type (kNodeVideo, kNodeAudio), in order.
    std::vector<const MuxNode*> Of(uint32_t type) const {
        std::vector<const MuxNode*> out;
        for (const auto& n : nodes)
            if (n->type == type) out.push_back(n.get());
        return out;
    }

    std::vector<MuxNodePtr> nodes;
};

}  // namespace velmora::test
