#include "velmora/net/chunk_receiver.h"

#include <sys/socket.h>

#include "common/ty_chunk.h"

namespace velmora {

ChunkReceiver::ChunkReceiver(int fd, const std::atomic<bool>& running, int stallSeconds)
    : fd_(fd), running_(running), stallSeconds_(stallSeconds) {
    for (size_t i = 0; i < kAhead; ++i) ring_.push_back(std::make_unique<uint8_t[]>(kChunkSize));
    thread_ = std::thread([this] { Receive(); });
}

void ChunkReceiver::Stop() {
    if (!thread_.joinable()) return;
    bool wasEnded;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
        wasEnded = ended_;
        ended_ = true;
    }
    changed_.notify_all();
    if (!wasEnded) ::shutdown(fd_, SHUT_RD);  // wakes a receive in progress
    thread_.join();
}

Received ChunkReceiver::end() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return end_;
}

void ChunkReceiver::Receive() {
    for (size_t n = 0;; ++n) {
        {
            // Wait for a free buffer: the caller's held one stays untouched.
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [&] { return quit_ || n - consumed_ < kAhead; });
            if (quit_) return;
        }
        uint8_t* buf = ring_[n % kAhead].get();
        size_t fill = 0;
        while (fill < kChunkSize) {
            // Into the rest of the chunk only, so whole chunks fall on receive boundaries.
            Received r = ReceiveBounded(fd_, buf + fill, kChunkSize - fill, &running_, stallSeconds_);
            if (r.end != ReceiveEnd::kData) {
                std::lock_guard<std::mutex> lock(mutex_);
                if (quit_) return;  // Stop's shutdown, not the stream's end
                end_ = r;
                ended_ = true;
                changed_.notify_all();
                return;
            }
            fill += r.bytes;
            total_ += r.bytes;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        ++filled_;
        changed_.notify_all();
    }
}

const uint8_t* ChunkReceiver::Next(uint64_t& offset) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (holding_) {
        ++consumed_;
        holding_ = false;
        changed_.notify_all();
    }
    changed_.wait(lock, [&] { return filled_ > consumed_ || ended_; });
    if (filled_ == consumed_ || quit_) return nullptr;
    holding_ = true;
    offset = static_cast<uint64_t>(consumed_) * kChunkSize;
    uint8_t* chunk = ring_[consumed_ % kAhead].get();
    lock.unlock();
    uint64_t upTo = offset + kChunkSize;
    if (upTo % 1048576 == 0 && mebibyte_) mebibyte_(upTo);
    return chunk;
}

}  // namespace velmora
