// The store loop's mover: every byte that arrives reaches the file, through
// the pipe, or through the buffer where the file takes no splice.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "tests/support/scratch_dir.h"
#include "tests/support/test_files.h"
#include "velmora/net/socket.h"
#include "velmora/net/stream_to_file.h"

namespace velmora::nettest {
namespace {

// Sends a block of known bytes over loopback and checks that the mover stores them unchanged, once
// through a pipe and once through its buffer. A sender thread connects, sends and closes, while
// the test accepts the connection and calls `Next` until it no longer reports data. The bytes
// received, the bytes written and the file itself must then all agree with what was sent.
TEST(StreamToFile, EveryByteReachesTheFileByPipeOrBuffer) {
    std::vector<uint8_t> data(3 * 1048576 + 12345);
    // `i * 7` alone repeats every 256 bytes, so all 4096-byte pages would look alike; the second
    // term makes neighbouring pages differ, and a swapped one shows.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 4096);
    struct Case {
        const char* name;
        int flags;
        bool spliced;
    } cases[] = {
        {"plain file", 0, true},
        {"append-only file (no splice)", O_APPEND, false},
    };
    test::ScratchDir dir("net-move");
    for (const Case& c : cases) {
        Socket listener = OpenListenSocket("127.0.0.1", 0, nullptr);
        std::string address;
        uint16_t port = 0;
        // Port 0 lets the system choose, so the real port is read back before the sender needs it.
        ASSERT_TRUE(LocalEndpoint(listener.fd(), address, port));
        std::thread sender([&] {
            Socket s = ConnectSocket("127.0.0.1", port, nullptr);
            EXPECT_TRUE(SendAll(s.fd(), data.data(), data.size()));
        });
        Socket conn(::accept(listener.fd(), nullptr, nullptr));
        ASSERT_TRUE(conn.valid());
        std::string path = dir.File(c.name);
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | c.flags, 0666);
        ASSERT_GE(fd, 0);
        std::atomic<bool> running{true};
        uint64_t received = 0, written = 0;
        Received r;
        {
            StreamToFile mover(conn.fd(), fd);
            for (r = mover.Next(running, 5); r.end == ReceiveEnd::kData; r = mover.Next(running, 5))
                received += r.bytes;
            // Comes before the counters are read, so that they cover the last bytes as well.
            mover.Finish();
            EXPECT_EQ(mover.spliced(), c.spliced) << c.name;
            written = mover.written();
            EXPECT_EQ(mover.writeError(), 0) << c.name;
        }
        sender.join();
        ::close(fd);
        EXPECT_EQ(r.end, ReceiveEnd::kClosed) << c.name;
        EXPECT_EQ(received, data.size()) << c.name;
        EXPECT_EQ(written, data.size()) << c.name;
        EXPECT_TRUE(test::ReadFile(path) == data) << c.name;
    }
}

}  // namespace
}  // namespace velmora::nettest
