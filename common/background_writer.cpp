#include "common/background_writer.h"

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <system_error>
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


// The helper thread of background writes: one block in flight while the
// owner fills the next (double buffering).
class BackgroundWriter::Impl {
public:
    explicit Impl(int fd) : fd_(fd) {}
    ~Impl() {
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

BackgroundWriter::BackgroundWriter(int fd) : impl_(std::make_unique<Impl>(fd)) {}
BackgroundWriter::~BackgroundWriter() = default;
int BackgroundWriter::Wait() { return impl_->Wait(); }
bool BackgroundWriter::Submit(std::vector<uint8_t>& block, size_t length) { return impl_->Submit(block, length); }
std::vector<uint8_t>& BackgroundWriter::spare() { return impl_->spare(); }

}  // namespace velmora
