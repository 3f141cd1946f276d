// The simulator's server protocol: SHOWING, TYSTREAM, TYSTRM2, DELETE.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "simulator.h"

namespace tivosim {

using velmora::Socket;

namespace {

using Clock = std::chrono::steady_clock;

// A request has no terminator (except TYSTRM2's line end): take what comes
// until the client has been quiet for a moment.
std::string ReadRequest(int fd) {
    std::string request;
    char buf[4096];
    int quietMs = 5000;  // for the first bytes
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, quietMs) <= 0) break;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, static_cast<size_t>(n));
        if (request == "SHOWING" || (request.rfind("TYSTRM2 ", 0) == 0 && request.find("\r\n") != std::string::npos) ||
            request.size() > 65536)
            break;
        // A client sends its request in one piece; the wait only catches a
        // request split on the way, and every stream request pays it.
        quietMs = 5;
    }
    return request;
}

bool SendText(int fd, const std::string& text) { return velmora::SendAll(fd, text); }

// Sends up to `len` bytes of `file` from `offset` without copying them:
// through a pipe of a mebibyte (a larger batch per send than sendfile's own
// small pipe, which cuts the sender's work by a third on loopback), or with
// sendfile when there is no pipe.
class FileSender {
public:
    FileSender() {
        if (::pipe2(pipe_, O_CLOEXEC) != 0) {
            pipe_[0] = pipe_[1] = -1;
            return;
        }
        ::fcntl(pipe_[1], F_SETPIPE_SZ, 1 << 20);
        int size = ::fcntl(pipe_[1], F_GETPIPE_SZ);
        size_ = size > 0 ? static_cast<size_t>(size) : 4096;
    }
    ~FileSender() {
        if (pipe_[0] >= 0) ::close(pipe_[0]);
        if (pipe_[1] >= 0) ::close(pipe_[1]);
    }
    FileSender(const FileSender&) = delete;
    FileSender& operator=(const FileSender&) = delete;

    // Bytes sent (all that were read), or -1.
    ssize_t Send(int socket, int file, off_t& offset, size_t len) {
        if (pipe_[0] < 0) return ::sendfile(socket, file, &offset, len);
        loff_t at = offset;
        ssize_t n = ::splice(file, &at, pipe_[1], nullptr, std::min(len, size_), SPLICE_F_MOVE);
        if (n <= 0) return n;
        for (ssize_t left = n; left > 0;) {
            ssize_t k = ::splice(pipe_[0], nullptr, socket, nullptr, static_cast<size_t>(left), SPLICE_F_MOVE);
            if (k < 0 && errno == EINTR) continue;
            if (k <= 0) return -1;  // the pipe is given up with the connection
            left -= k;
        }
        offset = at;
        return n;
    }

private:
    int pipe_[2] = {-1, -1};
    size_t size_ = 0;
};

// Pseudo-random bytes, the same every run.
void FillGarbage(std::vector<uint8_t>& buf, uint64_t& state) {
    for (uint8_t& b : buf) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        b = static_cast<uint8_t>(state >> 24);
    }
}

}  // namespace

void Simulator::ServeDravend(int fd) {
    std::string request = ReadRequest(fd);
    if (request.empty()) return;
    Log("request: " + request.substr(0, request.find("\r\n")));
    if (request == "SHOWING") {
        SendText(fd, options_.faults.oversizedList > 0 ? Catalogue::MadeUpList(options_.faults.oversizedList)
                                                       : catalogue_.ShowList());
    } else if (request.rfind("DELETE ", 0) == 0) {
        SendText(fd, catalogue_.Delete(request.substr(7)));
    } else if (request.rfind("TYSTREAM ", 0) == 0) {
        SendStream(fd, request.substr(9));
    } else if (request.rfind("TYSTRM2 ", 0) == 0) {
        StreamCallback(request, fd);
    } else {
        Log("unknown request; closing");
    }
}

