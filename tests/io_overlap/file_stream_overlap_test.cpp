// FileStream's direct reads, background writes and block hand-over, and the
// chunk read-ahead: the bytes and positions must be exactly those of plain
// one-call-at-a-time reading and writing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/chunk_read_ahead.h"
#include "common/gather_block.h"
#include "common/map_guard.h"
#include "common/mapped_hold.h"
#include "tests/support/scratch_dir.h"

namespace velmora {
namespace {

std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i * 131 + seed) ^ (i >> 11));
    return v;
}

std::vector<uint8_t> Slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// A gathered block of `packs` packs of 2048 bytes: 20 own bytes, then the
// rest spliced from `payload` (kept by the block), as the multiplexer builds them.
GatherBlock GatheredPacks(size_t packs, uint32_t seed, std::vector<uint8_t>& expect) {
    GatherBlock g;
    PayloadPtr payload = AllocatePayload(packs * 2028);
    const std::vector<uint8_t> body = Pattern(packs * 2028, seed);
    std::copy(body.begin(), body.end(), payload.get());
    for (size_t i = 0; i < packs; ++i) {
        const std::vector<uint8_t> head = Pattern(20, seed + static_cast<uint32_t>(i));
        std::copy(head.begin(), head.end(), g.Reserve(20));
        g.Splice(payload.get() + i * 2028, 2028);
        expect.insert(expect.end(), head.begin(), head.end());
        expect.insert(expect.end(), body.begin() + static_cast<ptrdiff_t>(i * 2028),
                      body.begin() + static_cast<ptrdiff_t>((i + 1) * 2028));
    }
    // Own bytes after the last splice.
    const std::vector<uint8_t> tail = Pattern(2048, seed + 7);
    std::copy(tail.begin(), tail.end(), g.Reserve(tail.size()));
    expect.insert(expect.end(), tail.begin(), tail.end());
    g.keep.push_back(std::move(payload));
    return g;
}

// Small writes, writes larger than the buffer, handed-over blocks and
// gathered blocks (more pieces than one system call takes, too), in one
// order, with and without the helper thread (which reserves disk space
// ahead of its writes: none of it may stay past the end of the file).
TEST(FileStreamOverlap, MixedWritesKeepTheirOrder) {
    for (bool background : {false, true}) {
        SCOPED_TRACE(background ? "background" : "direct");
        test::ScratchDir dir;
        const std::string path = dir.File("out.bin");
        FileStream out;
        ASSERT_EQ(out.Open(path, "wx"), 1);
        if (background) out.StartBackgroundWrites();
        std::vector<uint8_t> expect;
        const size_t sizes[] = {7, 3 * FileStream::kBufferSize / 2, 100, FileStream::kBufferSize - 107, 1, 70000};
        uint32_t seed = 1;
        for (size_t n : sizes) {
            std::vector<uint8_t> piece = Pattern(n, seed++);
            ASSERT_EQ(out.Write(piece.data(), piece.size()), static_cast<int64_t>(n));
            expect.insert(expect.end(), piece.begin(), piece.end());
            // A block of whole "packs", only part of the vector in use.
            std::vector<uint8_t> block = Pattern(5 * 2048 + 300, seed++);
            expect.insert(expect.end(), block.begin(), block.begin() + 5 * 2048);
            ASSERT_EQ(out.WriteBlock(block, 5 * 2048), 5 * 2048);
            GatherBlock g = GatheredPacks(n == 1 ? 700 : 3, seed++, expect);
            const int64_t length = static_cast<int64_t>(g.length());
            ASSERT_EQ(out.WriteGather(g), length);
            // It comes back empty, to be filled again.
            EXPECT_TRUE(g.empty());
            EXPECT_TRUE(g.keep.empty());
            EXPECT_EQ(out.Tell(), static_cast<int64_t>(expect.size()));
        }
        EXPECT_EQ(out.bytesWritten(), expect.size());
        EXPECT_EQ(out.Close(), 0);
        EXPECT_EQ(Slurp(path), expect);
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_size, static_cast<off_t>(expect.size()));
        EXPECT_LT(st.st_blocks * 512, st.st_size + (off_t{1} << 20));
    }
}

