#include "fuzz/targets/rig.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>

#include "common/ty_chunk.h"
#include "velmora/core/job_context.h"

#if defined(__SANITIZE_ADDRESS__)
#define VELMORA_FUZZ_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMORA_FUZZ_ASAN 1
#endif
#endif
#if defined(VELMORA_FUZZ_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace velmora::fuzz {

void Fail(const char* file, int line, const char* what) {
    std::fprintf(stderr, "FUZZ CHECK FAILED: %s:%d: %s\n", file, line, what);
    std::fflush(stderr);
    std::abort();
}

namespace {

// Reads every byte (so the sanitizer checks the whole range), eight at a
// time: a byte loop costs more under coverage tracing than the parsing.
uint32_t Mix(uint32_t h, const uint8_t* p, size_t n) {
    uint64_t v = h;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        v = (v ^ w) * 0x100000001B3ull;
    }
    uint64_t tail = 0;
    if (i < n) std::memcpy(&tail, p + i, n - i);
    v = (v ^ tail) * 0x100000001B3ull;
    return static_cast<uint32_t>(v ^ (v >> 32));
}

}  // namespace

namespace {

// Searched by hand: the library's search ends in memcmp, which the fuzzer
// watches, so the phrase would become a dictionary word that every target
// then spends mutations on.
bool Contains(std::string_view text, std::string_view word) {
    for (size_t i = 0; i + word.size() <= text.size(); ++i) {
        const void* hit = std::memchr(text.data() + i, word[0], text.size() - word.size() + 1 - i);
        if (hit == nullptr) return false;
        i = static_cast<size_t>(static_cast<const char*>(hit) - text.data());
        size_t k = 1;
        while (k < word.size() && text[i + k] == word[k]) ++k;
        if (k == word.size()) return true;
    }
    return false;
}

}  // namespace

// The text is formatted already; hashing it again would only cost time.
void CountingReport::AppendLog(std::string_view text) {
    bytes += text.size();
    if (!engineFailed && Contains(text, "Framedec ERROR")) engineFailed = true;
}

