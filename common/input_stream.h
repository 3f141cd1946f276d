// Byte sources and sinks: plain files (64-bit offsets, large buffers),
// standard input, and the tar-style container (tmf_stream.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace velmora {

class Trace;
class BackgroundWriter;
struct GatherBlock;

// Results of Read/Write on a stream that is not open.
constexpr int64_t kStreamClosed = -2;

class InputStream {
public:
    InputStream() = default;
    InputStream(const InputStream&) = delete;
    InputStream& operator=(const InputStream&) = delete;
    virtual ~InputStream() = default;

    // Bytes read (0 at end of data), or kStreamClosed.
    virtual int64_t Read(void* buffer, size_t length) = 0;
    // Bytes written (fewer than asked on a write error), or kStreamClosed.
    virtual int64_t Write(const void* buffer, size_t length) = 0;

    bool isOpen() const { return open_; }
    uint64_t bytesRead() const { return bytesRead_; }
    uint64_t bytesWritten() const { return bytesWritten_; }

protected:
    bool open_ = false;
    uint64_t bytesRead_ = 0;
    uint64_t bytesWritten_ = 0;
};

enum StreamMode : int { kModeClosed = -1, kModeRead = 1, kModeWrite = 2 };

// A buffered file on its descriptor. Mode texts: "r" read; "w" write
// (creates or truncates); "wx" write a new file only - refuses to replace an
// existing one, which is what every writer of user files uses. A trailing
// "b" is accepted and ignored. The name "stdin" opens a duplicate of
// standard input. Reads of a buffer's size or more go straight into the
// caller's memory; so do blocks handed over with WriteBlock.
class FileStream : public InputStream {
public:
    // Bytes of the stream buffer; chunks of 128 KiB pass through it in bulk.
    static constexpr size_t kBufferSize = size_t{1} << 20;

    FileStream();
    ~FileStream() override;

    int64_t Read(void* buffer, size_t length) override;
    // Buffered: a failed write shows in a later Write, Flush or Close.
    int64_t Write(const void* buffer, size_t length) override;
    // 1 on success, 0 on failure (also when already open). Only the stdin
    // duplication failure is logged (through `trace` when given, else
    // stderr); other failures leave the message to the caller, who can
    // read lastError().
    virtual int Open(const std::string& name, const char* mode, Trace* trace = nullptr);
    // Moves to an absolute offset; the new position, or -1.
    virtual int64_t Seek(int64_t offset);
    // Up to `length` bytes of a plain file from `offset`, straight from the
    // descriptor: the position and the buffer stay as they are (a peek at
    // a file's head that does not fill the 1 MiB buffer). Bytes read, or -1.
    int64_t ReadAt(int64_t offset, void* buffer, size_t length);
    // Current position (logical, for containers), -1 when closed.
    virtual int64_t Tell() const;

    // Flushes and closes; 0, or -1 when buffered data could not be written
    // (a full disk must not pass as success). Closing a closed stream is 0.
    virtual int Close();
    // 0, or -1 on a write error or when closed.
    virtual int Flush();
    // Size of the underlying file in bytes, -1 when unknown (pipes) or closed.
    int64_t Size() const;

    // Write mode: from now on full buffers and blocks are written by a
    // helper thread while the caller goes on filling the next one, so the
    // disk and the job overlap. Flush, Seek and Close wait for it.
    void StartBackgroundWrites();
    // Writes the first `length` bytes of `block` after everything written
    // before, without copying them. `block` comes back as a spare buffer of
    // unspecified contents (the one handed over last time, once written), to
    // be filled next. `length`, or -1 once a write has failed.
    int64_t WriteBlock(std::vector<uint8_t>& block, size_t length);
    // The same for a gathered block (its own bytes with the spliced pieces
    // between them): it comes back cleared, as a spare to fill next.
    // Its length, or -1 once a write has failed.
    int64_t WriteGather(GatherBlock& block);

    int mode() const { return mode_; }
    const std::string& name() const { return name_; }
    int descriptor() const { return fd_; }
    // errno of the last failed Open, Seek, Read, Write or Close (0 when none).
    int lastError() const { return lastError_; }
    // True once a read met an error (as opposed to the end of the data).
    bool readError() const { return readError_; }

protected:
    int fd_ = -1;
    std::string name_;
    int mode_ = kModeClosed;
    int lastError_ = 0;
    bool readError_ = false;

private:
    
    bool EnsureBuffer();
    // Writes the buffered bytes (or hands them to the helper); false on a write error.
    bool FlushBuffer();
    // Waits for the helper's last block; false when a write has failed.
    bool WaitBackground();
    bool WriteAll(const uint8_t* data, size_t length);
    bool SubmitBlock(std::vector<uint8_t>& block, size_t length);
    bool SubmitGathered(GatherBlock& block);

    std::vector<uint8_t> buffer_;  // the stream buffer, kBufferSize bytes once in use
    size_t bufPos_ = 0;            // read: next byte; write: bytes buffered
    size_t bufEnd_ = 0;            // read: bytes held
    int64_t bufStart_ = 0;         // file offset of buffer_[0]
    bool writeFailed_ = false;
    bool positioned_ = false;      // false for pipes and terminals
    std::unique_ptr<BackgroundWriter> background_;
};

}  // namespace velmora
