#include "common/background_writer.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <thread>
#include <unistd.h>

namespace velmora {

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

namespace {

// Disk space reserved a stretch ahead of the writes, past the end of the
// file (whose size stays what was written). A write into reserved blocks
// skips the file system's reservation of each delayed block, about a
// quarter of the cost of a buffered write; one reservation per stretch
// costs next to nothing. What is left past the end is released at the end.
// Only on ext4, where that was measured: on tmpfs a reservation is memory
// taken and cleared ahead of the write (a quarter of a small job's time),
// and other file systems are written as they are.
class SpaceAhead {
public:
    static constexpr int64_t kStretch = int64_t{16} << 20;
    static constexpr decltype(statfs::f_type) kExt4Magic = 0xEF53;

    // Before `length` bytes are written at the descriptor's position.
    void Before(int fd, size_t length) {
        if (off_) return;
        if (!checked_) {
            checked_ = true;
            struct statfs fs {};
            if (::fstatfs(fd, &fs) != 0 || fs.f_type != kExt4Magic) {
                off_ = true;
                return;
            }
        }
        const off_t at = ::lseek(fd, 0, SEEK_CUR);
        if (at < 0) {
            off_ = true;
            return;
        }
        const int64_t end = static_cast<int64_t>(at) + static_cast<int64_t>(length);
        if (end <= reserved_) return;
        const int64_t from = std::max<int64_t>(at, reserved_);
        const int64_t to = end + kStretch;
        // Tried once: a pipe, a device or a file system without it, or a
        // full disk (whose write then says so itself), is written as is.
        used_ = true;
        if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, from, to - from) != 0) {
            off_ = true;
            return;
        }
        reserved_ = to;
    }

    // Gives back what lies past the end of the file (cutting a file to its
    // own size releases the blocks reserved beyond it).
    void Release(int fd) {
        if (!used_) return;
        used_ = false;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) (void)::ftruncate(fd, st.st_size);
    }

private:
    int64_t reserved_ = 0;
    bool checked_ = false;
    bool used_ = false;
    bool off_ = false;
};

}  // namespace

// The helper thread of background writes: up to kDepth blocks queued or
// being written while the owner fills the next, so a slow moment of the disk
// or of the owner does not hold the other up at once.
class BackgroundWriter::Impl {
public:
    static constexpr size_t kDepth = 3;

    explicit Impl(int fd) : fd_(fd) {}
    ~Impl() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
        space_.Release(fd_);
    }

    int Wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [&] { return queue_.empty() && !writing_; });
        return error_;
    }

    int error() {
        std::lock_guard<std::mutex> lock(mutex_);
        return error_;
    }

    bool Submit(GatherBlock& block) {
        if (!thread_.joinable()) {
            // The first block is written here: a short job, all of whose
            // output is one block, needs no thread, and a long one loses
            // only the overlap of its first write.
            if (!wroteFirst_) {
                wroteFirst_ = true;
                error_ = WriteGathered(fd_, block);
                block.Clear();
                return true;
            }
            try {
                thread_ = std::thread([this] { Run(); });
            } catch (const std::system_error&) {
                return false;
            }
        }
        std::vector<MappedHold> written;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            done_.wait(lock, [&] { return queue_.size() + (writing_ ? 1 : 0) < kDepth; });
            queue_.push_back(std::move(block));
            block = {};
            if (!spares_.empty()) {
                block = std::move(spares_.back());
                spares_.pop_back();
            }
            written.swap(written_);
        }
        wake_.notify_one();
        // The written block's buffers go back to this thread's pool, and the
        // maps written from are let go here.
        block.Clear();
        written.clear();
        return true;
    }

    std::vector<uint8_t>& spare() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (spares_.empty()) spares_.emplace_back();
        return spares_.back().bytes;
    }

private:
    void Run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return !queue_.empty() || quit_; });
            if (queue_.empty()) return;  // quit, with everything written
            GatherBlock job = std::move(queue_.front());
            queue_.pop_front();
            writing_ = true;
            // Once a write failed nothing more is written, as a stream that stops.
            if (error_ == 0) {
                lock.unlock();
                space_.Before(fd_, job.length());
                int err = WriteGathered(fd_, job);
                lock.lock();
                if (err != 0) error_ = err;
            }
            writing_ = false;
            // The input maps the block pointed into can go at the next
            // hand-over, not when the spare comes back a few blocks later;
            // unmapping is the owner's work, not this thread's, whose
            // writing is as long as the job.
            for (MappedHold& h : job.holds) written_.push_back(std::move(h));
            job.holds.clear();
            if (spares_.size() < kDepth) spares_.push_back(std::move(job));
            lock.unlock();
            done_.notify_all();
            lock.lock();
        }
    }

    int fd_;
    SpaceAhead space_;  // the thread's, then the destructor's
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    std::deque<GatherBlock> queue_;
    std::vector<GatherBlock> spares_;  // written blocks, handed back by Submit
    std::vector<MappedHold> written_;  // maps of written blocks, let go by Submit
    bool writing_ = false;
    bool wroteFirst_ = false;
    bool quit_ = false;
    int error_ = 0;
    std::thread thread_;
};

BackgroundWriter::BackgroundWriter(int fd) : impl_(std::make_unique<Impl>(fd)) {}
BackgroundWriter::~BackgroundWriter() = default;
int BackgroundWriter::Wait() { return impl_->Wait(); }
int BackgroundWriter::error() const { return impl_->error(); }
bool BackgroundWriter::Submit(GatherBlock& block) { return impl_->Submit(block); }
std::vector<uint8_t>& BackgroundWriter::spare() { return impl_->spare(); }

}  // namespace velmora
