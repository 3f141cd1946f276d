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

// Bytes a buffer from AllocatePayload(bytes) really holds.
size_t PayloadCapacity(size_t bytes);

// Bytes the calling thread keeps for reuse (tests and diagnostics).
size_t PooledPayloadBytes();

}  // namespace velmora
