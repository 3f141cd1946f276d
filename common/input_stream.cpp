#include "common/input_stream.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "common/map_guard.h"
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

// Writes everything; the errno of the failure, or 0.
int WriteFull(int fd, const uint8_t* data, size_t length) {
    while (length > 0) {
        ssize_t n = ::write(fd, data, length);
        if (n > 0) {
            data += n;
            length -= static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return n < 0 ? errno : EIO;
        }
    }
    return 0;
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

// The helper thread of background writes: one block in flight while the
// owner fills the next (double buffering).
class FileStream::Background {
public:
    explicit Background(int fd) : fd_(fd) {}
    ~Background() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

    // Waits for the block in flight; the errno of the first failed write, or 0.
    int Wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [&] { return !busy_; });
        return error_;
    }

    // Hands `block` over; it comes back as the written spare. False when the
    // thread could not be started (the caller then writes itself).
    bool Submit(std::vector<uint8_t>& block, size_t length) {
        if (!thread_.joinable()) {
            try {
                thread_ = std::thread([this] { Run(); });
            } catch (const std::system_error&) {
                return false;
            }
        }
        {
            std::unique_lock<std::mutex> lock(mutex_);
            done_.wait(lock, [&] { return !busy_; });
            job_.swap(block);
            jobLength_ = length;
            busy_ = true;
        }
        wake_.notify_one();
        return true;
    }

    // The block last written; only once the thread is idle (after Wait).
    std::vector<uint8_t>& spare() { return job_; }

private:
    void Run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return busy_ || quit_; });
            if (busy_) {
                // Once a write failed nothing more is written, as a stream that stops.
                if (error_ == 0) {
                    lock.unlock();
                    int err = WriteFull(fd_, job_.data(), jobLength_);
                    lock.lock();
                    if (err != 0) error_ = err;
                }
                busy_ = false;
                lock.unlock();
                done_.notify_all();
                lock.lock();
                continue;
            }
            if (quit_) return;
        }
    }

    int fd_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    std::vector<uint8_t> job_;
    size_t jobLength_ = 0;
    bool busy_ = false;
    bool quit_ = false;
    int error_ = 0;
    std::thread thread_;
};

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
    if (!WaitBackground()) return false;
    if (background_ && background_->Submit(block, length)) {
        bufStart_ += static_cast<int64_t>(length);
        return true;
    }
    if (!WriteAll(block.data(), length)) return false;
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
            // Nothing buffered and more than a buffer to go: straight to the file.
            if (!WriteAll(in + done, rest)) break;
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
        background_ = std::make_unique<Background>(fd_);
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

// A read-only map of part of a file, unmapped on destruction.
class FileWindow {
public:
    FileWindow() = default;
    FileWindow(const FileWindow&) = delete;
    FileWindow& operator=(const FileWindow&) = delete;
    ~FileWindow() { Reset(); }

    // Maps `length` bytes from `offset`, populated and watched (a page lost
    // later, to a truncation or a disk error, reads as zeros and marks the
    // window struck instead of ending the process); the first byte, or
    // nullptr (nothing mapped) when mapping fails, a page could not be
    // brought in or no watch is free: such a window is read instead.
    const uint8_t* Map(int fd, int64_t offset, size_t length) {
        Reset();
        const long pageSize = ::sysconf(_SC_PAGESIZE);
        const int64_t page = pageSize > 0 ? pageSize : 4096;
        const int64_t base = offset - offset % page;
        const size_t lead = static_cast<size_t>(offset - base);
        void* at = ::mmap(nullptr, length + lead, PROT_READ, MAP_SHARED | MAP_POPULATE, fd, static_cast<off_t>(base));
        if (at == MAP_FAILED) return nullptr;
        addr_ = at;
        length_ = length + lead;
        const size_t pages = (length_ + static_cast<size_t>(page) - 1) / static_cast<size_t>(page);
        resident_.resize(pages);
        if (::mincore(addr_, length_, resident_.data()) != 0 ||
            std::any_of(resident_.begin(), resident_.end(), [](unsigned char r) { return (r & 1) == 0; }) ||
            !guard_.Watch(addr_, length_)) {
            Reset();
            return nullptr;
        }
        return static_cast<const uint8_t*>(addr_) + lead;
    }

