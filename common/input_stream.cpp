#include "common/input_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "common/background_writer.h"
#include "common/trace.h"

namespace velmora {

namespace {

// Reads until `length` bytes, the end of the data or an error, as a
// buffered stream would; `error` is the errno of a failure, else 0.
int64_t ReadFull(int fd, uint8_t* out, size_t length, int& error) {
    size_t done = 0;
    error = 0;
    while (done < length) {
        ssize_t n = ::read(fd, out + done, length - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            error = errno != 0 ? errno : EIO;
            break;
        }
    }
    return static_cast<int64_t>(done);
}

// Buffers of closed streams, kept for the next stream this thread opens: a
// fresh 1 MiB buffer costs its zeroing and a page fault per page, more than
// all the reading or writing of a short job. A few at most; their bytes are
// stale and only ever read up to what was put in since.
constexpr size_t kSpareBuffers = 4;
struct SpareBuffers {
    std::vector<std::vector<uint8_t>> kept;
    ~SpareBuffers();
};
// Trivially destructible, so streams closed while the thread ends see it.
thread_local bool tSparesGone = false;
thread_local SpareBuffers tSpares;
SpareBuffers::~SpareBuffers() { tSparesGone = true; }

// Keeps `b` (a whole stream buffer) as a spare if there is room; empties it.
void KeepSpare(std::vector<uint8_t>& b) {
    if (b.size() == FileStream::kBufferSize && !tSparesGone && tSpares.kept.size() < kSpareBuffers) {
        try {
            tSpares.kept.push_back(std::move(b));
        } catch (const std::bad_alloc&) {
        }
    }
    b = {};
}

}  // namespace

FileStream::FileStream() = default;

FileStream::~FileStream() { Close(); }

int FileStream::Open(const std::string& name, const char* mode, Trace* trace) {
    if (open_ || mode == nullptr) return 0;
    int newMode;
    if (mode[0] == 'r') {
        newMode = kModeRead;
    } else if (mode[0] == 'w') {
        newMode = kModeWrite;
    } else {
        lastError_ = EINVAL;
        return 0;
    }
    bool exclusive = std::strchr(mode, 'x') != nullptr;

    int fd;
    if (name == "stdin") {
        fd = ::dup(STDIN_FILENO);
        if (fd < 0) {
            int err = errno;
            lastError_ = err;
            if (trace != nullptr) {
                trace->Print("errno = %d\nCannot open the input file: %s\n", err, name.c_str());
            } else {
                std::fprintf(stderr, "errno = %d\nCannot open the input file: %s\n", err, name.c_str());
            }
            return 0;
        }
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    } else {
        int flags = O_CLOEXEC;
        if (newMode == kModeRead) {
            flags |= O_RDONLY;
        } else {
            flags |= O_WRONLY | O_CREAT | (exclusive ? O_EXCL : O_TRUNC);
        }
        fd = ::open(name.c_str(), flags, 0666);
        if (fd < 0) {
            lastError_ = errno;
            return 0;
        }
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
            ::close(fd);
            lastError_ = EISDIR;
            return 0;
        }
        if (newMode == kModeRead) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    }

    // The stream starts where the descriptor stands (standard input may be anywhere).
    off_t at = ::lseek(fd, 0, SEEK_CUR);
    fd_ = fd;
    name_ = name.substr(0, 255);
    mode_ = newMode;
    open_ = true;
    lastError_ = 0;
    readError_ = false;
    writeFailed_ = false;
    bufPos_ = 0;
    bufEnd_ = 0;
    positioned_ = at >= 0;
    bufStart_ = at > 0 ? static_cast<int64_t>(at) : 0;
    return 1;
}

bool FileStream::EnsureBuffer() {
    if (buffer_.size() >= kBufferSize) return true;
    if (!tSparesGone && !tSpares.kept.empty()) {
        buffer_.swap(tSpares.kept.back());
        tSpares.kept.pop_back();
        return true;
    }
    try {
        buffer_.resize(kBufferSize);
    } catch (const std::bad_alloc&) {
        return false;  // unbuffered then: every call goes to the descriptor
    }
    return true;
}

