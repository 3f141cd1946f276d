// Receiving with bounded waits: no receive waits longer than a second
// before the run flag is tested again, and a peer silent for too long ends
// the wait with kStalled instead of hanging the thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>

namespace velmora {

constexpr int kStallSeconds = 60;

enum class ReceiveEnd {
    kData,     // bytes arrived
    kClosed,   // the peer closed the connection
    kFailed,   // the receive failed (error holds errno)
    kStopped,  // the run flag dropped while waiting
    kStalled,  // nothing arrived for stallSeconds
};

struct Received {
    ReceiveEnd end = ReceiveEnd::kData;
    size_t bytes = 0;
    int error = 0;
};

// One receive of at most `capacity` bytes into `buf`.
Received ReceiveBounded(int fd, void* buf, size_t capacity, const std::atomic<bool>* running,
                        int stallSeconds = kStallSeconds);

// The same waits around another way of taking what `fd` holds: `attempt`
// must not block, and gives the bytes it took, 0 when the peer closed, or -1
// with errno (EAGAIN: nothing there yet).
Received ReceiveBoundedWith(int fd, const std::function<ptrdiff_t()>& attempt, const std::atomic<bool>* running,
                            int stallSeconds = kStallSeconds);

// A log line for an end other than kData/kClosed ("" for those), e.g.
// "ERROR: receive failed: Connection reset by peer\n".
std::string ReceiveEndText(const Received& r, int stallSeconds = kStallSeconds);

}  // namespace velmora
