// One picture or one audio frame on its way from the parser to a writer,
// and the singly linked queues that carry them. A node owns its buffer; a
// queue owns its nodes.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "common/mapped_hold.h"
#include "common/payload_pool.h"

namespace velmora {

class Trace;

constexpr uint32_t kNoPts = 0xFFFFFFFFu;
constexpr uint64_t kNoOffset = ~uint64_t{0};
// Spare bytes behind every payload: realignment appends up to 5 (audio) or
// 3 (video) bytes in place.
constexpr uint32_t kNodeSpare = 10;

enum MuxNodeType : uint32_t { kNodeNone = 0, kNodeVideo = 1, kNodeAudio = 2 };

// Payload bytes a node does not hold itself: pieces of the input's map
// (kept alive by the holds) that follow the node's own bytes, so a picture
// goes from the map to the output file without a copy in between. Only
// what reads a payload in order (the pack writer) takes them as they are;
// everything else asks for the whole payload first (OwnPayload).
struct LentBytes {
    static constexpr uint32_t kMaxSlices = 8;
    static constexpr uint32_t kMaxHolds = 3;
    struct Slice {
        const uint8_t* data;
        uint32_t length;
    };
    std::array<Slice, kMaxSlices> slices{};
    uint32_t count = 0;
    uint32_t bytes = 0;  // of all slices
    std::array<MappedHold, kMaxHolds> holds;
    uint32_t holdCount = 0;

    // Appends a piece (joined to the last when it follows it); false when
    // the slices are used up.
    bool Add(const uint8_t* data, uint32_t length);
    // Keeps `hold` with the pieces; false when the holds are used up.
    bool Keep(const MappedHold& hold);
    // No pieces and no holds.
    void Clear();

    static void* operator new(size_t bytes) { return AllocatePooledBlock(bytes); }
    static void operator delete(void* p, size_t bytes) noexcept { FreePooledBlock(p, bytes); }
};

// `n` zero bytes (n <= 16) that never change, for a lent payload's end.
const uint8_t* ZeroBytes(uint32_t n);

struct MuxNode {
    uint32_t type = kNodeNone;
    uint32_t size = 0;    // payload bytes held
    uint32_t alloc = 0;   // bytes allocated: requested size + kNodeSpare
    uint32_t pts = kNoPts;
    uint32_t kind = 0;    // audio coding of a pack buffer, or the DTS in the GOP multiplexer
    uint32_t mark = 0;    // first picture after a cut join
    uint64_t srcOffset = kNoOffset;  // chunk offset in the source ty file
    PayloadPtr data;  // alloc bytes at least, recycled through the payload pool
    std::unique_ptr<LentBytes> lent;  // payload bytes after the size held in data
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

// The whole payload: the node's own bytes and the lent ones after them.
inline uint32_t PayloadBytes(const MuxNode& node) { return node.size + (node.lent ? node.lent->bytes : 0); }
// Copies lent bytes into the node's own buffer (alloc = size + kNodeSpare
// after it, spare zeroed), so data holds the whole payload. False, the node
// unchanged, when memory runs out (logged).
bool OwnPayload(MuxNode& node, Trace* trace = nullptr);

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
