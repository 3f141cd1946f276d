// A thin layer over POSIX TCP/IPv4 sockets for every network path: connect
// to the TiVo, listen for its call-back, wait for data, receive, send.
// Every wait is bounded so a caller can test its run flag between waits.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace velmora {

class Trace;

// Owns one descriptor; closed when it goes.
class Socket {
public:
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() { Close(); }
    Socket(Socket&& o) noexcept : fd_(o.release()) {}
    Socket& operator=(Socket&& o) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    int fd() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    explicit operator bool() const { return valid(); }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void Close();

private:
    int fd_ = -1;
};

// The longest single wait of this layer; callers test their run flag between waits.
constexpr int kMaxWaitMs = 1000;
constexpr int kConnectTimeoutSeconds = 10;

// The IPv4 address of `host`: a dotted quad is used as it stands, a name is
// resolved (IPv4 answers only). An empty host means this machine's first
// local address (LocalAddresses). False, with "ERROR: Host %s not found..."
// logged, when there is none.
bool ResolveHost(const std::string& host, in_addr& out, Trace* log);

// A connected socket (blocking), or an invalid one with the reason logged.
// The connect gives up after `timeoutSeconds`, or sooner when `running`
// drops (tested at least once a second).
Socket ConnectSocket(const std::string& host, uint16_t port, Trace* log,
                     const std::atomic<bool>* running = nullptr,
                     int timeoutSeconds = kConnectTimeoutSeconds);

// A socket bound to `host` (not the wildcard address, so the caller picks the
// interface the peer is told to call back on) and `port` (0 = any free
// port), listening with a backlog of 25.
Socket OpenListenSocket(const std::string& host, uint16_t port, Trace* log);

// Bytes readable at once, or -1.
int BytesPending(int fd);

// A reader waiting on `fd` is woken once `bytes` are queued (or the peer
// closed), not for every packet: on loopback each wake-up costs the sender
// about as much as the bytes it carries. The bounded waits still take what
// is there at each time-out, so a slow peer is read at least once a second.
void WakeAtBytes(int fd, int bytes);

// Waits at most `timeoutMs` (capped at kMaxWaitMs) for `fd` to be readable:
// 1 readable (or closed/failed, so a receive will tell), 0 time-out, -1 error.
int WaitReadable(int fd, int timeoutMs);

// One receive: bytes received, 0 when the peer closed, -1 on error (errno kept).
ptrdiff_t ReceiveSome(int fd, void* buf, size_t capacity);

// Sends all of `len` bytes (no SIGPIPE); false on failure.
bool SendAll(int fd, const void* data, size_t len);
inline bool SendAll(int fd, const std::string& text) { return SendAll(fd, text.data(), text.size()); }

// The local or the peer's address and port of a connected or bound socket.
bool LocalEndpoint(int fd, std::string& address, uint16_t& port);
bool PeerEndpoint(int fd, in_addr& address, uint16_t& port);

std::string DottedQuad(const in_addr& a);

}  // namespace velmora
