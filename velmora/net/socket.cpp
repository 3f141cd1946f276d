/*
 * Opens, waits on, reads and writes IPv4 TCP sockets, reporting failures through return values
 * and, while a socket is being opened, through the optional log. ConnectSocket and
 * OpenListenSocket both resolve the host first and hand back an owning Socket; an early return
 * destroys the local one and so closes its descriptor. The remaining calls work on a plain
 * descriptor and leave its ownership with the caller. A reader typically pairs WaitReadable with
 * ReceiveSome, since the receive is what tells data, a closed peer and an error apart.
 */
#include "velmora/net/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "common/trace.h"
#include "velmora/net/local_addresses.h"

namespace velmora {

Socket& Socket::operator=(Socket&& o) noexcept {
    // Without this test a self-move would close the very descriptor it is meant to keep.
    if (this != &o) {
        Close();
        fd_ = o.release();
    }
    return *this;
}

void Socket::Close() {
    if (fd_ >= 0) ::close(fd_);
    // Forgetting the number makes a second Close, such as the destructor's, harmless; the system
    // may have given that number to another file by then.
    fd_ = -1;
}

namespace {

void Log(Trace* log, const std::string& text) {
    if (log != nullptr) log->Text(text);
}

}  // namespace

std::string DottedQuad(const in_addr& a) {
    // Zero-filled, so a failed conversion returns an empty string.
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

bool ResolveHost(const std::string& host, in_addr& out, Trace* log) {
    if (host.empty()) {
        // This machine's own address from its interfaces: a host-name lookup
        // gives 127.0.1.1 on Debian, which no TiVo can reach.
        std::vector<std::string> mine = LocalAddresses();
        if (!mine.empty() && inet_pton(AF_INET, mine.front().c_str(), &out) == 1) return true;
        Log(log, "ERROR: Host (this machine) not found...\n");
        return false;
    }
    // Trying the dotted form first spares a name lookup; the address is stored in network byte
    // order, as sockaddr_in needs it.
    if (inet_pton(AF_INET, host.c_str(), &out) == 1) return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* answer = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &answer) != 0 || answer == nullptr) {
        Log(log, "ERROR: Host " + host + " not found...\n");
        return false;
    }
    // The hints admit only AF_INET answers, which makes this cast valid. The first answer is used,
    // and copied before the list is freed.
    out = reinterpret_cast<const sockaddr_in*>(answer->ai_addr)->sin_addr;
    freeaddrinfo(answer);
    return true;
}

Socket ConnectSocket(const std::string& host, uint16_t port, Trace* log, const std::atomic<bool>* running,
                     int timeoutSeconds) {
    Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s) {
        Log(log, "ERROR: Could not allocate the socket!\n");
        return {};
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (!ResolveHost(host, addr.sin_addr, log)) return {};

    // Non-blocking connect so the wait is bounded and a Stop is noticed.
    int flags = fcntl(s.fd(), F_GETFL);
    // The original flags are kept so that the socket can be returned to blocking mode after the
    // connect.
    fcntl(s.fd(), F_SETFL, flags | O_NONBLOCK);
    int rc = ::connect(s.fd(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    if (rc != 0 && errno != EINPROGRESS) {
        Log(log, std::string("ERROR: Could not connect the socket! (") + std::strerror(errno) + ")\n");
        return {};
    }
    // A connect that succeeds at once needs no wait; otherwise EINPROGRESS means it goes on in the
    // background.
    if (rc != 0) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
        for (;;) {
            if (running != nullptr && !running->load()) {
                Log(log, "ERROR: Could not connect the socket! (stopped)\n");
                return {};
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                              std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                Log(log, "ERROR: Could not connect the socket! (no answer within " +
                             std::to_string(timeoutSeconds) + " seconds)\n");
                return {};
            }
            pollfd p{s.fd(), POLLOUT, 0};
            // The wait is the shorter of the time left and kMaxWaitMs: with 10 seconds left it is
            // 1000 ms, with 300 ms left it is 300. After each one the loop tests the run flag and
            // deadline again.
            int n = ::poll(&p, 1, static_cast<int>(std::min<long>(left.count(), kMaxWaitMs)));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                Log(log, std::string("ERROR: Could not connect the socket! (") + std::strerror(errno) + ")\n");
                return {};
            }
            if (n > 0) break;
        }
        // Poll reports the socket ready when the connect failed as well as when it succeeded; only
        // SO_ERROR tells which.
        int err = 0;
        socklen_t len = sizeof err;
        getsockopt(s.fd(), SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0) {
            Log(log, std::string("ERROR: Could not connect the socket! (") + std::strerror(err) + ")\n");
            return {};
        }
    }
    fcntl(s.fd(), F_SETFL, flags);
    return s;
}

Socket OpenListenSocket(const std::string& host, uint16_t port, Trace* log) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (!ResolveHost(host, addr.sin_addr, log)) return {};
    Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s) {
        Log(log, "ERROR: Could not allocate the socket!\n");
        return {};
    }
    // With port 0 the system picks a free port, and LocalEndpoint then tells which one.
    if (port != 0) {
        // A server restarted on its port must not wait out the old connections.
        int on = 1;
        setsockopt(s.fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    if (::bind(s.fd(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        Log(log, std::string("ERROR: Bind called failed! (") + std::strerror(errno) + ")\n");
        return {};
    }
    if (::listen(s.fd(), 25) != 0) {
        Log(log, std::string("ERROR: Listen failed! (") + std::strerror(errno) + ")\n");
        return {};
    }
    return s;
}

// A result of 0 does not show whether the peer is merely silent or has closed; a receive does.
int BytesPending(int fd) {
    int n = 0;
    if (ioctl(fd, FIONREAD, &n) != 0) return -1;
    return n;
}

void WakeAtBytes(int fd, int bytes) {
    // Only a speed-up: a system that refuses it wakes the reader per packet.
    setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &bytes, sizeof bytes);
}

int WaitReadable(int fd, int timeoutMs) {
    // To poll a negative time-out means waiting without limit, so it is replaced by the cap too.
    if (timeoutMs < 0 || timeoutMs > kMaxWaitMs) timeoutMs = kMaxWaitMs;
    pollfd p{fd, POLLIN, 0};
    int n = ::poll(&p, 1, timeoutMs);
    // A signal counts as a time-out, which sends the caller back to its own loop instead of into
    // its error path.
    if (n < 0) return errno == EINTR ? 0 : -1;
    return n > 0 ? 1 : 0;
}

ptrdiff_t ReceiveSome(int fd, void* buf, size_t capacity) {
    for (;;) {
        ssize_t n = ::recv(fd, buf, capacity, 0);
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}

// send may take only part of the data, so the loop advances by what it took. On false, some bytes
// may already have gone out, and how many is not reported.
bool SendAll(int fd, const void* data, size_t len) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (len > 0) {
        ssize_t n = ::send(fd, p, len, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

bool LocalEndpoint(int fd, std::string& address, uint16_t& port) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    // The family test keeps an address of another kind from being read as IPv4. On false the
    // outputs are left untouched.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0 || a.sin_family != AF_INET) return false;
    address = DottedQuad(a.sin_addr);
    port = ntohs(a.sin_port);
    return true;
}

bool PeerEndpoint(int fd, in_addr& address, uint16_t& port) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0 || a.sin_family != AF_INET) return false;
    address = a.sin_addr;
    port = ntohs(a.sin_port);
    return true;
}

}  // namespace velmora
