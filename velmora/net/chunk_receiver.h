// Gathers a recording's stream from a connection one whole ty chunk
// (131,072 bytes) at a time, counting every byte that arrives. A helper
// thread receives a few chunks ahead of the caller (bounded waits, the run
// flag tested between them), so the network and the parsing overlap. The
// live loop parses what it hands out; the start-up analysis takes its first
// chunks from it. The chunks are handed over in place, never copied.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "common/ty_chunk.h"
#include "velmora/net/bounded_receive.h"

namespace velmora {

class ChunkReceiver {
public:
    static constexpr size_t kAhead = 32;  // chunks received ahead of the caller (4 MiB)

    ChunkReceiver(int fd, const std::atomic<bool>& running, int stallSeconds = kStallSeconds);
    ~ChunkReceiver() { Stop(); }
    // Ends the helper (shutting down the connection's reading side if it is
    // still receiving); Next gives null from then on. Call before the
    // connection is closed.
    void Stop();
    ChunkReceiver(const ChunkReceiver&) = delete;
    ChunkReceiver& operator=(const ChunkReceiver&) = delete;

    // The next whole chunk, valid until the next call; null when the stream
    // ended (see end()). A last piece shorter than a chunk is counted but
    // not handed out. `offset` is where the chunk starts in the stream.
    const uint8_t* Next(uint64_t& offset);

    // Every byte received; final once Next gave null.
    uint64_t total() const { return total_.load(); }
    // Why Next gave null (kClosed at the end of the stream).
    Received end() const;
    // Called on the caller's thread, from Next, whenever the bytes handed
    // out reach a whole mebibyte.
    void onMebibyte(std::function<void(uint64_t)> f) { mebibyte_ = std::move(f); }

private:
    void Receive();
    uint8_t* Slot(size_t n) { return ring_.get() + (n % kAhead) * kChunkSize; }

    int fd_;
    const std::atomic<bool>& running_;
    int stallSeconds_;
    // kAhead chunks in one page-aligned block: the kernel's copy from the
    // connection runs at its full speed only into page-aligned memory.
    std::unique_ptr<uint8_t, void (*)(void*)> ring_;
    mutable std::mutex mutex_;
    // Each side is woken only when it waits, not for every chunk.
    std::condition_variable dataReady_, roomFree_;
    bool callerWaits_ = false, helperWaits_ = false;
    size_t filled_ = 0;    // chunks the helper completed
    size_t consumed_ = 0;  // chunks the caller has released
    bool holding_ = false; // the caller holds chunk consumed_
    bool ended_ = false;
    bool quit_ = false;
    Received end_;
    std::atomic<uint64_t> total_{0};
    std::function<void(uint64_t)> mebibyte_;
    std::thread thread_;
};

}  // namespace velmora