int64_t FileStream::Read(void* buffer, size_t length) {
    if (!open_) return kStreamClosed;
    if (mode_ != kModeRead) {
        lastError_ = EBADF;
        return -1;
    }
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = std::min(length, bufEnd_ - bufPos_);
    if (done > 0) {
        std::memcpy(out, buffer_.data() + bufPos_, done);
        bufPos_ += done;
    }
    int error = 0;
    if (done < length) {
        // The buffer is used up: its bytes now lie behind the position.
        bufStart_ += static_cast<int64_t>(bufEnd_);
        bufPos_ = 0;
        bufEnd_ = 0;
        const size_t want = length - done;
        if (want >= kBufferSize / 8 || !EnsureBuffer()) {
            // Large reads skip the buffer: one copy less.
            int64_t got = ReadFull(fd_, out + done, want, error);
            bufStart_ += got;
            done += static_cast<size_t>(got);
        } else {
            int64_t got = ReadFull(fd_, buffer_.data(), kBufferSize, error);
            // An error after some bytes: deliver those now; the next read meets it again.
            if (got > 0) error = 0;
            bufEnd_ = static_cast<size_t>(got);
            size_t take = std::min(want, bufEnd_);
            std::memcpy(out + done, buffer_.data(), take);
            bufPos_ = take;
            done += take;
        }
        // A later read may find more (a file still being written, a terminal).
        if (error != 0) {
            readError_ = true;
            lastError_ = error;
        }
    }
    bytesRead_ += done;
    return static_cast<int64_t>(done);
}

bool FileStream::WriteAll(const uint8_t* data, size_t length) {
    if (writeFailed_) return false;
    int err = WriteFull(fd_, data, length);
    if (err != 0) {
        lastError_ = err;
        writeFailed_ = true;
        return false;
    }
    return true;
}

bool FileStream::WaitBackground() {
    if (!background_) return !writeFailed_;
    int err = background_->Wait();
    if (err != 0 && !writeFailed_) {
        lastError_ = err;
        writeFailed_ = true;
    }
    return !writeFailed_;
}

bool FileStream::SubmitBlock(std::vector<uint8_t>& block, size_t length) {
    GatherBlock b;
    b.bytes = std::move(block);
    b.used = length;
    const bool ok = SubmitGathered(b);
    block = std::move(b.bytes);
    return ok;
}

bool FileStream::SubmitGathered(GatherBlock& block) {
    // A failed write ends the stream; earlier blocks still being written are not waited for.
    if (writeFailed_) return false;
    if (background_) {
        if (const int err = background_->error(); err != 0) {
            lastError_ = err;
            writeFailed_ = true;
            return false;
        }
    }
    const size_t length = block.length();
    if (!(background_ && background_->Submit(block))) {
        if (const int err = WriteGathered(fd_, block); err != 0) {
            lastError_ = err;
            writeFailed_ = true;
            return false;
        }
    }
    bufStart_ += static_cast<int64_t>(length);
    return true;
}

bool FileStream::FlushBuffer() {
    if (bufPos_ == 0) return !writeFailed_;
    const size_t n = bufPos_;
    bufPos_ = 0;
    if (!background_) {
        bool ok = WriteAll(buffer_.data(), n);
        bufStart_ += static_cast<int64_t>(n);
        return ok;
    }
    bool ok = SubmitBlock(buffer_, n);
    if (buffer_.size() < kBufferSize && !EnsureBuffer()) buffer_.clear();
    return ok;
}

int64_t FileStream::Write(const void* buffer, size_t length) {
    if (!open_) return kStreamClosed;
    if (mode_ != kModeWrite) {
        lastError_ = EBADF;
        return -1;
    }
    if (writeFailed_) return 0;
    const auto* in = static_cast<const uint8_t*>(buffer);
    size_t done = 0;
    while (done < length) {
        const bool buffered = EnsureBuffer();
        const size_t room = buffered ? buffer_.size() - bufPos_ : 0;
        const size_t rest = length - done;
        if (bufPos_ == 0 && (!buffered || (rest >= buffer_.size() && !background_))) {
            // Nothing buffered and more than a buffer to go (or no buffer to
            // be had): straight to the file, after the blocks the helper
            // still has, which come first.
            if (!WaitBackground() || !WriteAll(in + done, rest)) break;
            bufStart_ += static_cast<int64_t>(rest);
            done = length;
            break;
        }
        size_t take = std::min(room, rest);
        std::memcpy(buffer_.data() + bufPos_, in + done, take);
        bufPos_ += take;
        done += take;
        if (bufPos_ == buffer_.size() && !FlushBuffer()) break;
    }
    bytesWritten_ += done;
    return static_cast<int64_t>(done);
}

