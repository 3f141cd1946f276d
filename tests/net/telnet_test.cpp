// The telnet start of the server: byte handling, prompt rule, the output
// text, and whole sessions against a scripted peer and the simulator.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <thread>

#include "simulator.h"
#include "tests/support/scratch_dir.h"
#include "velmora/net/socket.h"
#include "velmora/net/telnet_bytes.h"
#include "velmora/net/telnet_session.h"

namespace velmora {
namespace {

// Building strings from numbers keeps bytes a literal handles badly: a 0 stays inside the string,
// and a value above 127 goes through the cast unchanged as a byte.
std::string Bytes(std::initializer_list<int> b) {
    std::string s;
    for (int c : b) s.push_back(static_cast<char>(c));
    return s;
}

// Each refusal mirrors the verb it answers: DO (253) and DONT (254) get WONT (252), WILL (251) and
// WONT (252) get DONT (254). So 255 253 24 comes back as 255 252 24, with the option byte
// repeated.
TEST(TelnetBytes, EveryCommandIsRefusedAndTheTextKept) {
    struct Case {
        std::string in, text, replies;
    } cases[] = {
        {Bytes({255, 253, 24}), "", Bytes({255, 252, 24})},
        {Bytes({255, 251, 1}), "", Bytes({255, 254, 1})},
        {Bytes({255, 252, 5}), "", Bytes({255, 254, 5})},
        {Bytes({255, 254, 31}), "", Bytes({255, 252, 31})},
        // Options and the prompt in one segment: both commands answered, the prompt kept.
        {Bytes({255, 253, 24, 255, 251, 1}) + "bash-2.02# ", "bash-2.02# ", Bytes({255, 252, 24, 255, 254, 1})},
        // Text around commands, an escaped 255, a two-byte command, a subnegotiation, CR NUL.
        {"a" + Bytes({255, 255}) + "b" + Bytes({255, 241}) + "c" + Bytes({255, 250, 24, 1, 255, 240}) + "d\r" +
             Bytes({0}),
         "a\xff" "bcd\r", ""},
    };
    for (const Case& c : cases) {
        // A fresh decoder for each case keeps a half-read command from leaking into the next one.
        TelnetBytes b;
        TelnetText text;
        std::string replies;
        b.Feed(reinterpret_cast<const uint8_t*>(c.in.data()), c.in.size(), text, replies, nullptr);
        EXPECT_EQ(text.text(), c.text);
        EXPECT_EQ(replies, c.replies);
    }
    // A command split over reads is completed by the next read.
    TelnetBytes b;
    TelnetText text;
    std::string replies, trace;
    // The first read ends on a lone 255, so the decoder has to remember it until 253 24 arrives.
    // The second read goes straight on with text and another command, which shows that the
    // remembered state is cleared again.
    std::string first = "x" + Bytes({255}), second = Bytes({253, 24}) + "y" + Bytes({255, 251, 200});
    b.Feed(reinterpret_cast<const uint8_t*>(first.data()), first.size(), text, replies, &trace);
    b.Feed(reinterpret_cast<const uint8_t*>(second.data()), second.size(), text, replies, &trace);
    EXPECT_EQ(text.text(), "xy");
    EXPECT_EQ(replies, Bytes({255, 252, 24, 255, 254, 200}));
    // A known option is traced by name and followed by a line break; option 200 is traced by its
    // number, and its reply stays on the same line.
    EXPECT_EQ(trace, "IAC DO Terminal Type\nReply: DO -> WONT\n\nIAC WILL 200 Reply: WILL -> DONT\n\n");
}

TEST(TelnetBytes, TextKeepsTheLast1023Characters) {
    TelnetText t;
    // The letters cycle, so the last character identifies which end was kept: 2999 % 26 is 9,
    // which is 'j'.
    for (int i = 0; i < 3000; ++i) t.Add(static_cast<char>('a' + i % 26));
    ASSERT_EQ(t.text().size(), 1023u);
    EXPECT_EQ(t.text().back(), static_cast<char>('a' + 2999 % 26));
}

TEST(TelnetBytes, PromptRule) {
    // An empty second argument selects the built-in rule, which wants the trailing space and no
    // earlier line. A configured prompt replaces that rule: it may follow other lines, and a bash
    // prompt then no longer matches.
    EXPECT_TRUE(IsPrompt("bash-2.02# ", ""));
    EXPECT_TRUE(IsPrompt("/var/hack# ", ""));
    EXPECT_FALSE(IsPrompt("login: ", ""));
    EXPECT_FALSE(IsPrompt("Welcome\nbash-2.02# ", ""));  // the first text must be the prompt
    EXPECT_FALSE(IsPrompt("bash#", ""));
    EXPECT_TRUE(IsPrompt("Welcome\nTiVo$ ", "TiVo$"));
    EXPECT_FALSE(IsPrompt("bash-2.02# ", "TiVo$"));
}

TEST(ServerOutputText, CarriageReturnRewindsAndTheTextStaysBounded) {
    ServerOutputText out;
    std::vector<std::string> lines;
    out.setLineFinished([&](std::string_view l) { lines.emplace_back(l); });
    out.Append("Connected...\n");
    // The first return is followed by text, so "xy" replaces the whole of "abc" rather than
    // leaving "xyc". The second is followed by a line feed and must not erase the line.
    out.Show("abc\rxy\r\n12");
    // Here the return and the line feed come in separate calls. The rewind therefore has to wait
    // for the next character, or "123" would be lost.
    out.Show("3\r");
    out.Show("\n");
    out.Show("last");
    EXPECT_EQ(out.text(), "Connected...\nxy\n123\nlast");
    EXPECT_EQ(lines, (std::vector<std::string>{"Connected...", "xy", "123"}));
    EXPECT_EQ(out.currentLine(), "last");
    for (int i = 0; i < 3000; ++i) out.Show("0123456789\n");
    // The text may pass the limit by at most one appended line, which is 11 characters here.
    EXPECT_LE(out.text().size(), ServerOutputText::kTrimAbove + 11);
    EXPECT_EQ(out.text().substr(out.text().size() - 11), "0123456789\n");
}

// A peer that sends its first segment at once and each further one after a
// line end arrives (as a shell answers a command), recording what it
// receives until the client closes or `holdMs` pass; closes at the end.
class ScriptedPeer {
public:
    ScriptedPeer(std::vector<std::string> segments, int holdMs, bool closeWhenDone = false)
        : closeWhenDone_(closeWhenDone) {
        // Port 0 lets the system pick a free port. Listening starts before the thread does, so
        // port() is valid once the constructor returns and a client may connect before the accept.
        listener_ = OpenListenSocket("127.0.0.1", 0, nullptr);
        std::string a;
        LocalEndpoint(listener_.fd(), a, port_);
        thread_ = std::thread([this, segments, holdMs] {
            pollfd p{listener_.fd(), POLLIN, 0};
            // The wait for a client is bounded, so Join() still returns when a test never
            // connects.
            if (::poll(&p, 1, 5000) <= 0) return;
            Socket c(::accept(listener_.fd(), nullptr, nullptr));
            size_t next = 0, lines = 0;
            if (next < segments.size()) SendAll(c.fd(), segments[next++]);
            // The hold time counts from the accepted connection, not from construction.
            auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(holdMs);
            char buf[512];
            while (std::chrono::steady_clock::now() < end) {
                pollfd q{c.fd(), POLLIN, 0};
                // Short waits let the loop notice the end of the hold time even when the client
                // stays silent.
                if (::poll(&q, 1, 20) <= 0) continue;
                ssize_t n = ::recv(c.fd(), buf, sizeof buf, 0);
                if (n <= 0) break;
                received.append(buf, static_cast<size_t>(n));
                // `lines` is an offset just past the last line end handled, not a count. With
                // "ab\r\n" received, the find gives 2 and the offset becomes 4. An unfinished line
                // leaves it in place, so a line end split over two reads is still found.
                for (; lines < received.size() && received.find("\r\n", lines) != std::string::npos;
                     lines = received.find("\r\n", lines) + 2)
                    if (next < segments.size()) SendAll(c.fd(), segments[next++]);
                // This is reached after something was received, so a peer with one segment does
                // not close before the client has spoken.
                if (next == segments.size() && closeWhenDone_) break;
            }
        });
    }
    // The thread uses the members, so it has to end before they are destroyed; destroying a
    // joinable std::thread would also terminate the program.
    ~ScriptedPeer() { Join(); }
    void Join() {
        if (thread_.joinable()) thread_.join();
    }
    uint16_t port() const { return port_; }
    // Filled by the peer's thread without a lock, so the content is settled once Join() has
    // returned.
    std::string received;

private:
    bool closeWhenDone_;
    Socket listener_;
    uint16_t port_ = 0;
    std::thread thread_;
};

class RecordingView : public TelnetView {
public:
    // The views are copied into an owned string because the text behind them may be gone by the
    // time a test looks at it.
    void Alert(std::string_view caption, std::string_view text) override {
        alert = std::string(caption) + ": " + std::string(text);
    }
    std::string alert;
};

struct SessionRun {
    // What TelnetSession::Run returned.
    bool started;
    std::string output, alert;
    // Covers the whole run, including the wait for the session's thread to finish.
    double seconds;
};

// Runs the session on its own thread and waits until the session clears `running` itself or
// `stopAfterMs` pass, then asks it to stop and joins. A run shorter than the limit therefore means
// that the session ended on its own.
SessionRun RunSession(TelnetConfig config, int stopAfterMs) {
    RecordingView view;
    TelnetSession session(config, view);
    std::atomic<bool> running{true};
    auto start = std::chrono::steady_clock::now();
    bool started = false;
    std::thread t([&] { started = session.Run(running); });
    while (running.load() && std::chrono::steady_clock::now() - start < std::chrono::milliseconds(stopAfterMs))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    running = false;
    t.join();
    // `started`, the output and the alert are read after the join, so the session's thread can no
    // longer be changing them.
    return {started, session.output().text(), view.alert,
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()};
}

TEST(TelnetSession, OptionsAndPromptInOneSegmentStartTheServer) {
    // The peer holds the connection for 800 ms and the run is stopped at 700, so the stop request
    // ends the session rather than a close by the peer.
    ScriptedPeer peer({Bytes({255, 253, 24, 255, 251, 1}) + "bash-2.02# ", "Dravend up\r\n"}, 800);
    TelnetConfig config;
    config.host = "127.0.0.1";
    config.port = peer.port();
    SessionRun r = RunSession(config, 700);
    peer.Join();
    EXPECT_TRUE(r.started);
    // The comparison is exact: both refusals go out before the start command, and the command is
    // sent once.
    EXPECT_EQ(peer.received, Bytes({255, 252, 24, 255, 254, 1}) + kDefaultExecuteString + "\r\n");
    EXPECT_NE(r.output.find("We got 'bash-2.02# ' which is the prompt!\n"), std::string::npos) << r.output;
    // The prompt has no line end, so the answer to the command continues on the prompt's line.
    EXPECT_NE(r.output.find("bash-2.02# Dravend up\n"), std::string::npos) << r.output;
}

TEST(TelnetSession, ClosedConnectionIsReportedAndEndsTheThread) {
    ScriptedPeer peer({"bash-2.02# ", "bye\r\n"}, 3000, true);
    TelnetConfig config;
    config.host = "127.0.0.1";
    config.port = peer.port();
    SessionRun r = RunSession(config, 5000);
    EXPECT_TRUE(r.started);
    // Both the 3 second hold and the 5 second stop lie at or beyond this bound, so passing it
    // means the close itself ended the run.
    EXPECT_LT(r.seconds, 3.0);
    EXPECT_NE(r.output.find("The TiVo closed the telnet connection.\n"), std::string::npos) << r.output;
}

TEST(TelnetSession, NoPromptTimesOutWithTheMessage) {
    // The peer stays connected well past the 400 ms prompt limit, so the failure comes from the
    // missing prompt and not from a closed connection.
    ScriptedPeer peer({"login: "}, 1500);
    TelnetConfig config;
    config.host = "127.0.0.1";
    config.port = peer.port();
    config.prompt = "TiVo$";
    config.promptTimeoutMs = 400;
    SessionRun r = RunSession(config, 5000);
    EXPECT_FALSE(r.started);
    EXPECT_LT(r.seconds, 2.0);
    EXPECT_EQ(r.alert,
              "Velmora Dravend error: Starting the server failed. Never received the telnet prompt.\nPlease check "
              "you Settings and try again.");
    // Without a prompt the start command must not be sent.
    EXPECT_EQ(peer.received, "");
}

TEST(TelnetSession, FailedConnectIsReported) {
    // Opening and closing a listener yields a port number that was free a moment ago, so the
    // connect is refused quickly.
    Socket unused = OpenListenSocket("127.0.0.1", 0, nullptr);
    std::string a;
    uint16_t port = 0;
    LocalEndpoint(unused.fd(), a, port);
    unused.Close();  // nobody listens there now
    TelnetConfig config;
    config.host = "127.0.0.1";
    config.port = port;
    SessionRun r = RunSession(config, 5000);
    EXPECT_FALSE(r.started);
    EXPECT_NE(r.output.find("ERROR: Failed to Connect!\n"), std::string::npos) << r.output;
}

TEST(TelnetSession, AgainstTheSimulator) {
    // The session has to cope with the simulator's `oneSegment` mode both off and on; each pass
    // gets its own directory and simulator.
    for (bool oneSegment : {false, true}) {
        test::ScratchDir dir("net-telnet");
        tivosim::SimOptions o;
        o.dir = dir.path().string();
        o.port = 0;
        o.telnetPort = 0;
        o.faults.oneSegment = oneSegment;
        tivosim::Simulator sim;
        std::string error;
        ASSERT_TRUE(sim.Start(o, error)) << error;
        TelnetConfig config;
        config.host = "127.0.0.1";
        // The options asked for port 0, so the real port is known only after Start.
        config.port = sim.telnetPort();
        // The command trace checked below needs this verbose level.
        config.verbose = 1;
        SessionRun r = RunSession(config, 900);
        EXPECT_TRUE(r.started);
        EXPECT_NE(r.output.find("IAC DO Terminal Type\nReply: DO -> WONT\n"), std::string::npos) << r.output;
        // The progress line redrawn with carriage returns shows once, in its last form.
        EXPECT_NE(r.output.find("\nStarting Dravend... 100%\nDravend: serving on port"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("50%"), std::string::npos);
    }
}

}  // namespace
}  // namespace velmora
