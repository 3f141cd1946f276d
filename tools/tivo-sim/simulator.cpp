/*
 * Runs two listening sockets from one acceptor thread and gives each accepted connection a thread
 * of its own. Start loads the catalogue, opens both listeners and launches AcceptLoop, which hands
 * new sockets to Spawn and joins the threads that have finished. The connection list is shared by
 * the acceptor, the connection threads and Stop, and mutex_ guards it. Stop relies on the serving
 * loops checking stop_ or noticing that their socket was shut down.
 */
#include "simulator.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tivosim {

using velmora::Socket;

Simulator::Simulator(SimLog log) : log_(std::move(log)) {}

Simulator::~Simulator() { Stop(); }

// Connection threads log at the same time, so the callback runs under a lock and does not have to
// be thread-safe itself.
void Simulator::Log(const std::string& line) {
    if (!log_) return;
    std::lock_guard<std::mutex> lock(logMutex_);
    log_(line);
}

bool Simulator::Start(const SimOptions& options, std::string& error) {
    options_ = options;
    // A client that goes away mid-stream must end that send, not the simulator.
    ::signal(SIGPIPE, SIG_IGN);
    if (!catalogue_.Load(options.dir, error)) return false;
    velmora::Trace* none = nullptr;
    listener_ = velmora::OpenListenSocket(options.bind, options.port, none);
    telnetListener_ = velmora::OpenListenSocket(options.bind, options.telnetPort, none);
    std::string address;
    if (!listener_ || !telnetListener_ || !velmora::LocalEndpoint(listener_.fd(), address, port_) ||
        !velmora::LocalEndpoint(telnetListener_.fd(), address, telnetPort_)) {
        error = "cannot listen on " + options.bind + " ports " + std::to_string(options.port) + " and " +
                std::to_string(options.telnetPort) + " (in use, or not an address of this machine)";
        listener_.Close();
        telnetListener_.Close();
        return false;
    }
    // Must be cleared before the thread starts, or after an earlier Stop the new AcceptLoop would
    // return at once.
    stop_ = false;
    acceptor_ = std::thread([this] { AcceptLoop(); });
    return true;
}

// The acceptor is joined first, so no connection can be added afterwards. Sockets are shut down
// under the lock, but the joins happen outside it, because each thread takes mutex_ on its way out
// and would deadlock. Swapping a std::list leaves its nodes in place, so the pointers held by the
// threads stay valid.
void Simulator::Stop() {
    stop_ = true;
    if (acceptor_.joinable()) acceptor_.join();
    std::list<Connection> all;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (Connection& c : connections_) ::shutdown(c.fd, SHUT_RDWR);
        all.swap(connections_);
    }
    for (Connection& c : all)
        if (c.thread.joinable()) c.thread.join();
    listener_.Close();
    telnetListener_.Close();
}

void Simulator::AcceptLoop() {
    while (!stopping()) {
        pollfd p[2] = {{listener_.fd(), POLLIN, 0}, {telnetListener_.fd(), POLLIN, 0}};
        // The 100 ms limit bounds how long Stop waits for this thread to see stop_.
        if (::poll(p, 2, 100) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if ((p[i].revents & POLLIN) == 0) continue;
            Socket conn(::accept4(p[i].fd, nullptr, nullptr, SOCK_CLOEXEC));
            if (conn) Spawn(std::move(conn), i == 1);
        }
        // Join the threads of finished connections.
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = connections_.begin(); it != connections_.end();) {
            if (it->done) {
                // Joining under the lock cannot deadlock: `done` is set under the same lock as the
                // thread's last step.
                it->thread.join();
                it = connections_.erase(it);
            } else {
                ++it;
            }
        }
    }
}

// The lock is held until the thread handle is stored, so even a connection that ends at once
// cannot be marked done before there is a handle to join. The new thread takes over the descriptor
// and closes it.
void Simulator::Spawn(Socket conn, bool telnet) {
    std::lock_guard<std::mutex> lock(mutex_);
    connections_.push_back({conn.fd(), {}, false});
    Connection* c = &connections_.back();
    int fd = conn.release();
    c->thread = std::thread([this, c, fd, telnet] {
        if (telnet)
            ServeTelnet(fd);
        else
            ServeDravend(fd);
        // Closing and clearing `fd` in one locked step keeps Stop from shutting down a descriptor
        // number that the system has already given to something else.
        std::lock_guard<std::mutex> guard(mutex_);
        ::close(fd);
        c->fd = -1;
        c->done = true;
    });
}

}  // namespace tivosim
