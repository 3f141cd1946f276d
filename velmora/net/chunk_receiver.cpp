#include "velmora/net/chunk_receiver.h"

#include "common/ty_chunk.h"

namespace velmora {

ChunkReceiver::ChunkReceiver(int fd, const std::atomic<bool>& running, int stallSeconds)
    : fd_(fd), running_(running), stallSeconds_(stallSeconds), buf_(std::make_unique<uint8_t[]>(kChunkSize)) {}

const uint8_t* ChunkReceiver::Next(uint64_t& offset) {
    if (end_.end != ReceiveEnd::kData) return nullptr;
    size_t fill = 0;
    offset = total_;
    while (fill < kChunkSize) {
        // Into the rest of the chunk only, so whole chunks and mebibytes fall on receive boundaries.
        Received r = ReceiveBounded(fd_, buf_.get() + fill, kChunkSize - fill, &running_, stallSeconds_);
        if (r.end != ReceiveEnd::kData) {
            end_ = r;
            return nullptr;
        }
        fill += r.bytes;
        total_ += r.bytes;
        if (total_ % 1048576 == 0 && mebibyte_) mebibyte_(total_);
    }
    return buf_.get();
}

}  // namespace velmora
