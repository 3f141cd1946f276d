#include "velmora/net/stream_to_file.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace velmora {

namespace {

// The pipe (and the buffer) hold eight chunks: few enough calls per
// mebibyte, and within the pipe size any user may set.
constexpr size_t kPipeBytes = 1u << 20;
constexpr size_t kPage = 4096;

}  // namespace

StreamToFile::StreamToFile(int socketFd, int fileFd) : socket_(socketFd), file_(fileFd) {
    int flags = ::fcntl(socket_, F_GETFL);
    if (flags >= 0) ::fcntl(socket_, F_SETFL, flags | O_NONBLOCK);
    if (::pipe2(pipe_, O_CLOEXEC) != 0) {
        pipe_[0] = pipe_[1] = -1;
        UseBuffer();
        return;
    }
    ::fcntl(pipe_[1], F_SETPIPE_SZ, static_cast<int>(kPipeBytes));  // a smaller pipe only costs calls
    int size = ::fcntl(pipe_[1], F_GETPIPE_SZ);
    pipeSize_ = size > 0 ? static_cast<size_t>(size) : kPage;
}

StreamToFile::~StreamToFile() {
    if (pipe_[0] >= 0) ::close(pipe_[0]);
    if (pipe_[1] >= 0) ::close(pipe_[1]);
}

void StreamToFile::UseBuffer() {
    if (!buffer_) buffer_ = {static_cast<uint8_t*>(std::aligned_alloc(kPage, kPipeBytes)), std::free};
    if (pipe_[0] >= 0) ::close(pipe_[0]);
    if (pipe_[1] >= 0) ::close(pipe_[1]);
    pipe_[0] = pipe_[1] = -1;
}

Moved StreamToFile::Next(const std::atomic<bool>& running, int stallSeconds) {
    Moved m;
    m.received = ReceiveBoundedWith(
        socket_,
        [&]() -> ptrdiff_t {
            if (spliced()) {
                ssize_t n = ::splice(socket_, nullptr, pipe_[1], nullptr, pipeSize_, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
                if (n >= 0 || errno != EINVAL) return n;
                UseBuffer();  // this connection cannot be spliced
            }
            if (!buffer_) {
                errno = ENOMEM;
                return -1;
            }
            return ::recv(socket_, buffer_.get(), kPipeBytes, MSG_DONTWAIT);
        },
        &running, stallSeconds);
    if (m.received.end != ReceiveEnd::kData) return m;
    size_t n = m.received.bytes;
    m.written = spliced() ? Drain(n, m.writeError) : WriteBuffer(n, m.writeError);
    return m;
}

// Empties the pipe's `n` bytes into the file.
size_t StreamToFile::Drain(size_t n, int& error) {
    size_t done = 0;
    while (done < n) {
        ssize_t k = ::splice(pipe_[0], nullptr, file_, nullptr, n - done, SPLICE_F_MOVE);
        if (k > 0) {
            done += static_cast<size_t>(k);
            continue;
        }
        if (k < 0 && errno == EINTR) continue;
        if (k < 0 && errno == EINVAL && done == 0) {
            // The file system takes no splice: this piece and the rest through the buffer.
            int pipeIn = pipe_[0];
            pipe_[0] = -1;
            UseBuffer();  // keeps pipeIn open: it still holds the bytes
            size_t got = 0;
            while (buffer_ && got < n) {
                ssize_t r = ::read(pipeIn, buffer_.get() + got, n - got);
                if (r < 0 && errno == EINTR) continue;
                if (r <= 0) break;
                got += static_cast<size_t>(r);
            }
            ::close(pipeIn);
            if (got < n) {
                error = buffer_ ? EIO : ENOMEM;
                return 0;
            }
            return WriteBuffer(n, error);
        }
        error = k < 0 ? errno : EIO;
        break;
    }
    return done;
}

size_t StreamToFile::WriteBuffer(size_t n, int& error) {
    size_t done = 0;
    while (done < n) {
        ssize_t k = ::write(file_, buffer_.get() + done, n - done);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) {
            error = k < 0 ? errno : ENOSPC;
            break;
        }
        done += static_cast<size_t>(k);
    }
    return done;
}

}  // namespace velmora
