#include "velmora/net/bounded_receive.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include <sys/socket.h>

#include "velmora/net/socket.h"

namespace velmora {

Received ReceiveBounded(int fd, void* buf, size_t capacity, const std::atomic<bool>* running, int stallSeconds) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::seconds(stallSeconds);
    if (running != nullptr && !running->load(std::memory_order_relaxed)) return {ReceiveEnd::kStopped, 0, 0};
    // Data already waiting is taken without a wait first.
    ptrdiff_t now = ::recv(fd, buf, capacity, MSG_DONTWAIT);
    if (now > 0) return {ReceiveEnd::kData, static_cast<size_t>(now), 0};
    if (now == 0) return {ReceiveEnd::kClosed, 0, 0};
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return {ReceiveEnd::kFailed, 0, errno};
    for (;;) {
        if (running != nullptr && !running->load(std::memory_order_relaxed)) return {ReceiveEnd::kStopped, 0, 0};
        int w = WaitReadable(fd, kMaxWaitMs);
        if (w < 0) return {ReceiveEnd::kFailed, 0, errno};
        if (w == 0) {
            if (Clock::now() >= deadline) return {ReceiveEnd::kStalled, 0, 0};
            continue;
        }
        ptrdiff_t n = ReceiveSome(fd, buf, capacity);
        if (n > 0) return {ReceiveEnd::kData, static_cast<size_t>(n), 0};
        if (n == 0) return {ReceiveEnd::kClosed, 0, 0};
        if (errno == EAGAIN || errno == EWOULDBLOCK) continue;
        return {ReceiveEnd::kFailed, 0, errno};
    }
}

std::string ReceiveEndText(const Received& r, int stallSeconds) {
    switch (r.end) {
        case ReceiveEnd::kFailed: return std::string("ERROR: receive failed: ") + std::strerror(r.error) + "\n";
        case ReceiveEnd::kStalled:
            return "ERROR: nothing received for " + std::to_string(stallSeconds) + " seconds; giving up.\n";
        case ReceiveEnd::kStopped: return "Stopped.\n";
        default: return "";
    }
}

}  // namespace velmora