// A failed background write is not lost: the next calls and Close report it.
TEST(FileStreamOverlap, BackgroundWriteFailureReachesClose) {
    FileStream out;
    if (out.Open("/dev/full", "w") != 1) GTEST_SKIP() << "no /dev/full";
    out.StartBackgroundWrites();
    std::vector<uint8_t> block(4096, 0x55);
    out.WriteBlock(block, block.size());
    block.resize(4096);
    out.WriteBlock(block, block.size());
    EXPECT_NE(out.Flush(), 0);
    EXPECT_EQ(out.WriteBlock(block, block.size()), -1);
    std::vector<uint8_t> unused;
    GatherBlock g = GatheredPacks(2, 3, unused);
    EXPECT_EQ(out.WriteGather(g), -1);
    EXPECT_TRUE(g.empty());
    EXPECT_NE(out.Close(), 0);
    EXPECT_EQ(out.lastError(), ENOSPC);
}

// Reads of every size across the buffer, with seeks inside and outside it.
TEST(FileStreamOverlap, ReadsAndSeeksGiveTheFileBytes) {
    test::ScratchDir dir;
    const std::vector<uint8_t> data = Pattern(3 * FileStream::kBufferSize + 12345, 9);
    const std::string path = dir.File("in.bin");
    {
        std::ofstream f(path, std::ios::binary);
        f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    }
    FileStream in;
    ASSERT_EQ(in.Open(path, "r"), 1);
    size_t pos = 0;
    const size_t steps[] = {4, 131072, 1, FileStream::kBufferSize, 99999, 2 * FileStream::kBufferSize};
    for (size_t want : steps) {
        std::vector<uint8_t> got(want);
        const int64_t n = in.Read(got.data(), want);
        const size_t expectN = std::min(want, data.size() - pos);
        ASSERT_EQ(n, static_cast<int64_t>(expectN));
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + n, data.begin() + static_cast<ptrdiff_t>(pos)));
        pos += expectN;
        EXPECT_EQ(in.Tell(), static_cast<int64_t>(pos));
    }
    const int64_t back[] = {0, 3, static_cast<int64_t>(FileStream::kBufferSize) + 17, static_cast<int64_t>(data.size())};
    for (int64_t at : back) {
        ASSERT_EQ(in.Seek(at), at);
        uint8_t b[2] = {};
        const int64_t n = in.Read(b, 2);
        ASSERT_EQ(n, at < static_cast<int64_t>(data.size()) ? 2 : 0);
        if (n == 2) {
            EXPECT_EQ(b[0], data[static_cast<size_t>(at)]);
            EXPECT_EQ(b[1], data[static_cast<size_t>(at) + 1]);
        }
    }
    EXPECT_FALSE(in.readError());
}

// The read-ahead hands out exactly what reading one chunk per call gives:
// data, lengths, positions, the short last chunk and the empty end - read
// into buffers or mapped a window at a time (windows that start off a page
// boundary, several per file), from the start, past a first read as the
// driver does after the analysis, or from a seek (also past the end); on its
// thread, or on the caller's when the input is expected to fit one slot
// (as large as the file, or 0: larger than said, as a growing file is).
TEST(FileStreamOverlap, ReadAheadMatchesChunkByChunkReading) {
    constexpr size_t kChunk = 1000;
    const size_t fileSizes[] = {0, 999, kChunk, kChunk * 6, kChunk * 6 + 1, kChunk * 20 + 500};
    enum class Start { kBeginning, kAfterARead, kSeek, kSeekPastEnd };
    const Start starts[] = {Start::kBeginning, Start::kAfterARead, Start::kSeek, Start::kSeekPastEnd};
    const ChunkReadAhead::Source sources[] = {ChunkReadAhead::Source::kRead, ChunkReadAhead::Source::kMap};
    enum class Expect { kUnknown, kFileSize, kNothing };
    const Expect expectations[] = {Expect::kUnknown, Expect::kFileSize, Expect::kNothing};
    for (Expect expect : expectations) {
        for (ChunkReadAhead::Source source : sources) {
            for (Start start : starts) {
                for (size_t size : fileSizes) {
                    SCOPED_TRACE(testing::Message() << "map " << (source == ChunkReadAhead::Source::kMap) << " start "
                                                    << static_cast<int>(start) << " size " << size << " expect "
                                                    << static_cast<int>(expect));
                    const int64_t expected = expect == Expect::kUnknown    ? -1
                                             : expect == Expect::kFileSize ? static_cast<int64_t>(size)
                                                                           : 0;
                    test::ScratchDir dir;
                    const std::vector<uint8_t> data = Pattern(size, static_cast<uint32_t>(size));
                    const std::string path = dir.File("rec.ty");
                    {
                        std::ofstream f(path, std::ios::binary);
                        f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
                    }
                    FileStream plain, ahead;
                    ASSERT_EQ(plain.Open(path, "r"), 1);
                    ASSERT_EQ(ahead.Open(path, "r"), 1);
                    if (start == Start::kAfterARead) {
                        uint8_t skip[10];
                        plain.Read(skip, sizeof skip);
                        ahead.Read(skip, sizeof skip);
                    } else if (start != Start::kBeginning) {
                        const int64_t to = start == Start::kSeek ? kChunk * 3 + 5 : kChunk * 30;
                        ASSERT_EQ(plain.Seek(to), to);
                        ASSERT_EQ(ahead.Seek(to), to);
                    }
                    ChunkReadAhead reader(ahead, kChunk, 2, 3, source, expected);
                    std::vector<uint8_t> want(kChunk);
                    for (int guard = 0; guard < 100; ++guard) {
                        const int64_t offset = plain.Tell();
                        const int64_t n = plain.Read(want.data(), kChunk);
                        const ChunkReadAhead::Chunk& c = reader.Next();
                        ASSERT_EQ(c.offset, offset);
                        ASSERT_EQ(c.length, n);
                        EXPECT_EQ(c.after, plain.Tell());
                        EXPECT_EQ(c.readError, plain.readError());
                        if (n > 0) {
                            EXPECT_TRUE(std::equal(want.begin(), want.begin() + n, c.data));
                        }
                        if (n <= 0) {
                            // Asked again after the end, it hands the end again (it used to wait forever).
                            EXPECT_EQ(reader.Next().length, 0);
                            break;
                        }
                    }
                }
            }
        }
    }
}

