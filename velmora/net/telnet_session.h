// Starting the TiVo's server over telnet and keeping the connection while
// it should run: connect, refuse every option, wait for the shell prompt,
// type the execute string, then mirror what the shell prints. Closing the
// connection ends the shell and with it the server. Run() blocks; the
// window and velmora-cli each run it on a thread of their own and show its
// output through a TelnetView.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "velmora/net/server_output_text.h"

namespace velmora {

constexpr const char* kDefaultExecuteString = "/var/hack/Dravend_mfs7 -s /var/hack/Kavrin.tcl";
constexpr uint16_t kTelnetPort = 23;

struct TelnetConfig {
    std::string host;  // the TiVo: dotted quad or a name
    uint16_t port = kTelnetPort;
    std::string executeString = kDefaultExecuteString;
    std::string prompt;  // empty: the built-in prompt rule
    int verbose = 0;     // 1..3: option commands and answers are traced
    int promptTimeoutMs = 20000;
};

// What the telnet thread shows. Called on the telnet thread.
class TelnetView {
public:
    virtual ~TelnetView() = default;
    // The output text changed (a window shows output.text()).
    virtual void OutputChanged(const ServerOutputText& /*output*/) {}
    // A message box: caption and text.
    virtual void Alert(std::string_view caption, std::string_view text) = 0;
};

class TelnetSession {
public:
    TelnetSession(TelnetConfig config, TelnetView& view) : config_(std::move(config)), view_(view) {}

    // Runs until `running` drops, the prompt does not come, the connect
    // fails or the TiVo closes the connection; then closes the connection
    // and clears `running`. True when the execute string was sent.
    bool Run(std::atomic<bool>& running);

    // The window text; finished lines can be followed with setLineFinished.
    ServerOutputText& output() { return output_; }

private:
    void Say(std::string_view text);

    TelnetConfig config_;
    TelnetView& view_;
    ServerOutputText output_;
};

}  // namespace velmora
