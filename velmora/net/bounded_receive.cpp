/*
 * Turns non-blocking receive attempts into one call with a time limit. ReceiveBounded supplies
 * recv as the attempt; ReceiveBoundedWith tries it, waits briefly when nothing is there and tries
 * again. The Received it returns can be passed to ReceiveEndText for the log.
 */
#include "velmora/net/bounded_receive.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include <sys/socket.h>

#include "velmora/net/socket.h"

namespace velmora {

Received ReceiveBounded(int fd, void* buf, size_t capacity, const std::atomic<bool>* running, int stallSeconds) {
    return ReceiveBoundedWith(
        fd, [&] { return static_cast<ptrdiff_t>(::recv(fd, buf, capacity, MSG_DONTWAIT)); }, running, stallSeconds);
}

Received ReceiveBoundedWith(int fd, const std::function<ptrdiff_t()>& attempt, const std::atomic<bool>* running,
                            int stallSeconds) {
    using Clock = std::chrono::steady_clock;
    // Set anew for each call, so the limit measures silence since this call began, not the length
    // of the transfer.
    const auto deadline = Clock::now() + std::chrono::seconds(stallSeconds);
    for (;;) {
        if (running != nullptr && !running->load(std::memory_order_relaxed)) return {ReceiveEnd::kStopped, 0, 0};
        // Data already waiting is taken without a wait.
        ptrdiff_t n = attempt();
        if (n > 0) return {ReceiveEnd::kData, static_cast<size_t>(n), 0};
        if (n == 0) return {ReceiveEnd::kClosed, 0, 0};
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return {ReceiveEnd::kFailed, 0, errno};
        // An interrupted attempt says nothing about the connection, so it is repeated at once,
        // after the flag test.
        if (errno == EINTR) continue;
        int w = WaitReadable(fd, kMaxWaitMs);
        if (w < 0) return {ReceiveEnd::kFailed, 0, errno};
        // Only a wait that timed out can stall; if fd turned readable, another attempt comes
        // first.
        if (w == 0 && Clock::now() >= deadline) return {ReceiveEnd::kStalled, 0, 0};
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