// A mapped read-ahead ended early leaves the stream where its windows
// ended, and reading on from there gives the rest of the file.
TEST(FileStreamOverlap, MappedReadAheadLeavesTheStreamPastItsWindows) {
    test::ScratchDir dir;
    const std::string path = dir.File("rest.ty");
    const std::vector<uint8_t> data = Pattern(50000, 9);
    {
        std::ofstream f(path, std::ios::binary);
        f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    }
    FileStream in;
    ASSERT_EQ(in.Open(path, "r"), 1);
    int64_t after = 0;
    {
        ChunkReadAhead reader(in, 1000, 2, 4, ChunkReadAhead::Source::kMap);
        after = reader.Next().after;
    }
    const int64_t at = in.Tell();
    EXPECT_GE(at, after);
    EXPECT_LT(at, 50000);
    EXPECT_EQ(at % 4000, 0);
    std::vector<uint8_t> rest(data.size());
    const int64_t n = in.Read(rest.data(), rest.size());
    ASSERT_EQ(n, 50000 - at);
    EXPECT_TRUE(std::equal(rest.begin(), rest.begin() + n, data.begin() + at));
}

// Leaving early (a chunk limit, a stop) neither hangs nor reads on forever.
TEST(FileStreamOverlap, ReadAheadStopsWhenLeftEarly) {
    test::ScratchDir dir;
    const std::string path = dir.File("long.ty");
    {
        std::ofstream f(path, std::ios::binary);
        std::vector<uint8_t> data = Pattern(1 << 20, 3);
        f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    }
    FileStream in;
    ASSERT_EQ(in.Open(path, "r"), 1);
    {
        ChunkReadAhead reader(in, 4096);
        EXPECT_EQ(reader.Next().length, 4096);
    }
    EXPECT_LT(in.Tell(), 1 << 20);
}

// A recording cut short by another program while it is mapped: the lost
// pages read as zeros and the next chunk is a read error (EIO), instead of
// SIGBUS ending the process; with or without the reading thread.
TEST(FileStreamOverlap, FileCutShortUnderTheMapIsAReadError) {
    for (int64_t expected : {int64_t{-1}, int64_t{40000}}) {
        SCOPED_TRACE(expected);
        test::ScratchDir dir;
        const std::string path = dir.File("shrinks.ty");
        const std::vector<uint8_t> data = Pattern(40000, 5);
        {
            std::ofstream f(path, std::ios::binary);
            f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        }
        FileStream in;
        ASSERT_EQ(in.Open(path, "r"), 1);
        ChunkReadAhead reader(in, 8192, 2, 4, ChunkReadAhead::Source::kMap, expected);
        const ChunkReadAhead::Chunk& first = reader.Next();
        ASSERT_EQ(first.length, 8192);
        EXPECT_EQ(first.data[100], data[100]);
        ASSERT_EQ(::truncate(path.c_str(), 0), 0);
        const volatile uint8_t* bytes = first.data;
        uint32_t sum = 0;
        for (int i = 0; i < 8192; ++i) sum += bytes[i];
        EXPECT_EQ(sum, 0u) << "lost pages read as zeros";
        const ChunkReadAhead::Chunk& next = reader.Next();
        EXPECT_EQ(next.length, -1);
        EXPECT_TRUE(next.readError);
        EXPECT_EQ(next.lastError, EIO);
    }
}

