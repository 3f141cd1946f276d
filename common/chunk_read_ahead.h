// Reading ahead of the job: fixed-size chunks of a file on a helper thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/input_stream.h"

namespace velmora {

// Reads fixed-size chunks of a regular file on a helper thread, a few
// chunks ahead of the caller, so reading and processing overlap. Each chunk
// comes with what the stream said right after reading it.
class ChunkReadAhead {
public:
    // kRead: read(2) into the slots. kMap: the chunks point into a read-only
    // map of the file, a window of a slot's chunks at a time, unmapped once
    // the caller has passed it (no copy of the input). Only for a plain file
    // stream, not a container; it falls back to kRead when the file is not
    // regular, cannot be mapped or has become shorter.
    enum class Source { kRead, kMap };

    struct Chunk {
        const uint8_t* data = nullptr;
        int64_t length = 0;  // what Read returned (0 at the end, negative on failure)
        int64_t offset = 0;  // Tell() before the read
        int64_t after = 0;   // Tell() after it
        bool readError = false;
        int lastError = 0;
    };

    // `depth` buffers (or windows) of `perSlot` chunks each are read ahead.
    // When `expected` (the bytes the caller means to read, -1 unknown) fits
    // in all of them together, no thread is started: each Next that needs
    // more fills one buffer (or window) on the caller's thread.
    ChunkReadAhead(FileStream& in, size_t chunkSize, size_t depth = 3, size_t perSlot = 8,
                   Source source = Source::kRead, int64_t expected = -1);
    ~ChunkReadAhead();
    ChunkReadAhead(const ChunkReadAhead&) = delete;
    ChunkReadAhead& operator=(const ChunkReadAhead&) = delete;

    // The next chunk; valid until the following call. After a chunk of
    // length 0 or less nothing more is read.
    const Chunk& Next();

private:
    class Worker;
    std::unique_ptr<Worker> worker_;
};

}  // namespace velmora
