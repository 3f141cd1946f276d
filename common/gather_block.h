// A block of output written with one gathering write: bytes of its own with
// pieces of other buffers spliced in between them, so large payloads go to
// the file without first being copied next to their headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/mapped_hold.h"
#include "common/payload_pool.h"

namespace velmora {

struct GatherBlock {
    struct Piece {
        size_t at;            // goes in before own byte `at`
        const uint8_t* data;  // inside a buffer of `keep`
        size_t length;
    };

    // Own bytes; the first `used` are in use, the rest is kept capacity.
    std::vector<uint8_t> bytes;
    size_t used = 0;
    std::vector<Piece> splices;  // in the order of `at`
    size_t spliced = 0;           // bytes of all splices
    // The buffers the splices point into, alive until the block is written.
    std::vector<PayloadPtr> keep;
    // The maps of the input that splices point into, held as long.
    std::vector<MappedHold> holds;

    size_t length() const { return used + spliced; }
    bool empty() const { return length() == 0; }
    // `n` own bytes at the end; the pointer holds until the next Reserve.
    uint8_t* Reserve(size_t n);
    // `n` bytes at `data` after everything so far; the caller hands the
    // buffer holding them to `keep` (or their map to `holds`) before the
    // block is written.
    void Splice(const uint8_t* data, size_t n);
    // Nothing in use (capacity stays); the kept buffers are freed.
    void Clear();
};

// Writes the whole block in order, retrying short writes; the errno of the
// failure, or 0.
int WriteGathered(int fd, const GatherBlock& block);

}  // namespace velmora
