// Where a parser hands its finished pictures and audio frames: the one way
// data leaves the input layer. The output writer's intake is the sink of a
// job; tests and fuzzers put a capture in its place.
#pragma once

#include "common/mux_node.h"

namespace velmora {

class PacketSink {
public:
    virtual ~PacketSink() = default;
    // Takes one video or audio node; the sink owns it from now on.
    virtual void AcceptPacket(MuxNodePtr node) = 0;
    // Whether pictures may come with lent bytes (LentBytes): only a sink
    // that reads them in order says so; any other gets whole payloads.
    virtual bool TakesLentBytes() const { return false; }
};

}  // namespace velmora
