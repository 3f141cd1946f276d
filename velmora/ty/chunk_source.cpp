#include "velmora/ty/chunk_source.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "common/chunk_read_ahead.h"
#include "common/tmf_stream.h"
#include "common/ty_chunk.h"

namespace velmora {

namespace {

// Chunks per mapped window of a plain file (4 MiB), two windows ahead:
// half the maps and unmaps of 2 MiB windows three ahead (with their
// wake-ups they cost 5-9 % more of a job's CPU), for 2 MiB more mapped.
constexpr size_t kMapWindowChunks = 32;
constexpr size_t kMapWindowsAhead = 2;

class ReadAheadSource : public ChunkSource {
public:
    ReadAheadSource(FileStream& in, bool container, int64_t size)
        : size_(size),
          ahead_(container ? std::make_unique<ChunkReadAhead>(in, kChunkSize, 3, 8, ChunkReadAhead::Source::kRead, size)
                           : std::make_unique<ChunkReadAhead>(in, kChunkSize, kMapWindowsAhead, kMapWindowChunks,
                                                              ChunkReadAhead::Source::kMap, size)) {
        if (in.readError()) error_ = in.lastError();
    }
    int error() const override { return error_; }
    int64_t size() const override { return size_; }

protected:
    SourceChunk Read() override {
        const ChunkReadAhead::Chunk& c = ahead_->Next();
        if (c.readError && error_ == 0) error_ = c.lastError != 0 ? c.lastError : EIO;
        SourceChunk out;
        out.offset = c.offset;
        out.after = c.after;
        if (c.length > 0) {
            out.data = c.data;
            out.length = static_cast<size_t>(c.length);
        }
        return out;
    }

private:
    int error_ = 0;
    int64_t size_;
    std::unique_ptr<ChunkReadAhead> ahead_;
};

// A pipe hands what it has at each read; the pieces are gathered until a
// whole chunk (or the end of the data) is there. With a run flag, a pipe
// that stalls does not hold a stopped job: each read waits for data in
// short polls and gives up once the flag drops (what came so far is handed
// out, then the end).
class GatheringSource : public ChunkSource {
public:
    GatheringSource(FileStream& in, const std::atomic<bool>* running)
        : in_(in), running_(running), buf_(std::make_unique<uint8_t[]>(kChunkSize)) {}
    int error() const override { return error_; }

protected:
    SourceChunk Read() override {
        SourceChunk out;
        out.offset = out.after = pos_;
        if (ended_) return out;
        size_t got = 0;
        while (got < kChunkSize) {
            int64_t n = running_ != nullptr ? ReadWhenReady(buf_.get() + got, kChunkSize - got)
                                            : in_.Read(buf_.get() + got, kChunkSize - got);
            if (n <= 0) {
                if (n < 0 || in_.readError()) error_ = in_.lastError() != 0 ? in_.lastError() : EIO;
                ended_ = true;
                break;
            }
            got += static_cast<size_t>(n);
        }
        if (got == 0) return out;
        out.data = buf_.get();
        out.length = got;
        pos_ += static_cast<int64_t>(got);
        out.after = pos_;
        return out;
    }

private:
    static constexpr int kPollMs = 200;

    // One read of what the descriptor has, once it has something; 0 at the
    // end or when the run flag dropped, -1 (errno in error_) on a failure.
    // The stream's own buffer is never used for a pipe, so reading its
    // descriptor directly skips nothing.
    int64_t ReadWhenReady(uint8_t* out, size_t length) {
        const int fd = in_.descriptor();
        for (;;) {
            if (!running_->load()) return 0;
            pollfd p{fd, POLLIN, 0};
            int ready = ::poll(&p, 1, kPollMs);
            if (ready < 0 && errno != EINTR) return Failed(errno);
            if (ready <= 0) continue;
            ssize_t n = ::read(fd, out, length);
            if (n >= 0) return n;
            if (errno != EINTR && errno != EAGAIN) return Failed(errno);
        }
    }
    int64_t Failed(int error) {
        error_ = error != 0 ? error : EIO;
        return 0;
    }

    FileStream& in_;
    const std::atomic<bool>* running_;
    std::unique_ptr<uint8_t[]> buf_;
    int64_t pos_ = 0;
    int error_ = 0;
    bool ended_ = false;
};

}  // namespace

InputChunkSource::InputChunkSource(InputStream& in, size_t chunkSize, int64_t start)
    : in_(in), chunkSize_(chunkSize), next_(start), buf_(AllocatePayload(chunkSize)) {}

InputChunkSource::~InputChunkSource() = default;

SourceChunk InputChunkSource::Read() {
    SourceChunk out;
    out.offset = out.after = next_;
    int64_t n = in_.Read(buf_.get(), chunkSize_);
    if (n <= 0) return out;
    out.data = buf_.get();
    out.length = static_cast<size_t>(n);
    next_ += n;
    out.after = next_;
    return out;
}

bool IsContainerName(const std::string& name) {
    if (name.size() < 3) return false;
    auto lower = [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); };
    const char* tail = name.c_str() + name.size() - 3;
    return lower(tail[0]) == 't' && lower(tail[1]) == 'm' && lower(tail[2]) == 'f';
}

std::unique_ptr<ChunkSource> MakeStreamChunkSource(FileStream& in, bool container,
                                                   const std::atomic<bool>* running) {
    if (in.Size() < 0) return std::make_unique<GatheringSource>(in, running);
    int64_t total = container ? static_cast<int64_t>(static_cast<TmfStream&>(in).totalLength()) : in.Size();
    int64_t at = in.Tell();
    return std::make_unique<ReadAheadSource>(in, container, total > at ? total - at : 0);
}

OpenedInput OpenChunkInput(const std::string& name, int64_t startOffset, Trace* trace,
                           const std::atomic<bool>* running) {
    OpenedInput r;
    const bool container = IsContainerName(name);
    // A directory opens on Linux but is no recording.
    std::error_code ec;
    if (std::filesystem::is_directory(name, ec)) {
        r.error = EISDIR;
        return r;
    }
    r.stream = container ? std::make_unique<TmfStream>() : std::make_unique<FileStream>();
    if (!r.stream->Open(name, "rb", trace)) {
        r.error = r.stream->lastError();
        r.stream.reset();
        return r;
    }
    FileStream& in = *r.stream;
    if (in.Size() >= 0) {
        // A file: its first bytes, then the start position. A plain file's
        // head is read on its own: the read-ahead maps the file, so what a
        // buffered read brought in besides would be thrown away.
        int64_t n = container ? in.Read(r.head, sizeof r.head) : in.ReadAt(in.Tell(), r.head, sizeof r.head);
        r.headLength = n > 0 ? static_cast<size_t>(n) : 0;
        in.Seek(startOffset > 0 ? startOffset : 0);
        r.source = MakeStreamChunkSource(in, container);
        return r;
    }
    // A pipe cannot go back: its first chunk shows the kind and is handed
    // out again, unless the start lies beyond it.
    r.source = MakeStreamChunkSource(in, false, running);
    const SourceChunk& first = r.source->Next();
    r.headLength = first.length < sizeof r.head ? first.length : sizeof r.head;
    for (size_t i = 0; i < r.headLength; ++i) r.head[i] = first.data[i];
    int64_t after = first.after;
    if (first.length == 0 || startOffset <= 0) {
        r.source->PutBack();
        return r;
    }
    while (after < startOffset) {
        const SourceChunk& c = r.source->Next();
        if (c.length == 0) {
            r.source->PutBack();
            break;
        }
        after = c.after;
    }
    return r;
}

}  // namespace velmora
