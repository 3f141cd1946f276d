// A TiVo on this machine: the server protocol on one port, the telnet
// service on another, each connection on a thread of its own. Used by the
// tivo-sim program and, in-process, by the tests.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include "catalogue.h"
#include "faults.h"
#include "velmora/net/socket.h"

namespace tivosim {

struct SimOptions {
    std::string dir;                 // the recordings
    std::string bind = "127.0.0.1";  // the address both services listen on
    uint16_t port = 3565;            // 0 = any free port
    uint16_t telnetPort = 2323;      // 0 = any free port
    Faults faults;
};

// Where the simulator says what it does (one line each).
using SimLog = std::function<void(const std::string& line)>;

class Simulator {
public:
    explicit Simulator(SimLog log = {});
    ~Simulator();  // Stop()
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Loads the directory and starts listening; false with `error` set.
    bool Start(const SimOptions& options, std::string& error);
    // Ends every connection and joins every thread.
    void Stop();

    uint16_t port() const { return port_; }
    uint16_t telnetPort() const { return telnetPort_; }
    Catalogue& catalogue() { return catalogue_; }

private:
    void AcceptLoop();
    void Spawn(velmora::Socket conn, bool telnet);
    void ServeDravend(int fd);
    void ServeTelnet(int fd);
    // Sends the recordings of `fsids` ("a/b/...") with the faults applied.
    void SendStream(int fd, const std::string& fsids);
    void StreamCallback(const std::string& request, int commandFd);
    void Log(const std::string& line);
    bool stopping() const { return stop_.load(); }

    SimLog log_;
    SimOptions options_;
    Catalogue catalogue_;
    velmora::Socket listener_, telnetListener_;
    uint16_t port_ = 0, telnetPort_ = 0;
    std::atomic<bool> stop_{false};
    std::thread acceptor_;
    std::mutex mutex_;
    struct Connection {
        int fd;
        std::thread thread;
        bool done = false;
    };
    std::list<Connection> connections_;
    std::mutex logMutex_;
};

}  // namespace tivosim
