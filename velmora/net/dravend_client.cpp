/*
 * Speaks the server's text requests over sockets and logs each step. ReadShowList and DeleteShows
 * connect, send one request and collect the reply until the receive ends; a delete that got a
 * reply finishes by reading the list again. OpenStream only sets up a stream: it leaves the
 * sockets in a StreamConnection for the caller to read from data(). The run flag is handed to the
 * connects and waits, so a caller on another thread can end them.
 */
#include "velmora/net/dravend_client.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "common/trace.h"

namespace velmora {

namespace {

using Clock = std::chrono::steady_clock;

// A Trace may have no report, in which case the status text is dropped.
void Status(Trace& log, const std::string& text) {
    if (log.report() != nullptr) log.report()->SetStatus(text);
}

// Gives an empty Socket on failure, already logged, so callers just test it and return.
Socket ConnectLogged(const TivoServer& server, Trace& log, const std::atomic<bool>* running) {
    log.Print("Connecting to '%s'\n", server.host.c_str());
    Socket s = ConnectSocket(server.host, server.port, &log, running);
    if (!s) log.Print("ERROR: Failed to Connect!\n");
    return s;
}

}  // namespace

int ReadShowList(const TivoServer& server, ShowTable& table, Trace& log, const std::atomic<bool>* running) {
    log.Print("Clear Now Showing List...\n");
    // Emptied before connecting, so a failed read leaves an empty table rather than the old list.
    table = ShowTable{};
    Socket s = ConnectLogged(server, log, running);
    if (!s) return -1;
    log.Print("Connected...\n");
    log.Print("Getting Kavrin data...\n");
    if (!SendAll(s.fd(), std::string("SHOWING"))) {
        log.Print("ERROR: Could not send the request!\n");
        return -1;
    }
    auto start = Clock::now();

    // The whole reply is read before it is parsed, so a long list is never
    // cut in the middle of a record (except past the bound below).
    std::string reply;
    char piece[1024];
    bool oversize = false;
    for (;;) {
        Received r = ReceiveBounded(s.fd(), piece, sizeof piece, running, server.stallSeconds);
        if (r.end != ReceiveEnd::kData) {
            log.Text(ReceiveEndText(r, server.stallSeconds));
            break;
        }
        // Never negative, because at most room bytes are appended each time. A reply of exactly
        // kMaxShowListBytes is not oversize; one more byte makes it so.
        size_t room = kMaxShowListBytes - reply.size();
        reply.append(piece, std::min(r.bytes, room));
        if (r.bytes > room) {
            oversize = true;
            break;
        }
        // Updates only when the total lands on a multiple of 1024: 2048 bytes show "Read 2
        // kbytes", 2500 show nothing.
        if (reply.size() % 1024 == 0) Status(log, "Read " + std::to_string(reply.size() / 1024) + " kbytes");
    }
    Status(log, "Done... Read " + std::to_string(reply.size() / 1024) + " kbytes");
    // Tests for any bytes at all, not for how the receive ended.
    if (reply.empty()) {
        log.Print("Sorry.. Could not obtain the list.\n");
        return -1;
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    log.Print("Total Size = %zu bytes in %f seconds...\n", reply.size(), seconds);
    if (oversize) {
        // Keeps everything up to and including the last newline: "ab\ncd" becomes "ab\n". Without
        // a newline nothing is kept, and an empty text is parsed.
        size_t lastLine = reply.rfind('\n');
        reply.resize(lastLine == std::string::npos ? 0 : lastLine + 1);
        log.Print("The show list is larger than %zu MiB: it is cut after %zu bytes, at the last whole record.\n",
                  kMaxShowListBytes >> 20, reply.size());
    }
    ParseShowList(reply, table, &log);
    // Tells the caller that the table lacks the end of the server's list.
    table.cut = oversize;
    return 0;
}

// Two shows with FSIDs 12 and 34 give "DELETE 12,34". An empty list would give the bare command,
// which DeleteShows rules out before calling.
std::string DeleteRequest(const std::vector<const ShowRecord*>& shows) {
    std::string request = "DELETE ";
    for (size_t i = 0; i < shows.size(); ++i) {
        if (i > 0) request += ',';
        request += shows[i]->FSID;
    }
    return request;
}

int DeleteShows(const TivoServer& server, const std::vector<const ShowRecord*>& shows, ShowTable& table,
                Trace& log, const std::atomic<bool>* running) {
    log.Print("Deleting list from the server...\n");
    if (shows.empty()) {
        log.Print("Sorry... You must select at least 1 show first...\n");
        return -1;
    }
    for (const ShowRecord* show : shows) log.Print("Deleting '%s'... \n", ShowName(*show).c_str());
    std::string request = DeleteRequest(shows);
    Socket s = ConnectLogged(server, log, running);
    if (!s) return -1;
    log.Print("Connected...\n");
    if (!SendAll(s.fd(), request)) {
        log.Print("ERROR: Could not send the request!\n");
        return -1;
    }
    log.Print("\n\n");
    size_t total = 0;
    char piece[1024];
    for (;;) {
        Received r = ReceiveBounded(s.fd(), piece, sizeof piece, running, server.stallSeconds);
        if (r.end != ReceiveEnd::kData) {
            log.Text(ReceiveEndText(r, server.stallSeconds));
            break;
        }
        // Logged piece by piece as raw text, so a line may arrive in two parts; only the byte
        // count is kept.
        log.Text(std::string_view(piece, r.bytes));
        total += r.bytes;
    }
    Status(log, "Done... Read " + std::to_string(total / 1024) + " kbytes");
    log.Print("\n");
    // Any reply counts as an answer here; its wording is not examined.
    if (total == 0) {
        log.Print("Sorry.. Could not delete the show.\n");
        return -1;
    }
    s.Close();
    // The result is that of the list read, so -1 can also mean that the server replied to the
    // delete but the list could not be fetched.
    return ReadShowList(server, table, log, running);
}

// The one-connection request ignores the address and port and has no line ending. The other ends
// in "\r\n", which OpenStream relies on when logging it.
std::string StreamRequest(SocketMode mode, const std::string& fsids, const std::string& localAddress,
                          uint16_t localPort) {
    if (mode == SocketMode::kOneConnection) return "TYSTREAM " + fsids;
    return "TYSTRM2 " + localAddress + " " + std::to_string(localPort) + " " + fsids + "\r\n";
}

namespace {

// Waits for the server's call-back and accepts it only from `server`; any
// other peer is closed and waited past, all within `seconds`.
Socket AcceptCallback(int listener, const in_addr& server, int seconds, Trace& log,
                      const std::atomic<bool>* running) {
    // A single deadline covers all peers, so refused connections do not extend the wait.
    auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < deadline) {
        if (running != nullptr && !running->load()) return {};
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // A remainder under a millisecond truncates to 0 and is raised to 1. A wait that yields
        // nothing goes back to the loop's tests of deadline and run flag.
        int w = WaitReadable(listener, static_cast<int>(std::max<long long>(left, 1)));
        if (w < 0) break;
        if (w == 0) continue;
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        Socket s(::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC));
        if (!s) {
            log.Print("ERROR: Bad socket on Accept!\n");
            return {};
        }
        // Only the address is compared, as the port the server calls from is not known beforehand.
        if (peer.sin_family == AF_INET && peer.sin_addr.s_addr == server.s_addr) return s;
        log.Print("Refused a data connection from %s: it is not the TiVo (%s).\n", DottedQuad(peer.sin_addr).c_str(),
                  DottedQuad(server).c_str());
    }
    log.Print("Data socket connect failed!\n");
    return {};
}

}  // namespace