// A chunk of a mapped read-ahead can be held past the read-ahead's own use
// of it (a queued picture pointing into the input): the bytes stay what the
// file holds until the hold goes, also after the reader is gone. A reader
// lends no more than its budget of live maps, and lends again once holds
// are let go; a read chunk (no map) is never held; a held map whose file
// is cut short reads zeros and says it was struck.
TEST(FileStreamOverlap, HeldChunksOutliveTheReadAheadWithinItsBudget) {
    constexpr size_t kChunk = 131072;
    constexpr size_t kPerWindow = 16;  // 2 MiB windows, as a recording is read
    test::ScratchDir dir;
    const std::string path = dir.File("held.ty");
    const std::vector<uint8_t> data = Pattern(static_cast<size_t>(kMaxMappedPerReader) * 2, 11);
    {
        std::ofstream f(path, std::ios::binary);
        f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    }
    struct Held {
        MappedHold hold;
        const uint8_t* at;
        int64_t offset;
    };
    std::vector<Held> held;
    size_t refused = 0;
    {
        FileStream in;
        ASSERT_EQ(in.Open(path, "r"), 1);
        ChunkReadAhead reader(in, kChunk, 3, kPerWindow, ChunkReadAhead::Source::kMap);
        for (;;) {
            const ChunkReadAhead::Chunk& c = reader.Next();
            if (c.length <= 0) break;
            MappedHold h = HoldMapped(c.data, static_cast<size_t>(c.length));
            if (h) {
                EXPECT_TRUE(h.Covers(c.data, static_cast<size_t>(c.length)));
                held.push_back({h, c.data, c.offset});
            } else {
                ++refused;
            }
        }
    }
    // Lending stops within one window of the budget.
    const int64_t heldBytes = static_cast<int64_t>(held.size() * kChunk);
    EXPECT_GT(refused, 0u);
    EXPECT_GE(heldBytes, kMaxMappedPerReader - static_cast<int64_t>(4 * kChunk * kPerWindow));
    EXPECT_LE(heldBytes, kMaxMappedPerReader);
    for (const Held& h : held)
        ASSERT_TRUE(std::equal(h.at, h.at + kChunk, data.begin() + h.offset)) << "offset " << h.offset;

    // Let go, a new reader lends again; a chunk read into a buffer is not held.
    held.clear();
    FileStream again;
    ASSERT_EQ(again.Open(path, "r"), 1);
    ChunkReadAhead mapped(again, kChunk, 3, kPerWindow, ChunkReadAhead::Source::kMap);
    const ChunkReadAhead::Chunk& c = mapped.Next();
    MappedHold h = HoldMapped(c.data, kChunk);
    ASSERT_TRUE(h);
    FileStream readIn;
    ASSERT_EQ(readIn.Open(path, "r"), 1);
    ChunkReadAhead read(readIn, kChunk, 3, kPerWindow, ChunkReadAhead::Source::kRead);
    EXPECT_FALSE(HoldMapped(read.Next().data, kChunk));

    ASSERT_EQ(::truncate(path.c_str(), 0), 0);
    const volatile uint8_t* bytes = c.data;
    uint32_t sum = 0;
    for (size_t i = 0; i < kChunk; ++i) sum += bytes[i];
    EXPECT_EQ(sum, 0u);
    EXPECT_TRUE(h.struck());
}

// Only watched ranges are guarded: a lost page anywhere else still ends
// the process, as it would without the guard.
TEST(FileStreamOverlapDeathTest, UnwatchedLostPageStillEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    test::ScratchDir dir;
    const std::string path = dir.File("plain.bin");
    {
        std::ofstream f(path, std::ios::binary);
        f << std::string(8192, 'x');
    }
    MapGuard other;
    int unrelated = 0;
    ASSERT_TRUE(other.Watch(&unrelated, sizeof unrelated));
    EXPECT_DEATH(
        {
            int fd = ::open(path.c_str(), O_RDONLY);
            void* m = ::mmap(nullptr, 8192, PROT_READ, MAP_SHARED, fd, 0);
            if (m == MAP_FAILED || ::truncate(path.c_str(), 0) != 0) std::_Exit(0);
            std::_Exit(static_cast<const volatile uint8_t*>(m)[4096]);
        },
        "");
}

}  // namespace
}  // namespace velmora
