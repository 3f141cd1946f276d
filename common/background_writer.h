// Writes blocks to a descriptor on a helper thread, a few queued while the
// owner fills the next, so the disk and the job overlap. The first block is
// written on the owner's thread; the helper starts with the second.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/gather_block.h"

namespace velmora {

// Writes everything, retrying short writes; the errno of the failure, or 0.
int WriteFull(int fd, const uint8_t* data, size_t length);

class BackgroundWriter {
public:
    explicit BackgroundWriter(int fd);
    ~BackgroundWriter();
    BackgroundWriter(const BackgroundWriter&) = delete;
    BackgroundWriter& operator=(const BackgroundWriter&) = delete;

    // Waits until every block handed over is written; the errno of the
    // first failed write, or 0.
    int Wait();
    // The errno of the first failed write so far, or 0; does not wait.
    int error() const;
    // Hands `block` over (waiting while the queue is full); it comes back as
    // a written spare, cleared (its kept buffers freed on the caller's
    // thread), or empty when none is free yet. False when the thread could
    // not be started (the caller then writes itself). After a failed write
    // nothing more is written.
    bool Submit(GatherBlock& block);
    // A written block to keep for reuse; only once the thread is idle (after Wait).
    std::vector<uint8_t>& spare();

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace velmora