    bool struck() const { return guard_.struck(); }

    void Reset() {
        guard_.Release();
        if (addr_ != nullptr) ::munmap(addr_, length_);
        addr_ = nullptr;
        length_ = 0;
    }

private:
    void* addr_ = nullptr;
    size_t length_ = 0;
    std::vector<unsigned char> resident_;
    MapGuard guard_;
};

// The read-ahead ring: `depth` slots of `perSlot` chunks each, read with
// one call (fewer hand-overs between the threads) or mapped as one window.
// The slot the caller reads from counts as filled until the caller has
// taken its last chunk.
class ChunkReadAhead::Worker {
public:
    Worker(FileStream& in, size_t chunkSize, size_t depth, size_t perSlot, Source source)
        : in_(in), chunkSize_(chunkSize), perSlot_(std::max<size_t>(perSlot, 1)), map_(source == Source::kMap) {
        // Built in place: a slot owns its window and is never moved.
        slots_ = std::vector<Slot>(std::max<size_t>(depth, 2));
        for (Slot& s : slots_) {
            if (!map_) EnsureBuffer(s);
            s.chunks.resize(perSlot_);
        }
        try {
            thread_ = std::thread([this] { Run(); });
        } catch (const std::system_error&) {
            // No thread: the caller's thread reads each chunk when asked.
            EnsureBuffer(slots_[0]);
        }
    }

    ~Worker() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        space_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

    const Chunk& Next() {
        if (!thread_.joinable()) {
            Slot& s = slots_[0];
            Chunk& c = s.chunks[0];
            c.data = s.buffer.get();
            c.offset = in_.Tell();
            c.length = in_.Read(s.buffer.get(), chunkSize_);
            c.after = in_.Tell();
            c.readError = in_.readError();
            c.lastError = in_.lastError();
            return c;
        }
        // A page of what the caller has been reading went missing (the file
        // was cut short under the map, or the disk failed): a read error.
        if (holding_ && slots_[consumer_].window.struck()) return Lost(slots_[consumer_].chunks[taken_]);
        if (holding_ && ++taken_ < slots_[consumer_].count) return slots_[consumer_].chunks[taken_];
        std::unique_lock<std::mutex> lock(mutex_);
        if (holding_) {
            holding_ = false;
            --filled_;
            consumer_ = (consumer_ + 1) % slots_.size();
            // Woken outside the lock, so the reader does not block on it at once.
            lock.unlock();
            space_.notify_one();
            lock.lock();
        }
        ready_.wait(lock, [&] { return filled_ > 0 || finished_; });
        if (filled_ == 0) {
            // Asked again after the end was handed out: the end once more.
            end_ = Chunk{};
            end_.offset = end_.after = in_.Tell();
            return end_;
        }
        holding_ = true;
        taken_ = 0;
        return slots_[consumer_].chunks[0];
    }

private:
    struct Slot {
        std::unique_ptr<uint8_t[]> buffer;
        FileWindow window;
        std::vector<Chunk> chunks;
        size_t count = 0;
    };

    const Chunk& Lost(const Chunk& at) {
        lost_ = Chunk{};
        lost_.length = -1;
        lost_.offset = at.offset;
        lost_.after = at.after;
        lost_.readError = true;
        lost_.lastError = EIO;
        return lost_;
    }

    void EnsureBuffer(Slot& s) {
        if (!s.buffer) s.buffer = std::make_unique_for_overwrite<uint8_t[]>(chunkSize_ * perSlot_);
    }

