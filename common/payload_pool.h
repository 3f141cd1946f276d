// Payload buffers for queue nodes, recycled per thread. A job makes and
// frees thousands of pictures and audio frames a second, of a few sizes;
// handing freed buffers back out skips the general allocator's bin
// searches and coalescing, which otherwise cost as much as a copy of the
// bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace velmora {

// Returns a buffer to the pool of the thread that frees it (or to the
// system when it is too large to keep or the pool is full).
struct PayloadDelete {
    uint32_t sizeClass = 0;
    void operator()(uint8_t* p) const noexcept;
};

using PayloadPtr = std::unique_ptr<uint8_t[], PayloadDelete>;

// At least `bytes` bytes of unspecified contents; throws std::bad_alloc
// when memory runs out. Buffers are rounded up to one of four sizes per
// power of two, so at most a quarter of a buffer goes unused.
PayloadPtr AllocatePayload(size_t bytes);

// The same pool for fixed-size objects (queue nodes): a block of at least
// `bytes`, and its return with the same `bytes`.
void* AllocatePooledBlock(size_t bytes);
void FreePooledBlock(void* p, size_t bytes) noexcept;

// The size a growing buffer of `have` bytes takes to hold `need`: doubling,
// from 64 KiB, up to `limit` (or `need` itself beyond it). A buffer grown so
// is taken a few times at the first large pieces, and never when none comes.
inline size_t GrownPayloadSize(size_t have, size_t need, size_t limit) {
    const size_t doubled = have * 2 > size_t{64} * 1024 ? have * 2 : size_t{64} * 1024;
    const size_t capped = doubled < limit ? doubled : limit;
    return need > capped ? need : capped;
}

// Bytes a buffer from AllocatePayload(bytes) really holds.
size_t PayloadCapacity(size_t bytes);

// Bytes the calling thread keeps for reuse (tests and diagnostics).
size_t PooledPayloadBytes();

}  // namespace velmora
