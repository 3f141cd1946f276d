// Moves what arrives on a connection into a file, as it arrives. Through
// pipes with splice where the system allows it: the kernel copies each page
// once, from the connection's buffers into the file's, and no byte passes
// through this process. The receiving (with its share of the network work)
// and the copying into the file run on two threads, a few pipes between
// them. Where there is no pipe, through one page-aligned buffer; where the
// file takes no splice (append-only), its thread copies through that buffer.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "velmora/net/bounded_receive.h"

namespace velmora {

class StreamToFile {
public:
    // The connection is switched to non-blocking; both descriptors stay the caller's.
    StreamToFile(int socketFd, int fileFd);
    ~StreamToFile();
    StreamToFile(const StreamToFile&) = delete;
    StreamToFile& operator=(const StreamToFile&) = delete;

    // Waits for bytes (bounded, as ReceiveBounded) and hands all that came
    // to the file. After a write failure nothing more is handed over. At a
    // stop (kStopped), what was already queued is handed over too (bytes).
    Received Next(const std::atomic<bool>& running, int stallSeconds);
    // Waits until the file has taken every byte handed over, or refused one.
    // Next is not called after it.
    void Finish();

    // Bytes in the file so far, in stream order.
    uint64_t written() const { return written_.load(); }
    // errno of the write that took less than it was given; 0 while none did.
    int writeError() const { return writeError_.load(); }
    // Whether the file takes the bytes by splice (false: through the buffer).
    bool spliced() const { return !pipes_.empty() && !copyFromPipe_.load(); }

private:
    struct Pipe {
        int in = -1, out = -1;  // read and write ends
        size_t bytes = 0;       // held, waiting for the file
    };
    size_t TakeWhatArrived(const std::function<ptrdiff_t()>& attempt);
    void WriteLoop();
    bool DrainPipe(Pipe& p);
    bool WriteBuffer(const uint8_t* data, size_t n);

    int socket_;
    int file_;
    std::vector<Pipe> pipes_;
    size_t pipeSize_ = 0;
    std::unique_ptr<uint8_t, void (*)(void*)> buffer_{nullptr, nullptr};
    std::atomic<bool> copyFromPipe_{false};  // the file refused splice: pipes are read into the buffer

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<size_t> full_, free_;  // pipe numbers
    bool busy_ = false;               // the file's thread drains one now
    bool quit_ = false;
    std::atomic<uint64_t> written_{0};
    std::atomic<int> writeError_{0};
    std::thread writer_;
};

}  // namespace velmora
