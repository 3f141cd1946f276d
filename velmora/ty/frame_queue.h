// The video holding queue of VOB/MPEG input: pictures arrive in decode
// order and only some carry a time stamp. The queue holds one reference
// picture and the B-pictures after it; when the next reference picture
// arrives the held ones get display-order time stamps and go to the writer,
// still in decode order. The leading B-pictures of the first open group are
// dropped once.
#pragma once

#include <cstdint>
#include <vector>

#include "common/mux_node.h"
#include "velmora/core/packet_sink.h"

namespace velmora {

struct JobContext;

// Picture coding type of the first picture header in the node (1 I, 2 P,
// 3 B; 0 when there is none).
int NodePictureType(const MuxNode& node);
// repeat_first_field of the picture coding extension that follows the
// node's first picture header (a sequence header in between closes it).
bool NodeRepeatsField(const MuxNode& node);

class FrameQueue {
public:
    explicit FrameQueue(JobContext& ctx) : ctx_(ctx) {}
    FrameQueue(const FrameQueue&) = delete;
    FrameQueue& operator=(const FrameQueue&) = delete;

    // Every picture unit, in decode order; `type` as NodePictureType.
    void QueuePicture(MuxNodePtr node, int type);
    // Times and hands on whatever is held (end of input).
    void FlushHoldQueue();
    // Frees what is held without handing it on.
    void Discard() {
        holdQueue.FreeList();
        types_.clear();
    }

    // Duration of one picture in ticks; advances the field-repeat phase.
    uint32_t Duration(const MuxNode& node);

    PacketSink* sink = nullptr;     // where the timed pictures go
    uint32_t frameDuration = 3003;  // of the input's frame rate
    bool is25Hz = false;

    MuxQueue holdQueue;
    uint32_t runPTS = kNoPts;
    int32_t bFreed = 0;
    int32_t rffPhase = 0;

private:
    void Flush(bool dropLeadingB, int newType);
    JobContext& ctx_;
    // The type each held picture was queued with, in queue order: found
    // once, where the picture was cut, not again at every look.
    std::vector<uint8_t> types_;
};

}  // namespace velmora
