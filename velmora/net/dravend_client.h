// The client side of the TiVo's server protocol (port 3565): the show list,
// deletion, and opening a recording's stream in one- or two-connection
// mode. Every request uses a fresh connection; replies end when the server
// closes it. Everything is logged through the caller's Trace (log lines and,
// through its report, the status line).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "velmora/net/bounded_receive.h"
#include "velmora/net/show_list.h"
#include "velmora/net/socket.h"

namespace velmora {

class Trace;

constexpr uint16_t kServerPort = 3565;
constexpr size_t kMaxShowListBytes = 16u << 20;
constexpr int kCallbackWaitSeconds = 10;
constexpr int kStreamWakeBytes = 1 << 20;

// Where the server is and how long a silent server is waited for.
struct TivoServer {
    std::string host;  // dotted quad or a name
    uint16_t port = kServerPort;
    int stallSeconds = kStallSeconds;
};

// Reads the show list into `table` (emptied first). 0, or -1 when the server
// cannot be reached or sent nothing. A reply over kMaxShowListBytes is cut at
// its last whole record with a message.
int ReadShowList(const TivoServer& server, ShowTable& table, Trace& log, const std::atomic<bool>* running = nullptr);

// "DELETE " and the FSIDs joined by ",".
std::string DeleteRequest(const std::vector<const ShowRecord*>& shows);

// Sends the Delete request for `shows`, logs the server's reply text as it
// comes and then reads the list again into `table`. 0, or -1 when nothing was
// selected, the server cannot be reached or sent no reply. A `running` that
// drops ends the connect, the wait for the reply and the list read.
int DeleteShows(const TivoServer& server, const std::vector<const ShowRecord*>& shows, ShowTable& table,
                Trace& log, const std::atomic<bool>* running = nullptr);

enum class SocketMode {
    kOneConnection,   // "Single Socket (old) mode": the stream comes back on the request connection
    kTwoConnections,  // "Dbl Socket (new) mode": the server connects back to us
};

// The sockets of one stream; the data arrives on data() until it closes.
struct StreamConnection {
    Socket command;
    Socket listener;  // two-connection mode
    Socket callback;  // two-connection mode: the accepted data connection
    int data() const { return callback.valid() ? callback.fd() : command.fd(); }
    void Close() {
        callback.Close();
        listener.Close();
        command.Close();
    }
};

// "TYSTREAM %s" / "TYSTRM2 %s %d %s\r\n".
std::string StreamRequest(SocketMode mode, const std::string& fsids, const std::string& localAddress = "",
                          uint16_t localPort = 0);

struct StreamOptions {
    SocketMode mode = SocketMode::kTwoConnections;
    // The address the server is told to call back on; empty = the local
    // address of the request connection (the interface facing the TiVo).
    std::string localAddress;
    int callbackWaitSeconds = kCallbackWaitSeconds;
};

// Connects, sends the stream request for `fsids` and, in two-connection
// mode, accepts the server's call-back, taking it only from the server's own
// address. False with the failure logged; `out` then holds nothing open.
// The data connection wakes its reader per kStreamWakeBytes.
bool OpenStream(const TivoServer& server, const std::string& fsids, const StreamOptions& options,
                StreamConnection& out, Trace& log, const std::atomic<bool>* running = nullptr);

}  // namespace velmora