bool OpenStream(const TivoServer& server, const std::string& fsids, const StreamOptions& options,
                StreamConnection& out, Trace& log, const std::atomic<bool>* running) {
    // Drops whatever an earlier stream left in out, so data() cannot pick an old callback socket.
    out.Close();
    out.command = ConnectSocket(server.host, server.port, &log, running);
    if (!out.command) {
        log.Print("Could not connect!\n");
        return false;
    }
    log.Print("\tConnected...\n");
    if (options.mode == SocketMode::kOneConnection) {
        std::string request = StreamRequest(options.mode, fsids);
        log.Print("\tcmd => '%s'\n", request.c_str());
        if (!SendAll(out.command.fd(), request)) {
            log.Print("ERROR: Could not send the request!\n");
            out.Close();
            return false;
        }
        WakeAtBytes(out.data(), kStreamWakeBytes);
        return true;
    }

    in_addr tivo{};
    uint16_t tivoPort = 0;
    std::string local = options.localAddress;
    uint16_t unused = 0;
    // The peer address comes from the live connection, so it is numeric even when server.host is a
    // name. The local address is looked up only if the options give none.
    if (!PeerEndpoint(out.command.fd(), tivo, tivoPort) ||
        (local.empty() && !LocalEndpoint(out.command.fd(), local, unused))) {
        log.Print("ERROR: We failed to create the data socket...\n");
        out.Close();
        return false;
    }
    // Port 0 lets the system choose a free port, which LocalEndpoint then reads back for the
    // request. The listener must exist before the request is sent, since the server may call back
    // at once.
    out.listener = OpenListenSocket(local, 0, &log);
    std::string boundAddress;
    uint16_t boundPort = 0;
    if (!out.listener || !LocalEndpoint(out.listener.fd(), boundAddress, boundPort)) {
        log.Print("ERROR: We failed to create the data socket...\n");
        out.Close();
        return false;
    }
    std::string request = StreamRequest(options.mode, fsids, boundAddress, boundPort);
    // The precision leaves the closing "\r\n" out of the log line.
    log.Print("\tcmd => '%.*s'\n", static_cast<int>(request.size() - 2), request.c_str());
    if (!SendAll(out.command.fd(), request)) {
        log.Print("ERROR: Could not send the request!\n");
        out.Close();
        return false;
    }
    out.callback = AcceptCallback(out.listener.fd(), tivo, options.callbackWaitSeconds, log, running);
    if (!out.callback) {
        out.Close();
        return false;
    }
    // By now data() is the accepted callback; the command connection stays open beside it in out.
    WakeAtBytes(out.data(), kStreamWakeBytes);
    return true;
}

}  // namespace velmora
