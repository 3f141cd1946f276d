/*
 * Runs a producer and a consumer over a ring of chunks. The helper thread in Receive fills slots
 * and advances filled_; the caller's Next releases its previous chunk by advancing consumed_ and
 * takes the following one. Both counters only grow, their difference is the number of occupied
 * slots, and mutex_ guards them along with the end and wait flags. The bytes themselves are
 * written and read outside the lock.
 */
#include "velmora/net/chunk_receiver.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "common/ty_chunk.h"

namespace velmora {

ChunkReceiver::ChunkReceiver(int fd, const std::atomic<bool>& running, int stallSeconds)
    : fd_(fd),
      running_(running),
      stallSeconds_(stallSeconds),
      ring_(static_cast<uint8_t*>(std::aligned_alloc(4096, kAhead * kChunkSize)), std::free) {
    if (!ring_) {  // no memory: the stream ends at once, with the reason
        end_ = {ReceiveEnd::kFailed, 0, ENOMEM};
        ended_ = true;
        return;
    }
    thread_ = std::thread([this] { Receive(); });
}

void ChunkReceiver::Stop() {
    // Makes a second Stop harmless, and covers a constructor that started no thread.
    if (!thread_.joinable()) return;
    bool wasEnded;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set before the shutdown, so Receive can tell the end it causes from the stream's own.
        quit_ = true;
        wasEnded = ended_;
        ended_ = true;
    }
    dataReady_.notify_all();
    roomFree_.notify_all();
    if (!wasEnded) ::shutdown(fd_, SHUT_RD);  // wakes a receive in progress
    thread_.join();
}

Received ChunkReceiver::end() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return end_;
}

void ChunkReceiver::Receive() {
    size_t partial = 0;  // bytes received into chunk filled_ so far
    for (;;) {
        size_t first, room;
        {
            // Wait for a free chunk: the caller's held one stays untouched.
            std::unique_lock<std::mutex> lock(mutex_);
            while (!quit_ && filled_ - consumed_ >= kAhead) {
                helperWaits_ = true;
                roomFree_.wait(lock);
                helperWaits_ = false;
            }
            if (quit_) return;
            first = filled_;
            // The held chunk still counts as occupied, since consumed_ moves only when Next
            // releases it. With first = 30 and room = 10, the span is 2 chunks, up to the ring's
            // end.
            room = kAhead - (filled_ - consumed_);
        }
        // As many free chunks as lie together before the ring's end, in one receive.
        size_t span = std::min(room, kAhead - first % kAhead) * kChunkSize;
        Received r = ReceiveBounded(fd_, Slot(first) + partial, span - partial, &running_, stallSeconds_);
        bool wake = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (r.end != ReceiveEnd::kData) {
                if (quit_) return;  // Stop's shutdown, not the stream's end
                end_ = r;
                ended_ = true;
                wake = true;
            } else {
                total_ += r.bytes;
                partial += r.bytes;
                // One receive may finish several chunks: 300,000 bytes from partial = 0 add 2 to
                // filled_ and leave partial = 37,856.
                filled_ += partial / kChunkSize;
                wake = partial >= kChunkSize && callerWaits_;
                partial %= kChunkSize;
            }
        }
        if (wake) dataReady_.notify_one();
        if (r.end != ReceiveEnd::kData) return;
    }
}

const uint8_t* ChunkReceiver::Next(uint64_t& offset) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (holding_) {
        ++consumed_;
        holding_ = false;
        if (helperWaits_) roomFree_.notify_one();
    }
    // Chunks completed before the end are still handed out; null comes only once they are used up,
    // or after Stop.
    while (filled_ == consumed_ && !ended_) {
        callerWaits_ = true;
        dataReady_.wait(lock);
        callerWaits_ = false;
    }
    if (filled_ == consumed_ || quit_) return nullptr;
    holding_ = true;
    offset = static_cast<uint64_t>(consumed_) * kChunkSize;
    uint8_t* chunk = Slot(consumed_);
    lock.unlock();
    uint64_t upTo = offset + kChunkSize;
    // True for every eighth chunk: offset 917,504 plus 131,072 is 1,048,576. The lock is already
    // released, so the callback may call end().
    if (upTo % 1048576 == 0 && mebibyte_) mebibyte_(upTo);
    return chunk;
}

}  // namespace velmora
