/*
 * Creates payload nodes, chains them into queues and moves bytes between neighbouring nodes. A
 * node owns its successor, so a queue owns its whole list through head_, while tail_ and
 * realigned_ are plain pointers into that list and must be kept in step with it. New buffers carry
 * kNodeSpare extra bytes behind the payload, and RealignAudio() uses them to pull bytes from the
 * start of one node to the end of the node before. Bytes a node only borrows are listed in
 * LentBytes until OwnPayload() copies them.
 */
#include "common/mux_node.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "common/clock_time.h"
#include "common/es_headers.h"
#include "common/start_codes.h"
#include "common/trace.h"

namespace velmora {

// Left to the implicit destruction of next, each node would delete the one after it from inside
// its own destructor, and a long queue could use up the stack.
MuxNode::~MuxNode() {
    // Unlink one successor at a time: each deleted node has no chain left.
    MuxNodePtr rest = std::move(next);
    while (rest) rest = std::move(rest->next);
}

namespace {

MuxNodePtr NewNode(uint32_t nodeType, uint32_t size, uint32_t pts, Trace* trace, NodeFill fill) {
    MuxNodePtr node;
    try {
        node = std::make_unique<MuxNode>();
    } catch (const std::bad_alloc&) {
        if (trace != nullptr) trace->Print("ERROR: Out of memory getting a new MuxNode!\n");
        return nullptr;
    }
    // size + kNodeSpare is stored in 32 bits below; a size this close to the limit would wrap to a
    // tiny alloc.
    if (size > UINT32_MAX - kNodeSpare) {
        if (trace != nullptr) trace->Print("ERROR: Out of memory getting a new MuxNode buffer!\n");
        return nullptr;
    }
    try {
        node->data = AllocatePayload(size_t{size} + kNodeSpare);
        // Recycled buffers hold old bytes: clear what the caller relies on.
        if (fill == NodeFill::kZero) {
            std::memset(node->data.get(), 0, size_t{size} + kNodeSpare);
        } else {
            std::memset(node->data.get() + size, 0, kNodeSpare);
        }
    } catch (const std::bad_alloc&) {
        if (trace != nullptr) trace->Print("ERROR: Out of memory getting a new MuxNode buffer!\n");
        return nullptr;
    }
    node->type = nodeType;
    node->size = size;
    node->alloc = size + kNodeSpare;
    node->pts = pts;
    return node;
}

}  // namespace

bool LentBytes::Add(const uint8_t* p, uint32_t length) {
    if (length == 0) return true;
    // A slice that begins where the last one ends extends it: 100 bytes at p, then 50 at p + 100,
    // stay one slice of 150 and use one slot.
    if (count > 0 && slices[count - 1].data + slices[count - 1].length == p) {
        slices[count - 1].length += length;
    } else {
        if (count == kMaxSlices) return false;
        slices[count++] = {p, length};
    }
    bytes += length;
    return true;
}

// Several slices may lie in one map, which then needs a single hold. False means the table is full
// and this list does not keep the map alive.
bool LentBytes::Keep(const MappedHold& hold) {
    for (uint32_t i = 0; i < holdCount; ++i)
        if (holds[i] == hold) return true;
    if (holdCount == kMaxHolds) return false;
    holds[holdCount++] = hold;
    return true;
}

void LentBytes::Clear() {
    for (uint32_t i = 0; i < holdCount; ++i) holds[i].Reset();
    holdCount = 0;
    count = 0;
    bytes = 0;
}

const uint8_t* ZeroBytes(uint32_t n) {
    static constexpr uint8_t kZeros[16] = {};
    return n <= sizeof kZeros ? kZeros : nullptr;
}

bool OwnPayload(MuxNode& node, Trace* trace) {
    if (!node.lent) return true;
    const uint32_t total = PayloadBytes(node);
    PayloadPtr whole;
    try {
        whole = AllocatePayload(size_t{total} + kNodeSpare);
    } catch (const std::bad_alloc&) {
        if (trace != nullptr) trace->Print("ERROR: Out of memory getting a new MuxNode buffer!\n");
        return false;
    }
    uint8_t* out = whole.get();
    if (node.size > 0) std::memcpy(out, node.data.get(), node.size);
    uint32_t at = node.size;
    // With 40 own bytes and slices of 100 and 60, the pieces land at offsets 0, 40 and 140, which
    // needs total to be 200.
    for (uint32_t i = 0; i < node.lent->count; ++i) {
        std::memcpy(out + at, node.lent->slices[i].data, node.lent->slices[i].length);
        at += node.lent->slices[i].length;
    }
    std::memset(out + total, 0, kNodeSpare);
    // Only now is the node touched, so a failed allocation leaves it intact. lent goes last
    // because its holds keep the source bytes mapped during the copy.
    node.data = std::move(whole);
    node.size = total;
    node.alloc = total + kNodeSpare;
    node.lent.reset();
    return true;
}

MuxNodePtr NewVideoNode(uint32_t size, uint32_t pts, Trace* trace, NodeFill fill) {
    return NewNode(kNodeVideo, size, pts, trace, fill);
}

MuxNodePtr NewAudioNode(uint32_t size, uint32_t pts, Trace* trace, NodeFill fill) {
    return NewNode(kNodeAudio, size, pts, trace, fill);
}

// Moving head_ leaves the nodes where they are in memory, so the plain pointers stay valid in the
// new owner. They are cleared in the source, which would otherwise point into a list it no longer
// owns.
MuxQueue::MuxQueue(MuxQueue&& other) noexcept
    : head_(std::move(other.head_)),
      tail_(std::exchange(other.tail_, nullptr)),
      realigned_(std::exchange(other.realigned_, nullptr)) {}

MuxQueue& MuxQueue::operator=(MuxQueue&& other) noexcept {
    if (this != &other) {
        head_ = std::move(other.head_);
        tail_ = std::exchange(other.tail_, nullptr);
        realigned_ = std::exchange(other.realigned_, nullptr);
    }
    return *this;
}

void MuxQueue::Append(MuxNodePtr node) {
    if (!node) return;
    // The node may bring a chain of its own; tail_ has to end up on the last node of it, or a
    // later append would overwrite, and so delete, the rest.
    MuxNode* last = node.get();
    while (last->next) last = last->next.get();
    if (tail_ == nullptr) {
        head_ = std::move(node);
    } else {
        tail_->next = std::move(node);
    }
    tail_ = last;
}

MuxNodePtr MuxQueue::PopFront() {
    if (!head_) return nullptr;
    MuxNodePtr node = std::move(head_);
    head_ = std::move(node->next);
    if (!head_) tail_ = nullptr;
    // The caller may delete the node, so the mark must not outlive it; RealignAudio() then starts
    // from the front again.
    if (node.get() == realigned_) realigned_ = nullptr;
    return node;
}

void MuxQueue::FreeList() {
    head_.reset();
    tail_ = nullptr;
    realigned_ = nullptr;
}

size_t MuxQueue::Count() const {
    size_t n = 0;
    for (const MuxNode* p = head_.get(); p != nullptr; p = p->next.get()) ++n;
    return n;
}

namespace {

// First of offsets 0..5 of the node's payload where FF FD or 0B 77 begins; -1 if none.
int FindAudioSync(const MuxNode& node) {
    // k + 1 < size keeps the second byte inside the payload, so nodes of 0 or 1 bytes give -1. 00
    // 00 0B 77 gives 2.
    for (uint32_t k = 0; k < 6 && k + 1 < node.size; ++k) {
        uint8_t a = node.data[k];
        uint8_t b = node.data[k + 1];
        if ((a == 0xFF && b == 0xFD) || (a == 0x0B && b == 0x77)) return static_cast<int>(k);
    }
    return -1;
}

}  // namespace

void RealignAudio(MuxQueue& queue, Trace* trace) {
    bool moved = false;
    // A pair once realigned stays so (its second node then starts on a sync
    // or can take nothing), so only pairs added since the last call are
    // looked at; a level-3 trace still lists every pair.
    MuxNode* start = queue.realigned_ != nullptr && !TraceAt(trace, 3) ? queue.realigned_ : queue.front();
    // The present last node has no successor yet. Starting there next time covers the pair it
    // forms with the first node appended later.
    queue.realigned_ = queue.back();
    for (MuxNode* node = start; node != nullptr && node->next; node = node->next.get()) {
        MuxNode& succ = *node->next;
        if (TraceAt(trace, 3)) trace->Level(3, "Next: size == %d\n", static_cast<int>(succ.size));
        int skip = FindAudioSync(succ);
        if (skip <= 0) continue;
        uint32_t k = static_cast<uint32_t>(skip);
        // The spare bytes take the moved bytes; never write past the buffer.
        if (node->size > node->alloc || node->alloc - node->size < k) continue;
        if (TraceAt(trace, 3)) trace->Level(3, "ReAlign: Skip = %d\n", skip);
        // If node has 400 bytes and succ 500 with its sync at offset 2, they end with 402 and 498.
        // The total and the order of the bytes stay the same.
        std::memcpy(node->data.get() + node->size, succ.data.get(), k);
        node->size += k;
        std::memmove(succ.data.get(), succ.data.get() + k, succ.size - k);
        // alloc stays as it is, so succ gains k bytes of room for what it may take from its own
        // successor in the next round.
        succ.size -= k;
        moved = true;
    }
    if (moved && TraceAt(trace, 3)) {
        int index = 1;
        for (const MuxNode* node = queue.front(); node != nullptr; node = node->next.get(), ++index) {
            trace->Level(3, "%d: size == %d == ", index, static_cast<int>(node->size));
            for (uint32_t i = 0; i < 8 && i < node->alloc; ++i) trace->Level(3, "%2X ", node->data[i]);
            trace->Level(3, "\n");
        }
    }
}

void DumpList(const MuxQueue& queue, const char* title, Trace& trace) {
    static constexpr const char* kTypeNames[3] = {"None", "Video", "Audio"};
    trace.Print("Dumping list: %s\n", title);
    const MuxNode* first = queue.front();
    if (first == nullptr) return;
    uint32_t lastIPts = first->pts;
    int index = 0;
    for (const MuxNode* node = first; node != nullptr; node = node->next.get(), ++index) {
        const char* typeName = node->type < 3 ? kTypeNames[node->type] : kTypeNames[0];
        // Unsigned, so a node earlier than the first shows as a huge number: 3003 after a first
        // pts of 6006 gives 4294964293.
        uint32_t diff = node->pts - first->pts;
        char clock[kClockTimeSize];
        trace.Print("Entry %5d: %s - %s (%lu:%4lu) - %5d (diff:%4lu)", index, typeName,
                    FormatClockTime(node->pts, clock, sizeof clock), static_cast<unsigned long>(node->pts),
                    static_cast<unsigned long>(diff / 3003), static_cast<int>(node->size),
                    static_cast<unsigned long>(diff));
        if (node->type != kNodeVideo) {
            trace.Print(" - Audio-Frame\n");
            continue;
        }
        const uint8_t* buf = node->data.get();
        size_t len = std::min<size_t>(node->size, node->alloc);
        int pictureType = PictureType(buf, len);
        if (pictureType == 1) {
            uint32_t sinceI = node->pts - lastIPts;
            trace.Print(" - I-Frame -- DIFF == %lu (%lf)\n", static_cast<unsigned long>(sinceI), sinceI / 3003.0);
            lastIPts = node->pts;
        } else if (pictureType == 2) {
            trace.Print(" - P-Frame\n");
        } else {
            trace.Print(" - B-Frame\n");
        }
        char letter = pictureType == 1 ? 'I' : ' ';
        // One line per picture that carries a coding extension.
        size_t at = 0;
        while (at < len) {
            ptrdiff_t pic = FindPicture(buf + at, len - at);
            if (pic < 0) break;
            size_t p = at + static_cast<size_t>(pic);
            if (FindStartCode(buf + p, len - p, kCodeExtension) >= 0) {
                int tff = 0, rff = 0, progressive = 0;
                PictureFieldFlags(buf + p, len - p, tff, rff, progressive);
                // rff adds a third field to the usual two, and 3003 * 3 / 2 is 4504.5, printed as
                // 4505.
                if (rff != 0) {
                    trace.Print("\t\t\t\t\t\ttff = %d && %crff = %d ***PRED: 4505 in duration!\n", tff, letter, rff);
                } else {
                    trace.Print("\t\t\t\t\t\ttff = %d && %crff = %d ***PRED: 3003 in duration!\n", tff, letter, rff);
                }
            }
            // Steps over the four bytes of the start code just found; from p itself the same
            // picture would be found again without end.
            at = p + 4;
        }
    }
}

}  // namespace velmora
