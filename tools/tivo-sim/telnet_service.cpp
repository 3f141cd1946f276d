// The simulator's telnet service: option requests, a shell prompt, and the
// server "started" by the first command line.
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <thread>

#include "simulator.h"
#include "velmora/net/telnet_bytes.h"

namespace tivosim {

namespace {

// This array has no terminating zero, so ServeTelnet passes its size when it makes a string of it.
const char kOptions[] = {'\xff', '\xfd', 24, '\xff', '\xfb', 1, '\xff', '\xfb', 3, '\xff', '\xfd', 31};
const char kPrompt[] = "bash-2.02# ";

const char* VerbText(uint8_t v) {
    switch (v) {
        case velmora::kWill: return "WILL";
        case velmora::kWont: return "WONT";
        case velmora::kDo: return "DO";
        case velmora::kDont: return "DONT";
        default: return "?";
    }
}

}  // namespace

// Sends the greeting, then parses input one byte at a time. `iac`, `verb` and `line` live outside
// the receive loop, so a command or a text line cut in two by the network is still put together
// correctly.
void Simulator::ServeTelnet(int fd) {
    std::string options(kOptions, sizeof kOptions);
    if (options_.faults.oneSegment) {
        velmora::SendAll(fd, options + kPrompt);
    } else {
        velmora::SendAll(fd, options);
        // The pause lets the options and the prompt reach the client as separate reads; the
        // oneSegment fault joins them in one send instead.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        velmora::SendAll(fd, std::string(kPrompt));
    }
    Log("telnet: sent the option requests and the prompt");

    std::string line;
    bool started = false;
    int iac = 0;  // bytes of a command still to come
    uint8_t verb = 0;
    char buf[1024];
    while (!stopping()) {
        pollfd p{fd, POLLIN, 0};
        // Waking every 100 ms lets the loop notice stopping() while the client is silent.
        if (::poll(&p, 1, 100) <= 0) continue;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) {
            auto b = static_cast<uint8_t>(buf[i]);
            // A three-byte option answer takes `iac` from 0 to 2 at the IAC byte, to 1 at the
            // verb, and back to 0 at the option number, so none of its bytes get into `line`.
            if (iac == 2) {
                verb = b;
                iac = 1;
                continue;
            }
            if (iac == 1) {
                Log(std::string("telnet: answer IAC ") + VerbText(verb) + " " + std::to_string(b));
                iac = 0;
                continue;
            }
            if (b == velmora::kIac) {
                iac = 2;
                continue;
            }
            // A line ends at the line feed alone, so "ls\r\n" gives "ls". An empty line counts as
            // a command too and sets off the start text.
            if (b == '\r') continue;
            if (b != '\n') {
                line.push_back(static_cast<char>(b));
                continue;
            }
            Log("telnet: command '" + line + "'");
            // `started` belongs to this connection, so each new telnet session shows the start
            // text once. The text is all that happens here: the server port has been listening
            // since Start.
            if (!started) {
                // The server prints a progress line redrawn in place, then serves.
                velmora::SendAll(fd, line + "\r\n" +
                                         "Starting Dravend... 0%\rStarting Dravend... 50%\rStarting Dravend... 100%\r\n" +
                                         "Dravend: serving on port " + std::to_string(port_) + "\r\n");
                started = true;
            } else {
                velmora::SendAll(fd, line + "\r\n");
            }
            line.clear();
        }
    }
    Log(started ? "telnet: connection closed; the server stops" : "telnet: connection closed");
}

}  // namespace tivosim
