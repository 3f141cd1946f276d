// Gathers a recording's stream from a connection one whole ty chunk
// (131,072 bytes) at a time, with bounded waits, counting every byte that
// arrives. The live loop parses what it hands out; the start-up analysis
// takes its first chunks from it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "velmora/net/bounded_receive.h"

namespace velmora {

class ChunkReceiver {
public:
    ChunkReceiver(int fd, const std::atomic<bool>& running, int stallSeconds = kStallSeconds);

    // The next whole chunk, or null when the stream ended (see end()); a
    // last piece shorter than a chunk is counted but not handed out.
    // `offset` is where the chunk starts in the stream.
    const uint8_t* Next(uint64_t& offset);

    uint64_t total() const { return total_; }   // every byte received
    const Received& end() const { return end_; }  // why Next gave null (kClosed at the end of the stream)
    // Called with the running total whenever it reaches a whole mebibyte.
    template <typename F>
    void onMebibyte(F f) { mebibyte_ = std::move(f); }

private:
    int fd_;
    const std::atomic<bool>& running_;
    int stallSeconds_;
    std::unique_ptr<uint8_t[]> buf_;
    uint64_t total_ = 0;
    Received end_;
    std::function<void(uint64_t)> mebibyte_;
};

}  // namespace velmora
