// Where a job's input comes from, one chunk at a time: a plain file (read
// ahead through a mapped window), a .tmf container, a pipe or standard
// input, a VOB/MPEG file, and the network transfer's socket. The start-up
// analysis takes its first chunks through the same source the chunk pump
// then drains.
//
// To add a source: derive from ChunkSource and implement Read. Each call
// hands the next chunk of kChunkSize bytes (a program stream or the last
// piece of an input may be shorter); a source whose reads come in pieces
// (pipes, sockets) gathers them into whole chunks first. A length of 0 ends
// the input: set error() when a failure ended it. The bytes stay valid
// until the following Read.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/input_stream.h"
#include "common/payload_pool.h"

namespace velmora {

class Trace;

struct SourceChunk {
    const uint8_t* data = nullptr;
    size_t length = 0;   // 0: the input has ended
    int64_t offset = 0;  // input offset of data[0]
    int64_t after = 0;   // input position after the chunk (for progress)
};

class ChunkSource {
public:
    virtual ~ChunkSource() = default;

    // The next chunk (or the one put back). Once the input has ended, every
    // later call hands the end again: a source is never read past its end.
    const SourceChunk& Next() {
        if (again_) {
            again_ = false;
        } else if (!ended_) {
            last_ = Read();
            ended_ = last_.length == 0;
        }
        return last_;
    }
    // The chunk Next returned last comes once more: lets the analysis look
    // at the start of an input and leave it to the pump.
    void PutBack() { again_ = true; }

    // errno of a read failure that ended the input; 0 when none.
    virtual int error() const { return 0; }
    // Bytes the source will deliver from its start position, -1 when unknown.
    virtual int64_t size() const { return -1; }
    // The network variant of the analysis decides the audio coding on any
    // AC-3 packet it sees.
    virtual bool network() const { return false; }
    // Every chunk handed out stays valid where it lies for as long as the
    // source lives (an input held in memory whole): the analysis then holds
    // the chunks it looked at without copying them.
    virtual bool KeepsChunks() const { return false; }

protected:
    virtual SourceChunk Read() = 0;

private:
    SourceChunk last_;
    bool again_ = false;
    bool ended_ = false;
};

// One Read of `chunkSize` per chunk from any input stream, as it answers;
// offsets count from `start`. For tests and tools that hold a stream.
class InputChunkSource : public ChunkSource {
public:
    explicit InputChunkSource(InputStream& in, size_t chunkSize = 131072, int64_t start = 0);
    ~InputChunkSource() override;

protected:
    SourceChunk Read() override;

private:
    InputStream& in_;
    size_t chunkSize_;
    int64_t next_;
    PayloadPtr buf_;  // pooled: a source made per stream costs no fresh chunk
};

// Chunks of kChunkSize from a stream opened for reading, from where it
// stands: a regular file or a container is read ahead on a helper thread
// (a plain file through a mapped window); a pipe or terminal is read when a
// chunk is wanted, its pieces gathered into whole chunks; given `running`,
// a pipe that stalls ends the input once the flag drops.
std::unique_ptr<ChunkSource> MakeStreamChunkSource(FileStream& in, bool container,
                                                   const std::atomic<bool>* running = nullptr);

// The first bytes of an input and its source.
struct OpenedInput {
    std::unique_ptr<FileStream> stream;
    std::unique_ptr<ChunkSource> source;
    uint8_t head[4] = {};
    size_t headLength = 0;  // fewer than 4: too short to tell its kind
    int error = 0;          // errno when the input could not be opened
};

// A name ending in "tmf", in any case, is a container.
bool IsContainerName(const std::string& name);

// Opens `name` ("stdin" for standard input), reads its first four bytes and
// leaves the source at `startOffset` (a pipe skips what comes before it).
// `running` (the job's run flag) lets a stop end the wait on a pipe.
OpenedInput OpenChunkInput(const std::string& name, int64_t startOffset, Trace* trace,
                           const std::atomic<bool>* running = nullptr);

}  // namespace velmora