    // Splits `total` bytes at `data`, read or mapped from `start`, into what
    // reading one chunk at a time would have given. `got` is what the read
    // returned. False when nothing was read: the end.
    bool Split(Slot& s, const uint8_t* data, int64_t start, int64_t got, bool errorBefore, int errnoBefore) {
        const int64_t total = got > 0 ? got : 0;
        s.count = 0;
        int64_t at = 0;
        for (;;) {
            Chunk& c = s.chunks[s.count++];
            const int64_t n = std::min<int64_t>(static_cast<int64_t>(chunkSize_), total - at);
            c.data = data + at;
            c.offset = start >= 0 ? start + at : -1;
            c.length = n > 0 || got >= 0 ? n : got;
            at += n;
            const bool last = at >= total || s.count == perSlot_;
            c.after = last ? in_.Tell() : (start >= 0 ? start + at : -1);
            // A failure belongs to the chunk it cut short.
            c.readError = last ? in_.readError() : errorBefore;
            c.lastError = last ? in_.lastError() : errnoBefore;
            // After a short read the next slot reads again, as the caller
            // would (a file still being written may have grown); only a read
            // that finds nothing ends the reading.
            if (last) return total > 0;
        }
    }

    bool Fill(Slot& s) {
        s.window.Reset();
        EnsureBuffer(s);
        const int64_t start = in_.Tell();
        const bool errorBefore = in_.readError();
        const int errnoBefore = in_.lastError();
        const int64_t got = in_.Read(s.buffer.get(), chunkSize_ * perSlot_);
        return Split(s, s.buffer.get(), start, got, errorBefore, errnoBefore);
    }

    // Maps the next slot's worth of what the file holds now; the stream is
    // moved past it, so Tell() and a later read go on from there.
    bool FillMapped(Slot& s) {
        const int64_t start = in_.Tell();
        const int fd = in_.descriptor();
        struct stat st {};
        // A file that became shorter than seen before may shrink under a map
        // (a fault on the missing pages): such a file is read from then on.
        if (start < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < sizeSeen_) {
            map_ = false;
            return Fill(s);
        }
        sizeSeen_ = static_cast<int64_t>(st.st_size);
        const int64_t avail = sizeSeen_ > start ? sizeSeen_ - start : 0;
        const int64_t length = std::min<int64_t>(avail, static_cast<int64_t>(chunkSize_ * perSlot_));
        // Nothing there: the empty read that ends the reading.
        if (length == 0) return Split(s, nullptr, start, 0, in_.readError(), in_.lastError());
        const uint8_t* data = s.window.Map(fd, start, static_cast<size_t>(length));
        if (data == nullptr) return Fill(s);
        if (::fstat(fd, &st) != 0 || st.st_size < start + length) {
            s.window.Reset();
            map_ = false;
            return Fill(s);
        }
        if (in_.Seek(start + length) != start + length) {
            s.window.Reset();
            map_ = false;
            in_.Seek(start);
            return Fill(s);
        }
        return Split(s, data, start, length, in_.readError(), in_.lastError());
    }

    void Run() {
        size_t producer = 0;
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                space_.wait(lock, [&] { return stop_ || filled_ < slots_.size(); });
                if (stop_) return;
            }
            // Only this thread touches the stream and this slot now.
            Slot& s = slots_[producer];
            const bool more = map_ ? FillMapped(s) : Fill(s);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                ++filled_;
                finished_ = !more;
            }
            ready_.notify_one();
            if (!more) return;
            producer = (producer + 1) % slots_.size();
        }
    }

    FileStream& in_;
    size_t chunkSize_;
    size_t perSlot_;
    bool map_;
    int64_t sizeSeen_ = 0;
    Chunk lost_, end_;
    std::vector<Slot> slots_;
    std::mutex mutex_;
    std::condition_variable space_, ready_;
    size_t filled_ = 0;
    size_t consumer_ = 0;
    size_t taken_ = 0;
    bool holding_ = false;
    bool stop_ = false;
    bool finished_ = false;  // the reader thread handed over the end and stopped
    std::thread thread_;
};

ChunkReadAhead::ChunkReadAhead(FileStream& in, size_t chunkSize, size_t depth, size_t perSlot, Source source)
    : worker_(std::make_unique<Worker>(in, chunkSize, depth, perSlot, source)) {}

ChunkReadAhead::~ChunkReadAhead() = default;

const ChunkReadAhead::Chunk& ChunkReadAhead::Next() { return worker_->Next(); }

}  // namespace velmora
