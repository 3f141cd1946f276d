// One picture or one audio frame on its way from the parser to a writer,
// and the singly linked queues that carry them. A node owns its buffer; a
// queue owns its nodes.
#pragma once

#include <cstdint>
#include <memory>

#include "common/payload_pool.h"

namespace velmora {

class Trace;

constexpr uint32_t kNoPts = 0xFFFFFFFFu;
constexpr uint64_t kNoOffset = ~uint64_t{0};
// Spare bytes behind every payload: realignment appends up to 5 (audio) or
// 3 (video) bytes in place.
constexpr uint32_t kNodeSpare = 10;

enum MuxNodeType : uint32_t { kNodeNone = 0, kNodeVideo = 1, kNodeAudio = 2 };

struct MuxNode {
    uint32_t type = kNodeNone;
    uint32_t size = 0;    // payload bytes held
    uint32_t alloc = 0;   // bytes allocated: requested size + kNodeSpare
    uint32_t pts = kNoPts;
    uint32_t kind = 0;    // audio coding of a pack buffer, or the DTS in the GOP multiplexer
    uint32_t mark = 0;    // first picture after a cut join
    uint64_t srcOffset = kNoOffset;  // chunk offset in the source ty file
    PayloadPtr data;  // alloc bytes at least, recycled through the payload pool
    std::unique_ptr<MuxNode> next;

    MuxNode() = default;
    MuxNode(const MuxNode&) = delete;
    MuxNode& operator=(const MuxNode&) = delete;
    ~MuxNode();  // frees a chain iteratively, so long queues cannot overflow the stack

    // Nodes come and go by the thousand per second: they share the payload pool.
    static void* operator new(size_t bytes) { return AllocatePooledBlock(bytes); }
    static void operator delete(void* p, size_t bytes) noexcept { FreePooledBlock(p, bytes); }
};

using MuxNodePtr = std::unique_ptr<MuxNode>;

// How a new node's payload starts out. Nodes are zero-filled: callers rely
// on zero bytes they never write (a Series2 picture's last 16, audio
// padding). A caller that overwrites the whole payload itself may ask for
// kNone and skip the fill; the spare bytes are zeroed either way.
enum class NodeFill : uint8_t { kZero, kNone };

// Both return null (after the specified log line) when memory runs out.
MuxNodePtr NewVideoNode(uint32_t size, uint32_t pts, Trace* trace = nullptr, NodeFill fill = NodeFill::kZero);
MuxNodePtr NewAudioNode(uint32_t size, uint32_t pts, Trace* trace = nullptr, NodeFill fill = NodeFill::kZero);

// A FIFO of nodes. Keeps a tail so appending is O(1).
class MuxQueue {
public:
    MuxQueue() = default;
    MuxQueue(const MuxQueue&) = delete;
    MuxQueue& operator=(const MuxQueue&) = delete;
    MuxQueue(MuxQueue&& other) noexcept;
    MuxQueue& operator=(MuxQueue&& other) noexcept;
    ~MuxQueue() = default;

    bool empty() const { return head_ == nullptr; }
    MuxNode* front() const { return head_.get(); }
    MuxNode* back() const { return tail_; }
    // Appends the node and every node chained behind it.
    void Append(MuxNodePtr node);
    MuxNodePtr PopFront();
    void FreeList();
    size_t Count() const;

private:
    friend void RealignAudio(MuxQueue& queue, Trace* trace);

    MuxNodePtr head_;
    MuxNode* tail_ = nullptr;
    // The tail when RealignAudio last ran: every pair before it is done.
    MuxNode* realigned_ = nullptr;
};

// Empties a held-node slot.
inline void FreeNode(MuxNodePtr& slot) { slot.reset(); }

// Moves the few bytes of a frame that arrived at the start of the next node
// back onto the node they belong to (sync FF FD or 0B 77 within 6 bytes).
void RealignAudio(MuxQueue& queue, Trace* trace = nullptr);

// Diagnostic listing of a queue (verbose level 3 traces).
void DumpList(const MuxQueue& queue, const char* title, Trace& trace);

}  // namespace velmora