void CountingReport::SetStatus(std::string_view text) {
    checksum = Mix(checksum, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

uint32_t CheckNode(const MuxNode& node) {
    FUZZ_CHECK(node.type == kNodeVideo || node.type == kNodeAudio);
    FUZZ_CHECK(node.size <= node.alloc);
    FUZZ_CHECK(node.size == 0 || node.data != nullptr);
#if defined(VELMORA_FUZZ_ASAN)
    // The sanitizer's own look at the whole range costs a fraction of
    // reading it; the first bad byte is then read, so the report is the
    // sanitizer's, with where the buffer came from.
    if (node.size == 0) return 0;
    if (const void* bad = __asan_region_is_poisoned(node.data.get(), node.size)) {
        return *static_cast<const volatile uint8_t*>(bad);
    }
    return node.data[0];
#else
    return Mix(2166136261u, node.data.get(), node.size);
#endif
}

void SinkWriter::AddPacket(MuxNodePtr node) {
    FUZZ_CHECK(node != nullptr);
    checksum ^= CheckNode(*node);
    if (node->type == kNodeVideo) {
        ++videoNodes;
        videoQueue.Append(std::move(node));
    } else {
        ++audioNodes;
        audioQueue.Append(std::move(node));
    }
}

void SinkWriter::PumpQueues(PumpMode /*how*/) {
    videoQueue.FreeList();
    audioQueue.FreeList();
}

void SinkWriter::Close() {
    Drain();
    Pump(PumpMode::kRoutine);
}

std::vector<std::span<const uint8_t>> SplitPieces(std::span<const uint8_t> data, size_t maxPieces) {
    std::vector<std::span<const uint8_t>> out;
    const size_t m = kChunkMark.size();
    const uint8_t* base = data.data();
    size_t start = 0;
    size_t i = 0;
    // memchr for the first byte keeps the scan cheap under coverage tracing.
    while (out.size() + 1 < maxPieces && i + m <= data.size()) {
        const void* hit = std::memchr(base + i, kChunkMark[0], data.size() - m + 1 - i);
        if (hit == nullptr) break;
        i = static_cast<size_t>(static_cast<const uint8_t*>(hit) - base);
        if (base[i + 1] == kChunkMark[1] && base[i + 2] == kChunkMark[2] && base[i + 3] == kChunkMark[3]) {
            out.push_back(data.subspan(start, i - start));
            i += m;
            start = i;
        } else {
            ++i;
        }
    }
    out.push_back(data.subspan(start));
    return out;
}

namespace {

struct ChunkStore {
    std::unique_ptr<uint8_t[]> bytes = std::make_unique<uint8_t[]>(kChunkSize);
    size_t dirty = 0;  // bytes from the front that may be non-zero

    // The piece (at most a chunk), zero-filled to a full chunk; clears only
    // what the piece before left behind.
    void Fill(std::span<const uint8_t> piece) {
        const size_t n = std::min(piece.size(), kChunkSize);
        if (n > 0) std::memcpy(bytes.get(), piece.data(), n);
        if (dirty > n) std::memset(bytes.get() + n, 0, dirty - n);
        dirty = n;
    }
};

ChunkStore& Store() {
    thread_local ChunkStore store;
    return store;
}

}  // namespace

void ChunkBuffer::Fill(std::span<const uint8_t> piece) { Store().Fill(piece); }

uint8_t* ChunkBuffer::Raw() {
    Store().dirty = kChunkSize;
    return Store().bytes.get();
}

uint8_t* ChunkBuffer::data() { return Store().bytes.get(); }

namespace {

// A chunk per padded piece, zero beyond what the input before wrote.
ChunkStore& PaddedChunk(size_t i) {
    thread_local std::vector<ChunkStore> chunks;
    while (chunks.size() <= i) chunks.emplace_back();
    return chunks[i];
}

}  // namespace

PieceSource::PieceSource(std::vector<std::span<const uint8_t>> pieces, bool pad)
    : pieces_(std::move(pieces)), pad_(pad) {}

SourceChunk PieceSource::Read() {
    SourceChunk out;
    out.offset = out.after = offset_;
    if (next_ >= pieces_.size()) return out;
    const size_t index = next_++;
    std::span<const uint8_t> p = pieces_[index].first(std::min(pieces_[index].size(), kChunkSize));
    if (pad_) {
        ChunkStore& c = PaddedChunk(index);
        c.Fill(p);
        out.data = c.bytes.get();
        out.length = kChunkSize;
    } else if (!p.empty()) {
        out.data = p.data();
        out.length = p.size();
    }
    offset_ += static_cast<int64_t>(out.length);
    out.after = offset_;
    return out;
}

namespace {

// One scratch directory per process, removed at exit.
struct ScratchDir {
    std::string path;
    ScratchDir() {
        // Memory-backed when there is such a place: every input is a file write.
        const char* base = std::getenv("TMPDIR");
        std::string dir = base != nullptr && *base != '\0' ? base : access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string tmpl = dir + "/velmora-fuzz-XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data()) != nullptr) path = buf.data();
    }
    ~ScratchDir() {
        if (path.empty()) return;
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

const std::string& ScratchDirPath() {
    static ScratchDir dir;
    return dir.path;
}

}  // namespace

std::string ScratchPath(const std::string& name) { return ScratchDirPath() + "/" + name; }

ScratchFile::ScratchFile(const std::string& name) : path_(ScratchPath(name)) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), ec);
}

bool ScratchFile::Write(std::span<const uint8_t> data) { return Write({{0, data}}, data.size()); }

namespace {

bool WriteAt(int fd, const uint8_t* data, uint64_t length, uint64_t offset) {
    uint64_t done = 0;
    while (done < length) {
        ssize_t n = ::pwrite(fd, data + done, length - done, static_cast<off_t>(offset + done));
        if (n <= 0) return false;
        done += static_cast<uint64_t>(n);
    }
    return true;
}

}  // namespace

ScratchFile::~ScratchFile() {
    if (fd_ >= 0) ::close(fd_);
}

void ScratchFile::Remove() {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
    ::unlink(path_.c_str());
    unknown_ = true;
}

bool ScratchFile::Write(const std::vector<Piece>& pieces, uint64_t length) {
    static const uint8_t kZeros[65536] = {};
    // After a failed write nothing is known of the contents: start afresh.
    if (unknown_ && fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (fd_ < 0) {
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_TRUNC, 0600);
        if (fd_ < 0) return false;
        written_.clear();
    }
    const int fd = fd_;
    unknown_ = true;
    bool ok = true;
    // Zeros over what the last input left, up to the new end.
    for (const auto& [at, n] : written_) {
        for (uint64_t done = 0; ok && done < n && at + done < length;) {
            const uint64_t step = std::min({n - done, uint64_t{sizeof kZeros}, length - at - done});
            ok = WriteAt(fd, kZeros, step, at + done);
            done += step;
        }
    }
    written_.clear();
    for (const Piece& p : pieces) {
        written_.emplace_back(p.offset, p.data.size());
        ok = ok && WriteAt(fd, p.data.data(), p.data.size(), p.offset);
    }
    ok = ok && ::ftruncate(fd, static_cast<off_t>(length)) == 0;
    unknown_ = !ok;
    return ok;
}

uint32_t OptionBytes(std::span<const uint8_t> data, size_t offset, size_t width) {
    uint32_t v = 0;
    for (size_t i = 0; i < width; ++i) {
        if (offset + i < data.size()) v |= static_cast<uint32_t>(data[offset + i]) << (8 * i);
    }
    return v;
}

}  // namespace velmora::fuzz
