/*
 * Drives one telnet session from connect to close on the caller's thread. Poll is the step both
 * loops of Run repeat: it receives, answers options and adds text. The first loop gathers text
 * until the prompt test passes and then sends the execute string; the second shows what each pass
 * brought. The shared `running` flag ends either loop from outside, and Run leaves it cleared on
 * every way out, so others can see that the session is over.
 */
#include "velmora/net/telnet_session.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "velmora/net/socket.h"
#include "velmora/net/telnet_bytes.h"

namespace velmora {

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPollMs = 20;

enum class Pass { kNothing, kData, kClosed };

// One poll pass: waits up to kPollMs, takes at most 1,023 bytes, answers
// the commands among them and adds the text to `text`.
Pass Poll(int fd, TelnetBytes& bytes, TelnetText& text, std::string* trace, std::string& why) {
    if (WaitReadable(fd, kPollMs) == 0) return Pass::kNothing;
    // As large as a TelnetText holds, so one read into an empty text never pushes characters out.
    uint8_t buf[TelnetText::kCapacity];
    ptrdiff_t n = ReceiveSome(fd, buf, sizeof buf);
    if (n == 0) {
        why = "The TiVo closed the telnet connection.\n";
        return Pass::kClosed;
    }
    if (n < 0) {
        // The socket may turn out to have nothing after all; that is an idle pass, not a failure.
        if (errno == EAGAIN || errno == EWOULDBLOCK) return Pass::kNothing;
        why = std::string("ERROR: the telnet connection failed: ") + std::strerror(errno) + "\n";
        return Pass::kClosed;
    }
    std::string replies;
    bytes.Feed(buf, static_cast<size_t>(n), text, replies, trace);
    if (!replies.empty()) SendAll(fd, replies);  // a failing send shows as a closed connection next pass
    return Pass::kData;
}

}  // namespace

void TelnetSession::Say(std::string_view text) {
    output_.Append(text);
    view_.OutputChanged(output_);
}

bool TelnetSession::Run(std::atomic<bool>& running) {
    Say("Telneting to the TIVO...\n");
    Say("Connecting to '" + config_.host + "'\n");
    Socket s = ConnectSocket(config_.host, config_.port, nullptr, &running);
    if (!s) {
        Say("ERROR: Failed to Connect!\n");
        running = false;
        return false;
    }
    Say("Connected...\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    // The prompt timeout counts from here, so neither the connect nor the pause uses up any of it.
    const auto start = Clock::now();

    TelnetBytes bytes;
    TelnetText text;
    std::string trace, why;
    std::string* traceTo = config_.verbose >= 1 ? &trace : nullptr;
    auto flushTrace = [&] {
        if (!trace.empty()) Say(trace);
        trace.clear();
    };

    // The prompt wait: text is only gathered, so the test sees everything
    // received since the connection opened.
    bool started = false;
    while (running.load() && !started) {
        Pass p = Poll(s.fd(), bytes, text, traceTo, why);
        flushTrace();
        if (p == Pass::kClosed) {
            Say(why);
            running = false;
            return false;
        }
        // The prompt is tested before the clock, so one that arrives in the last pass still
        // counts.
        if (!text.empty() && IsPrompt(text.text(), config_.prompt)) {
            Say("We got '" + text.text() + "' which is the prompt!\n");
            SendAll(s.fd(), config_.executeString + "\r\n");
            started = true;
        } else if (Clock::now() - start > std::chrono::milliseconds(config_.promptTimeoutMs)) {
            view_.Alert("Velmora Dravend error",
                        "Starting the server failed. Never received the telnet prompt.\nPlease check you Settings "
                        "and try again.");
            running = false;
            return false;
        }
    }

    while (running.load()) {
        // The text from the prompt wait was not cleared, so the first round shows it, prompt
        // included. Clearing it before the next Poll keeps a piece from being shown twice.
        if (!text.empty()) {
            output_.Show(text.text());
            text.Clear();
            view_.OutputChanged(output_);
        }
        Pass p = Poll(s.fd(), bytes, text, traceTo, why);
        flushTrace();
        if (p == Pass::kClosed) {
            if (!text.empty()) output_.Show(text.text());
            Say(why);
            break;
        }
    }
    running = false;
    // True even when the connection was closed later; false when `running` dropped before the
    // prompt came.
    return started;
}

}  // namespace velmora
