// Moves what arrives on a connection into a file, as it arrives. Through a
// pipe with splice where the system allows it: the kernel copies each page
// once, from the connection's buffers into the file's, and no byte passes
// through this process. Where it does not (a file system without splice
// writes), through one page-aligned buffer.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "velmora/net/bounded_receive.h"

namespace velmora {

struct Moved {
    Received received;   // what the receive gave (bytes: how many arrived)
    size_t written = 0;  // of those, how many the file took
    int writeError = 0;  // errno when it took fewer
};

class StreamToFile {
public:
    // The connection is switched to non-blocking; both descriptors stay the caller's.
    StreamToFile(int socketFd, int fileFd);
    ~StreamToFile();
    StreamToFile(const StreamToFile&) = delete;
    StreamToFile& operator=(const StreamToFile&) = delete;

    // Waits for bytes (bounded, as ReceiveBounded) and writes all that came.
    Moved Next(const std::atomic<bool>& running, int stallSeconds);
    // Whether the pipe is in use (false: the buffer).
    bool spliced() const { return pipe_[0] >= 0; }

private:
    size_t Drain(size_t n, int& error);
    size_t WriteBuffer(size_t n, int& error);
    void UseBuffer();

    int socket_;
    int file_;
    int pipe_[2] = {-1, -1};
    size_t pipeSize_ = 0;
    std::unique_ptr<uint8_t, void (*)(void*)> buffer_{nullptr, nullptr};
};

}  // namespace velmora
