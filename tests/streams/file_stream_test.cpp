/*
 * Checks FileStream against real files: the codes a closed stream returns, buffered reading and
 * writing at offsets beyond 32 bits, exclusive creation, and reading from standard input.
 * StdinFrom swaps descriptor 0 for a while, so the stdin test can show what the stream keeps for
 * itself after the swap ends.
 */
#include "common/input_stream.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/trace.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_files.h"

namespace velmora {
namespace {

// Puts a file on standard input for the life of the object.
class StdinFrom {
public:
    // Descriptor 0 is saved before it is replaced, so the destructor can put it back. A negative
    // fd leaves standard input closed instead.
    explicit StdinFrom(int fd) : saved_(::dup(STDIN_FILENO)) {
        if (fd >= 0) {
            ::dup2(fd, STDIN_FILENO);
        } else {
            ::close(STDIN_FILENO);
        }
    }
    ~StdinFrom() {
        ::dup2(saved_, STDIN_FILENO);
        ::close(saved_);
    }

private:
    int saved_;
};

// Closing a closed stream succeeds with 0, while Open reports failure with 0 and success with 1,
// so the two results read in opposite ways.
TEST(FileStream, ClosedStreamCodes) {
    FileStream s;
    char buf[4] = {};
    EXPECT_FALSE(s.isOpen());
    EXPECT_EQ(s.mode(), kModeClosed);
    EXPECT_EQ(s.Read(buf, sizeof buf), kStreamClosed);
    EXPECT_EQ(s.Write(buf, sizeof buf), kStreamClosed);
    EXPECT_EQ(s.Tell(), -1);
    EXPECT_EQ(s.Seek(0), -1);
    EXPECT_EQ(s.Flush(), -1);
    EXPECT_EQ(s.Close(), 0);
    EXPECT_EQ(s.Open("/nonexistent/dir/file", "r"), 0);
    EXPECT_EQ(s.Open("x", "q"), 0);  // unknown mode letter
}

TEST(FileStream, WritesReadsAndSeeksPast4GiB) {
    test::ScratchDir dir;
    std::string path = dir.File("big.bin");
    // One and a half buffers make a single call cross a buffer boundary. The i >> 9 term changes
    // the pattern every 512 bytes; without it the bytes would repeat every 256 and a misplaced
    // block could go unseen.
    std::vector<uint8_t> block(3 * FileStream::kBufferSize / 2);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 31 + (i >> 9));
    const int64_t far = int64_t{5} << 30;

    FileStream out;
    ASSERT_EQ(out.Open(path, "w"), 1);
    EXPECT_EQ(out.Open(path, "w"), 0);  // already open
    EXPECT_EQ(out.mode(), kModeWrite);
    EXPECT_EQ(out.Write(block.data(), block.size()), static_cast<int64_t>(block.size()));
    EXPECT_EQ(out.Tell(), static_cast<int64_t>(block.size()));
    EXPECT_EQ(out.Seek(far), far);  // leaves a hole
    EXPECT_EQ(out.Write("tail", 4), 4);
    // Only bytes really written count: the hole adds to Size but not to bytesWritten.
    EXPECT_EQ(out.bytesWritten(), block.size() + 4);
    EXPECT_EQ(out.Close(), 0);

    FileStream in;
    ASSERT_EQ(in.Open(path, "rb"), 1);
    EXPECT_EQ(in.Size(), far + 4);
    // A peek anywhere leaves the position and the buffered reads alone.
    uint8_t peek[8] = {};
    EXPECT_EQ(in.Read(peek, 3), 3);
    // Asks for 8 bytes from 2 before the tail and gets 6: two zeros of the hole and the four of
    // "tail".
    EXPECT_EQ(in.ReadAt(far - 2, peek, sizeof peek), 6);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(peek), 6), std::string("\0\0tail", 6));
    EXPECT_EQ(in.ReadAt(1000, peek, 4), 4);
    EXPECT_TRUE(std::equal(peek, peek + 4, block.begin() + 1000));
    EXPECT_EQ(in.ReadAt(-1, peek, 4), -1);
    // Still 3 from the first Read, after two peeks and a refused one.
    EXPECT_EQ(in.Tell(), 3);
    ASSERT_EQ(in.Seek(0), 0);
    std::vector<uint8_t> back(block.size());
    EXPECT_EQ(in.Read(back.data(), back.size()), static_cast<int64_t>(back.size()));
    EXPECT_EQ(back, block);
    EXPECT_EQ(in.Seek(far), far);
    char tail[8] = {};
    EXPECT_EQ(in.Read(tail, sizeof tail), 4);  // short read at the end
    EXPECT_EQ(std::string(tail, 4), "tail");
    // End of file is a count of 0 and does not set the error flag.
    EXPECT_EQ(in.Read(tail, sizeof tail), 0);
    EXPECT_FALSE(in.readError());
    EXPECT_EQ(in.Write("x", 1), -1);  // a read stream does not write
    EXPECT_EQ(in.Tell(), far + 4);
}

TEST(FileStream, ExclusiveCreateNeverReplacesAFile) {
    test::ScratchDir dir;
    std::string path = dir.Write("keep.vob", "precious");
    FileStream s;
    // The "x" must fail on an existing file before anything is truncated, which the unchanged text
    // below proves. The same object can then open another path.
    EXPECT_EQ(s.Open(path, "wx"), 0);
    EXPECT_EQ(s.lastError(), EEXIST);
    EXPECT_EQ(test::ReadText(path), "precious");

    std::string fresh = dir.File("new.vob");
    ASSERT_EQ(s.Open(fresh, "wxb"), 1);
    EXPECT_EQ(s.Write("abc", 3), 3);
    EXPECT_EQ(s.Close(), 0);
    EXPECT_EQ(test::ReadText(fresh), "abc");
    EXPECT_EQ(s.Open(dir.path().string(), "r"), 0);  // a directory is no file
}

TEST(FileStream, StdinIsDuplicated) {
    test::ScratchDir dir;
    std::string path = dir.Write("in.ty", "chunk data");
    int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    FileStream s;
    {
        // The stream has to be opened while the redirection stands, since Open picks up whatever
        // descriptor 0 is at that moment.
        StdinFrom redirect(fd);
        ASSERT_EQ(s.Open("stdin", "r"), 1);
    }
    ::close(fd);
    // The duplicate outlives the redirection and the original descriptor.
    char buf[32] = {};
    EXPECT_EQ(s.Read(buf, sizeof buf), 10);
    EXPECT_EQ(std::string(buf, 10), "chunk data");
    EXPECT_EQ(s.name(), "stdin");
    EXPECT_EQ(s.Close(), 0);

    StringReport report;
    Trace trace(&report);
    {
        // With descriptor 0 closed there is nothing to duplicate, which gives errno 9, EBADF on
        // Linux.
        StdinFrom closed(-1);
        EXPECT_EQ(s.Open("stdin", "r", &trace), 0);
    }
    EXPECT_EQ(report.log, "errno = 9\nCannot open the input file: stdin\n");
}

}  // namespace
}  // namespace velmora