void FileStream::StartBackgroundWrites() {
    if (!open_ || mode_ != kModeWrite || background_) return;
    try {
        background_ = std::make_unique<BackgroundWriter>(fd_);
    } catch (const std::bad_alloc&) {
    }
}

int64_t FileStream::WriteBlock(std::vector<uint8_t>& block, size_t length) {
    if (!open_) return kStreamClosed;
    if (mode_ != kModeWrite) {
        lastError_ = EBADF;
        return -1;
    }
    length = std::min(length, block.size());
    if (!FlushBuffer()) return -1;
    if (length == 0) return 0;
    if (!SubmitBlock(block, length)) return -1;
    bytesWritten_ += length;
    return static_cast<int64_t>(length);
}

int64_t FileStream::WriteGather(GatherBlock& block) {
    if (!open_) return kStreamClosed;
    if (mode_ != kModeWrite) {
        lastError_ = EBADF;
        return -1;
    }
    const size_t length = block.length();
    const bool ok = FlushBuffer() && (length == 0 || SubmitGathered(block));
    block.Clear();
    if (!ok) return -1;
    bytesWritten_ += length;
    return static_cast<int64_t>(length);
}

int64_t FileStream::Seek(int64_t offset) {
    if (!open_ || offset < 0) return -1;
    if (!positioned_) {
        lastError_ = ESPIPE;
        return -1;
    }
    if (mode_ == kModeRead) {
        // Within the buffer: no system call, the buffer stays.
        if (offset >= bufStart_ && offset <= bufStart_ + static_cast<int64_t>(bufEnd_)) {
            bufPos_ = static_cast<size_t>(offset - bufStart_);
            return offset;
        }
    } else {
        bool flushed = FlushBuffer();
        if (!WaitBackground() || !flushed) return -1;
    }
    off_t at = ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET);
    if (at < 0) {
        lastError_ = errno;
        return -1;
    }
    bufStart_ = static_cast<int64_t>(at);
    bufPos_ = 0;
    bufEnd_ = 0;
    return bufStart_;
}

int64_t FileStream::ReadAt(int64_t offset, void* buffer, size_t length) {
    if (!open_ || !positioned_ || mode_ != kModeRead || offset < 0) return -1;
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < length) {
        ssize_t n = ::pread(fd_, out + done, length - done, static_cast<off_t>(offset + done));
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            lastError_ = errno;
            return done > 0 ? static_cast<int64_t>(done) : -1;
        }
    }
    return static_cast<int64_t>(done);
}

int64_t FileStream::Tell() const {
    if (!open_ || !positioned_) return -1;  // a pipe has no position
    return bufStart_ + static_cast<int64_t>(bufPos_);
}

int FileStream::Flush() {
    if (!open_) return -1;
    if (mode_ != kModeWrite) return 0;
    bool ok = FlushBuffer();
    ok = WaitBackground() && ok;
    return ok ? 0 : -1;
}

int FileStream::Close() {
    if (!open_) return 0;
    bool ok = true;
    if (mode_ == kModeWrite) {
        ok = FlushBuffer();
        ok = WaitBackground() && ok;
    }
    if (background_) KeepSpare(background_->spare());
    background_.reset();
    KeepSpare(buffer_);
    if (fd_ >= 0 && ::close(fd_) != 0) {
        // The data has gone to the system already; only a real write error counts.
        if (errno != EINTR) {
            lastError_ = errno;
            ok = false;
        }
    }
    fd_ = -1;
    mode_ = kModeClosed;
    open_ = false;
    bufPos_ = 0;
    bufEnd_ = 0;
    bufStart_ = 0;
    return ok ? 0 : -1;
}

int64_t FileStream::Size() const {
    if (!open_) return -1;
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<int64_t>(st.st_size);
}

}  // namespace velmora
