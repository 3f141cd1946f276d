// Shared pieces of the fuzz entry points: a writer that swallows what the
// intake passes on (checking every node on the way), an in-memory input
// stream, the splitting of one input into chunks, and scratch files for the
// readers that only take a path. Built both into the libFuzzer targets and
// into the regression tests, so a finding replays through the same code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/trace.h"
#include "velmora/output/output_writer.h"
#include "velmora/ty/chunk_source.h"

namespace velmora::fuzz {

// A broken expectation is a finding: say what and stop, so libFuzzer keeps
// the input (and a regression test fails).
[[noreturn]] void Fail(const char* file, int line, const char* what);
#define FUZZ_CHECK(cond)                                                   \
    do {                                                                   \
        if (!(cond)) ::velmora::fuzz::Fail(__FILE__, __LINE__, #cond);     \
    } while (0)

// Counts the log text instead of keeping it. Every line is formatted (so a
// bad format argument shows up under the sanitizers) unless takesText is
// cleared.
class CountingReport : public JobReport {
public:
    void AppendLog(std::string_view text) override;
    void SetStatus(std::string_view text) override;
    bool TakesText() const override { return takesText; }
    bool takesText = true;
    uint64_t bytes = 0;
    uint32_t checksum = 0;
    bool engineFailed = false;  // the group decoder engine said it failed (or is missing)
};

// The end of the line for the intake: every node is checked and read whole,
// then dropped.
class SinkWriter : public OutputWriter {
public:
    explicit SinkWriter(JobContext& context) : OutputWriter(context, WriterMode::kSplit) {}
    void AddPacket(MuxNodePtr node) override;
    void Close() override;

    uint64_t videoNodes = 0;
    uint64_t audioNodes = 0;
    uint32_t checksum = 0;

protected:
    int BeginOutput() override { return 1; }
    void PumpQueues(PumpMode how) override;
};

// Checks a node's bookkeeping and that every payload byte may be read
// (under ASan by its shadow, else by reading them).
uint32_t CheckNode(const MuxNode& node);

// Splits an input into pieces at every occurrence of kChunkMark (the mark
// itself belongs to neither side). At most `maxPieces`; the last one takes
// the rest.
constexpr std::string_view kChunkMark = "TyCk";
std::vector<std::span<const uint8_t>> SplitPieces(std::span<const uint8_t> data, size_t maxPieces);

// One chunk-sized buffer per thread, kept across inputs (a fresh 128 KiB
// per input costs more than parsing it). Only one may be in use at a time.
class ChunkBuffer {
public:
    // The piece, zero-filled to a full chunk; clears only what the piece
    // before left behind.
    void Fill(std::span<const uint8_t> piece);
    // Room for one read of a whole chunk, contents unspecified.
    uint8_t* Raw();
    uint8_t* data();
};

// The pieces as a file hands out chunks, one per chunk: with `pad` each
// piece comes zero-filled to a full chunk, otherwise as it is (a piece that
// is empty ends the input). Every chunk stays valid where it lies while the
// source lives, so the analysis holds them without copies: a padded piece
// has a chunk of its own, from buffers kept across inputs on the thread
// (one source at a time per thread).
class PieceSource : public ChunkSource {
public:
    PieceSource(std::vector<std::span<const uint8_t>> pieces, bool pad);
    bool KeepsChunks() const override { return true; }

protected:
    SourceChunk Read() override;

private:
    std::vector<std::span<const uint8_t>> pieces_;
    bool pad_;
    size_t next_ = 0;
    int64_t offset_ = 0;
};

// A scratch file, rewritten for every input; the directory goes when the
// process ends. `name` may lead through directories of its own.
class ScratchFile {
public:
    explicit ScratchFile(const std::string& name);
    ~ScratchFile();
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    // Replaces the file's contents (in place, as below); false when the
    // file cannot be written.
    bool Write(std::span<const uint8_t> data);
    // Replaces the contents with `length` bytes: each piece at its offset,
    // zeros everywhere else. The file is rewritten in place (only what the
    // input before wrote is cleared): truncating it would free its pages
    // and a reader that maps the file would fault every one in again.
    struct Piece {
        uint64_t offset;
        std::span<const uint8_t> data;
    };
    bool Write(const std::vector<Piece>& pieces, uint64_t length);
    // The file is gone until the next Write.
    void Remove();
    const std::string& path() const { return path_; }

private:
    std::string path_;
    int fd_ = -1;  // open from the first Write on
    // Ranges that may hold non-zero bytes, as {offset, length}.
    std::vector<std::pair<uint64_t, uint64_t>> written_;
    bool unknown_ = true;  // contents not known: the next write truncates
};

// `name` in the process's scratch directory.
std::string ScratchPath(const std::string& name);

// Little-endian field of the option bytes at the front of an input; 0 past the end.
uint32_t OptionBytes(std::span<const uint8_t> data, size_t offset, size_t width);

}  // namespace velmora::fuzz
