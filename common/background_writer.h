// Writes blocks to a descriptor on a helper thread: one block in flight
// while the owner fills the next (double buffering), so the disk and the
// job overlap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace velmora {

// Writes everything, retrying short writes; the errno of the failure, or 0.
int WriteFull(int fd, const uint8_t* data, size_t length);

class BackgroundWriter {
public:
    explicit BackgroundWriter(int fd);
    ~BackgroundWriter();
    BackgroundWriter(const BackgroundWriter&) = delete;
    BackgroundWriter& operator=(const BackgroundWriter&) = delete;

    // Waits for the block in flight; the errno of the first failed write, or 0.
    int Wait();
    // Hands `block` over; it comes back as the written spare. False when the
    // thread could not be started (the caller then writes itself). After a
    // failed write nothing more is written.
    bool Submit(std::vector<uint8_t>& block, size_t length);
    // The block last written; only once the thread is idle (after Wait).
    std::vector<uint8_t>& spare();

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace velmora
