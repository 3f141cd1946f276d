// tivo-sim: a TiVo on this machine for trying velmora without one.
#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

#include "simulator.h"

namespace {

const char* kUsage =
    "usage: tivo-sim --dir DIR [--port N] [--telnet-port N] [--bind ADDR] [--fault KIND]...\n"
    "Serves the recordings in DIR as a TiVo's server does (show list, streams in one- and\n"
    "two-connection mode, deletion) on port N (default 3565), and a telnet service that\n"
    "sends option requests and a shell prompt and starts the server on the first command\n"
    "(default port 2323). Port 0 takes any free port. ADDR defaults to 127.0.0.1.\n"
    "Each recording may have a description NAME.show beside it, Key=Value lines:\n"
    "  Title EpisodeTitle Description Date Day Year Station FSID TotalSize TyStream,\n"
    "  and any other key, sent as a tag of its own. Missing ones are made up from the\n"
    "  file's name, size and time; FSIDs count 1001, 1003, ... in name order.\n"
    "Faults (--fault may be given more than once):\n";

// The handler does no more than set this flag, because joining threads and taking locks are not
// allowed inside a signal handler. main polls the flag and runs the shutdown itself.
volatile sig_atomic_t gStop = 0;
void OnSignal(int) { gStop = 1; }

// The whole text must be a number: from_chars stops at the first other character, so "80x" fails
// the end check, while "" and "-1" fail in from_chars itself. 65535 passes and 65536 does not. On
// failure `out` keeps its old value.
bool Port(const char* text, uint16_t& out) {
    unsigned v = 0;
    auto [p, ec] = std::from_chars(text, text + std::strlen(text), v);
    if (ec != std::errc() || *p != '\0' || v > 65535) return false;
    out = static_cast<uint16_t>(v);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tivosim;
    SimOptions o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the argument after the option and moves `i` onto it, so the loop's own increment
        // then skips it. When nothing follows the option, the program ends here with status 2 and
        // callers need no check.
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "tivo-sim: %s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        std::string error;
        if (a == "--help" || a == "-h") {
            std::printf("%s%s", kUsage, kFaultHelp);
            return 0;
        } else if (a == "--dir") {
            o.dir = value();
        } else if (a == "--bind") {
            o.bind = value();
        } else if (a == "--port" || a == "--telnet-port") {
            const char* v = value();
            // The conditional yields the chosen field itself, not a copy, so Port writes straight
            // into `o`.
            if (!Port(v, a == "--port" ? o.port : o.telnetPort)) {
                std::fprintf(stderr, "tivo-sim: %s needs a port number, not '%s'\n", a.c_str(), v);
                return 2;
            }
        } else if (a == "--fault") {
            if (!AddFault(value(), o.faults, error)) {
                std::fprintf(stderr, "tivo-sim: %s\n", error.c_str());
                return 2;
            }
        } else {
            std::fprintf(stderr, "tivo-sim: unknown argument '%s'\nTry 'tivo-sim --help'.\n", a.c_str());
            return 2;
        }
    }
    if (o.dir.empty()) {
        std::fprintf(stderr, "tivo-sim: --dir DIR is required\nTry 'tivo-sim --help'.\n");
        return 2;
    }
    Simulator sim([](const std::string& line) { std::fprintf(stderr, "tivo-sim: %s\n", line.c_str()); });
    std::string error;
    if (!sim.Start(o, error)) {
        std::fprintf(stderr, "tivo-sim: %s\n", error.c_str());
        return 1;
    }
    // The port numbers come from the simulator, not from `o`, so that a request for port 0 shows
    // the port really bound.
    std::printf("tivo-sim: serving %s on %s port %u, telnet on port %u (Ctrl-C ends)\n", o.dir.c_str(),
                o.bind.c_str(), sim.port(), sim.telnetPort());
    // Stdout is fully buffered when it goes to a pipe or file; without the flush, a program
    // waiting for this line to learn the ports would not see it while the simulator runs.
    std::fflush(stdout);
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    while (gStop == 0) usleep(100000);
    sim.Stop();
    return 0;
}