void Simulator::StreamCallback(const std::string& request, int commandFd) {
    char address[64] = {};
    unsigned port = 0;
    char fsids[4096] = {};
    if (std::sscanf(request.c_str(), "TYSTRM2 %63s %u %4095s", address, &port, fsids) != 3 || port > 65535) {
        Log("bad TYSTRM2 request");
        return;
    }
    if (options_.faults.noCallback) {
        Log("fault no-callback: not calling back");
        char buf[256];
        while (!stopping()) {  // until the client gives up and closes
            pollfd p{commandFd, POLLIN, 0};
            if (::poll(&p, 1, 100) > 0 && ::recv(commandFd, buf, sizeof buf, 0) <= 0) break;
        }
        return;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, address, &to.sin_addr) != 1) {
        Log(std::string("bad call-back address ") + address);
        return;
    }
    auto connectFrom = [&](const std::string& from) -> Socket {
        Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!s) return {};
        if (!from.empty()) {
            sockaddr_in src{};
            src.sin_family = AF_INET;
            inet_pton(AF_INET, from.c_str(), &src.sin_addr);
            if (::bind(s.fd(), reinterpret_cast<sockaddr*>(&src), sizeof src) != 0) {
                Log("cannot bind the call-back to " + from);
                return {};
            }
        }
        if (::connect(s.fd(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            Log(std::string("call-back to ") + address + ":" + std::to_string(port) + " failed");
            return {};
        }
        return s;
    };
    if (!options_.faults.callbackFrom.empty()) {
        Socket wrong = connectFrom(options_.faults.callbackFrom);
        if (wrong) {
            Log("fault callback-from: called back from " + options_.faults.callbackFrom);
            // A client that refuses it closes it; one that takes it waits for data.
            char b;
            pollfd p{wrong.fd(), POLLIN, 0};
            if (::poll(&p, 1, 1500) == 0 || ::recv(wrong.fd(), &b, 1, 0) > 0) {
                Log("the call-back from the other address was taken; sending on it");
                SendStream(wrong.fd(), fsids);
                return;
            }
            Log("the call-back from the other address was refused; calling back from the server's address");
        }
    }
    // From the address the request came to, as a TiVo would.
    std::string self;
    uint16_t unused = 0;
    velmora::LocalEndpoint(commandFd, self, unused);
    Socket data = connectFrom(self);
    if (data) SendStream(data.fd(), fsids);
}

void Simulator::SendStream(int fd, const std::string& fsids) {
    const Faults& f = options_.faults;
    int64_t limit = f.closeAfter >= 0 ? f.closeAfter : f.resetAfter;
    uint64_t sent = 0;
    bool stalled = false;
    uint64_t garbageState = 0x9E3779B97F4A7C15ull;
    std::vector<uint8_t> garbage;
    const auto start = Clock::now();
    bool ok = true;

    FileSender sender;
    // Little unsent data waits in the kernel: on loopback what waits goes out
    // from the thread that takes the client's acknowledgement, so the client
    // under test would pay for the simulator's sending.
    int unsent = 128 << 10;
    setsockopt(fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &unsent, sizeof unsent);
    size_t pos = 0;
    while (ok && pos <= fsids.size() && !stopping()) {
        size_t slash = fsids.find('/', pos);
        if (slash == std::string::npos) slash = fsids.size();
        std::string fsid = fsids.substr(pos, slash - pos);
        pos = slash + 1;
        if (fsid.empty()) continue;
        const Recording* r = catalogue_.Find(fsid);
        if (r == nullptr) {
            Log("no recording " + fsid);
            continue;
        }
        int file = ::open(r->path.c_str(), O_RDONLY | O_CLOEXEC);
        if (file < 0) {
            Log("cannot open " + r->path);
            continue;
        }
        off_t offset = 0;
        while (ok && static_cast<uint64_t>(offset) < r->size && !stopping()) {
            uint64_t piece = std::min<uint64_t>(r->size - static_cast<uint64_t>(offset), 8u << 20);
            if (limit >= 0) piece = std::min<uint64_t>(piece, static_cast<uint64_t>(limit) - std::min<uint64_t>(sent, limit));
            if (f.stallSeconds > 0 && !stalled) piece = std::min<uint64_t>(piece, (1u << 20) - std::min<uint64_t>(sent, 1u << 20));
            if (f.rate > 0) {
                piece = std::min<uint64_t>(piece, std::max<uint64_t>(f.rate / 20, 1));
                // Keep to the rate: wait until the bytes sent so far are due.
                auto due = start + std::chrono::microseconds(sent * 1000000 / f.rate);
                std::this_thread::sleep_until(due);
            }
            if (piece == 0) {
                if (limit >= 0 && sent >= static_cast<uint64_t>(limit)) {
                    ok = false;
                    break;
                }
                if (f.stallSeconds > 0 && !stalled) {
                    Log("fault stall: pausing " + std::to_string(f.stallSeconds) + " seconds");
                    for (int i = 0; i < f.stallSeconds * 10 && !stopping(); ++i)
                        std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    stalled = true;
                    continue;
                }
            }
            ssize_t n;
            if (f.garbage) {
                garbage.resize(piece);
                FillGarbage(garbage, garbageState);
                n = velmora::SendAll(fd, garbage.data(), garbage.size()) ? static_cast<ssize_t>(piece) : -1;
                if (n > 0) offset += n;
            } else {
                n = sender.Send(fd, file, offset, piece);
            }
            if (n <= 0) {
                ok = false;
                break;
            }
            sent += static_cast<uint64_t>(n);
        }
        ::close(file);
    }
    if (f.resetAfter >= 0 && sent >= static_cast<uint64_t>(f.resetAfter)) {
        Log("fault reset-after: resetting the connection after " + std::to_string(sent) + " bytes");
        linger l{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        return;  // the close that follows resets the connection
    }
    if (f.closeAfter >= 0 && sent >= static_cast<uint64_t>(f.closeAfter))
        Log("fault close-after: closing after " + std::to_string(sent) + " bytes");
    Log("sent " + std::to_string(sent) + " bytes");
}

}  // namespace tivosim
