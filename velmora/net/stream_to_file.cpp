#include "velmora/net/stream_to_file.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "velmora/net/socket.h"

namespace velmora {

namespace {

// Four pipes of a mebibyte each (within the pipe size any user may set):
// few calls per mebibyte, and room for the receiving to run ahead while a
// pipe is copied into the file.
constexpr size_t kPipes = 4;
constexpr size_t kPipeBytes = 1u << 20;
constexpr size_t kPage = 4096;

}  // namespace

StreamToFile::StreamToFile(int socketFd, int fileFd) : socket_(socketFd), file_(fileFd) {
    int flags = ::fcntl(socket_, F_GETFL);
    if (flags >= 0) ::fcntl(socket_, F_SETFL, flags | O_NONBLOCK);
    buffer_ = {static_cast<uint8_t*>(std::aligned_alloc(kPage, kPipeBytes)), std::free};
    for (size_t i = 0; i < kPipes; ++i) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) break;
        ::fcntl(ends[1], F_SETPIPE_SZ, static_cast<int>(kPipeBytes));  // a smaller pipe only costs calls
        int size = ::fcntl(ends[1], F_GETPIPE_SZ);
        pipeSize_ = pipeSize_ == 0 ? static_cast<size_t>(size > 0 ? size : kPage)
                                   : std::min(pipeSize_, static_cast<size_t>(size > 0 ? size : kPage));
        pipes_.push_back({ends[0], ends[1], 0});
        free_.push_back(i);
    }
    if (!pipes_.empty()) writer_ = std::thread([this] { WriteLoop(); });
}

void StreamToFile::Finish() {
    if (writer_.joinable()) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [&] { return (full_.empty() && !busy_) || writeError_.load() != 0; });
            quit_ = true;
        }
        changed_.notify_all();
        writer_.join();
    }
}

StreamToFile::~StreamToFile() {
    Finish();
    for (Pipe& p : pipes_) {
        ::close(p.in);
        ::close(p.out);
    }
}

Received StreamToFile::Next(const std::atomic<bool>& running, int stallSeconds) {
    if (pipes_.empty()) {
        if (!buffer_) return {ReceiveEnd::kFailed, 0, ENOMEM};
        auto attempt = [&]() -> ptrdiff_t { return ::recv(socket_, buffer_.get(), kPipeBytes, MSG_DONTWAIT); };
        Received r = ReceiveBoundedWith(socket_, attempt, &running, stallSeconds);
        if (r.end == ReceiveEnd::kStopped) r.bytes = TakeWhatArrived(attempt);
        if (r.bytes > 0 && writeError() == 0 && WriteBuffer(buffer_.get(), r.bytes)) written_ += r.bytes;
        return r;
    }
    size_t n;
    {
        // A free pipe; the file's thread empties one within its write.
        std::unique_lock<std::mutex> lock(mutex_);
        while (free_.empty() && writeError_.load() == 0) {
            if (!running.load()) return {ReceiveEnd::kStopped, 0, 0};
            changed_.wait_for(lock, std::chrono::milliseconds(kMaxWaitMs));
        }
        if (free_.empty()) return {ReceiveEnd::kFailed, 0, writeError_.load()};  // the caller asks writeError
        n = free_.front();
        free_.pop_front();
    }
    Pipe& p = pipes_[n];
    auto attempt = [&]() -> ptrdiff_t {
        return ::splice(socket_, nullptr, p.out, nullptr, pipeSize_, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    };
    Received r = ReceiveBoundedWith(socket_, attempt, &running, stallSeconds);
    if (r.end == ReceiveEnd::kStopped) r.bytes = TakeWhatArrived(attempt);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        p.bytes = r.bytes;
        (p.bytes > 0 ? full_ : free_).push_back(n);
    }
    changed_.notify_all();
    return r;
}

// At a stop, the bytes already queued on the connection (the reader is
// woken only per kStreamWakeBytes) are taken once more, without a wait.
size_t StreamToFile::TakeWhatArrived(const std::function<ptrdiff_t()>& attempt) {
    ptrdiff_t n = attempt();
    return n > 0 ? static_cast<size_t>(n) : 0;
}

void StreamToFile::WriteLoop() {
    for (;;) {
        size_t n;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [&] { return quit_ || !full_.empty(); });
            if (full_.empty()) return;
            n = full_.front();
            full_.pop_front();
            busy_ = true;
        }
        bool ok = DrainPipe(pipes_[n]);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            busy_ = false;
            if (ok) free_.push_back(n);
        }
        changed_.notify_all();
        if (!ok) return;  // writeError is set; the rest is not written
    }
}

// Empties the pipe into the file; false (writeError set) when the file took less.
bool StreamToFile::DrainPipe(Pipe& p) {
    size_t left = p.bytes;
    while (left > 0 && !copyFromPipe_) {
        ssize_t k = ::splice(p.in, nullptr, file_, nullptr, left, SPLICE_F_MOVE);
        if (k > 0) {
            left -= static_cast<size_t>(k);
            written_ += static_cast<uint64_t>(k);
            continue;
        }
        if (k < 0 && errno == EINTR) continue;
        if (k < 0 && errno == EINVAL && written_.load() == 0 && buffer_) {
            copyFromPipe_ = true;  // the file system takes no splice: through the buffer from now on
            break;
        }
        writeError_ = k < 0 ? errno : EIO;
        return false;
    }
    while (left > 0) {
        ssize_t got = ::read(p.in, buffer_.get(), std::min(left, kPipeBytes));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            writeError_ = got < 0 ? errno : EIO;
            return false;
        }
        if (!WriteBuffer(buffer_.get(), static_cast<size_t>(got))) return false;
        written_ += static_cast<uint64_t>(got);
        left -= static_cast<size_t>(got);
    }
    p.bytes = 0;
    return true;
}

// All of `n` bytes into the file; on a short write the bytes it took are
// counted and writeError set.
bool StreamToFile::WriteBuffer(const uint8_t* data, size_t n) {
    size_t done = 0;
    while (done < n) {
        ssize_t k = ::write(file_, data + done, n - done);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) {
            written_ += done;
            writeError_ = k < 0 ? errno : ENOSPC;
            return false;
        }
        done += static_cast<size_t>(k);
    }
    return true;
}

}  // namespace velmora
