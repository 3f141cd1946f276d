/*
 * Turns encoded video and audio clips into a ty recording, with requested faults built in, and
 * writes a manifest that says where each picture, audio frame and fault ended up. Generate settles
 * the options and then uses a Run, whose Execute walks the pictures in decode order, packs the
 * audio due before each one, and passes records to a ChunkBuilder. When a chunk is full, Flush
 * writes it through TyFile and enters its index in the manifest items waiting for it. The random
 * choices come from one seeded generator, so the order of its calls is part of the result.
 */
#include "tygen/generator.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "tygen/chunk_builder.h"
#include "tygen/tmf_writer.h"

namespace velmora::tygen {

namespace {

struct FaultInfo {
    FaultKind kind;
    const char* name;
};
// Both ParseFault and FaultName read this table, so the names accepted on the command line are
// also those written for chunk faults in the manifest.
constexpr FaultInfo kFaults[] = {
    {FaultKind::kRepeatChunk, "repeat-chunk"},       {FaultKind::kForeignChunk, "foreign-chunk"},
    {FaultKind::kBadChunk, "bad-chunk"},             {FaultKind::kEmptyChunk, "empty-chunk"},
    {FaultKind::kNoByteCount, "no-byte-count"},      {FaultKind::kPtsReset, "pts-reset"},
    {FaultKind::kAudioHole, "audio-hole"},           {FaultKind::kAudioDup, "audio-dup"},
    {FaultKind::kSplitStartCode, "split-start-code"}, {FaultKind::kMidGopStart, "mid-gop-start"},
    {FaultKind::kShortLastChunk, "short-last-chunk"}, {FaultKind::kTmf, "tmf"},
};

// These kinds put an additional chunk between media chunks. They wait for a chunk boundary,
// whereas the others change pictures, audio frames or the container.
bool IsChunkFault(FaultKind k) {
    return k == FaultKind::kRepeatChunk || k == FaultKind::kForeignChunk || k == FaultKind::kBadChunk ||
           k == FaultKind::kEmptyChunk || k == FaultKind::kNoByteCount;
}

// splitmix64: the same numbers on every platform and library.
class Rng {
public:
    // Adding, removing or reordering a draw anywhere changes what a given seed produces from that
    // point on.
    explicit Rng(uint64_t seed) : s_(seed) {}
    uint64_t Next() {
        uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // With n = 0 the result is 0 and no number is drawn, so the sequence does not move.
    uint64_t Below(uint64_t n) { return n ? Next() % n : 0; }
    // Both ends are included: Range(-1000, 4000) picks among 5001 values.
    int64_t Range(int64_t lo, int64_t hi) { return lo + static_cast<int64_t>(Below(static_cast<uint64_t>(hi - lo + 1))); }

private:
    uint64_t s_;
};

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// The ty stream file: chunks in order, a part header chunk wherever a part begins.
class TyFile {
public:
    bool Open(const std::filesystem::path& path, bool overwrite, std::string* error) {
        // O_EXCL makes creation itself fail if the file exists, which also covers a file that
        // appears after Generate has looked for it.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | (overwrite ? O_TRUNC : O_EXCL), 0644);
        if (fd < 0) {
            if (error) *error = "cannot create " + path.string() + ": " + std::strerror(errno);
            return false;
        }
        file_.reset(fdopen(fd, "wb"));
        if (!file_) {
            ::close(fd);
            if (error) *error = "cannot open " + path.string();
            return false;
        }
        buffer_.resize(4 << 20);
        // setvbuf has to come before the first write on the stream.
        std::setvbuf(file_.get(), buffer_.data(), _IOFBF, buffer_.size());
        path_ = path;
        return true;
    }
    // Index the next media or fault chunk will get.
    void SetPartChunks(uint32_t n) { partChunks_ = n; }
    // Tells where Put will place the next chunk, allowing for a part header that goes in front of
    // it. With 4 chunks a part, next_ = 4 gives 5, since the header takes 4. Flush needs this
    // number before it writes.
    uint64_t NextIndex() const { return next_ % partChunks_ == 0 ? next_ + 1 : next_; }
    uint64_t Put(const uint8_t* data, size_t len) {
        if (next_ % partChunks_ == 0) {
            parts_.push_back({next_, 0});
            // The part's size is not known yet, so the header goes out with 0 and Close fills it
            // in.
            MakePartHeaderChunk(0, scratch_);
            Raw(scratch_.data(), scratch_.size());
        }
        uint64_t idx = next_;
        Raw(data, len);
        return idx;
    }
    uint64_t bytes() const { return bytes_; }
    uint64_t chunks() const { return next_; }
    // Fills in the part sizes and closes.
    bool Close(std::vector<ManifestPartHeader>& parts, std::string* error) {
        for (auto& p : parts_) {
            // The count includes the header chunk itself. With parts of 4096, a file of 5000
            // chunks gets the counts 4096 and 904.
            p.count = static_cast<uint32_t>(std::min<uint64_t>(partChunks_, next_ - p.chunk));
            MakePartHeaderChunk(p.count, scratch_);
            // The offset is a plain multiplication, which holds because a short chunk can come
            // only at the very end of the file.
            if (std::fseek(file_.get(), static_cast<long>(p.chunk * kChunkSize), SEEK_SET) != 0) failed_ = true;
            if (std::fwrite(scratch_.data(), 1, 16, file_.get()) != 16) failed_ = true;
        }
        parts = parts_;
        // Buffered data is flushed here because the closer drops the result of fclose, and a full
        // disk would otherwise go unreported.
        if (std::fflush(file_.get()) != 0 || std::ferror(file_.get())) failed_ = true;
        file_.reset();
        if (failed_) {
            if (error) *error = "cannot write " + path_.string();
            return false;
        }
        return true;
    }

private:
    void Raw(const uint8_t* data, size_t len) {
        // A failed write is remembered, not returned; Close reports it, so callers of Put need no
        // check.
        if (std::fwrite(data, 1, len, file_.get()) != len) failed_ = true;
        bytes_ += len;
        ++next_;
    }
    std::unique_ptr<std::FILE, FileCloser> file_;
    std::vector<char> buffer_;
    std::vector<uint8_t> scratch_;
    std::vector<ManifestPartHeader> parts_;
    std::filesystem::path path_;
    uint64_t next_ = 0;
    uint64_t bytes_ = 0;
    uint32_t partChunks_ = kChunksPerPart;
    bool failed_ = false;
};

// A chunk fault goes through two steps: `triggered` when the timeline reaches `at`, and `done`
// when its chunk is written at a later boundary. The other kinds use `done` alone.
struct PendingFault {
    FaultRequest req;
    double at = 0;         // seconds into the recording
    bool triggered = false;
    bool done = false;
};

// Makes a single recording. It keeps references to the options and the manifest, so both must
// outlive it, and its counters carry state from picture to picture and chunk to chunk.
class Run {
public:
    Run(const GenOptions& o, Manifest& m) : o_(o), m_(m), rng_(o.seed) {}
    bool Execute(std::string* error);

private:
    bool Prepare(std::string* error);
    void PackPicture(uint64_t srcIndex, uint32_t pts, bool splitNext);
    void PackAudioFrame(uint32_t src, uint32_t pts, bool duplicate);
    void MaybeAncillary();
    // Adds a record, splitting it over chunks when `splittable`; the rest
    // continues as `contSub` records.
    void AddRecord(uint8_t type, uint8_t sub, std::span<const uint8_t> payload, bool splittable, uint8_t contSub = 2);
    void Flush(bool final);
    void EmitChunkFault(PendingFault& f);
    void TriggerChunkFaults(double t);
    uint32_t NextByteCount(bool video, uint32_t add);

    const GenOptions& o_;
    Manifest& m_;
    Rng rng_;
    VideoStream video_;
    AudioStream audio_;
    uint32_t frameTicks_ = 0, audioTicks_ = 0;
    TyFile file_;
    ChunkBuilder chunk_;
    std::vector<uint8_t> bytes_, scratch_;
    std::vector<std::vector<uint8_t>> history_;  // last media chunks written, newest last
    std::vector<uint64_t> historyIndex_;
    uint32_t seq_ = 0;
    uint32_t videoCount_ = 0, audioCount_ = 0;
    std::vector<PendingFault> faults_;
    std::vector<size_t> picturesHere_, framesHere_, splitsHere_;  // manifest entries starting in the open chunk
    std::vector<uint8_t> carry_;  // tail of the previous picture moved into the next picture's first record
    size_t carryFault_ = 0;       // its manifest fault entry
    bool shortLast_ = false;
    bool tmf_ = false;
    int64_t tmfMembers_ = 3;
    // Packed pictures left until the next record of type 0x09; the first comes with the 40th.
    uint32_t unknownCountdown_ = 40;
};

// Keeps a running 24-bit total for video and another that serves all other record types. A total
// that wraps to 0 becomes 1, because zero bytes in this field are what the no-byte-count fault
// writes.
uint32_t Run::NextByteCount(bool video, uint32_t add) {
    uint32_t& c = video ? videoCount_ : audioCount_;
    c = (c + add) & 0xFFFFFF;
    if (c == 0) c = 1;
    return c;
}

// Places the payload whole if it fits, otherwise fills the open chunk and goes on in the next.
// With 600 bytes free, a splittable payload of 1000 becomes 600 bytes under `sub` and 400 under
// `contSub`; with 200 free, it moves whole to the next chunk, as pieces below 256 are not made. A
// payload that may not be split must fit in an empty chunk, or the loop would not end.
void Run::AddRecord(uint8_t type, uint8_t sub, std::span<const uint8_t> payload, bool splittable, uint8_t contSub) {
    constexpr uint32_t kMinPiece = 256;
    for (;;) {
        uint32_t free = chunk_.Free();
        if (payload.size() <= free) {
            chunk_.Add(MakeRecordHeader(static_cast<uint32_t>(payload.size()), sub, type, NextByteCount(type == kRecVideo, static_cast<uint32_t>(payload.size()))), payload);
            return;
        }
        if (splittable && free >= kMinPiece) {
            chunk_.Add(MakeRecordHeader(free, sub, type, NextByteCount(type == kRecVideo, free)), payload.first(free));
            payload = payload.subspan(free);
            sub = contSub;
        }
        Flush(false);
    }
}

// Runs once for each packed picture and adds filler records a reader has to skip. About one call
// in three adds a record of type 1 to 5, half of these with no payload.
void Run::MaybeAncillary() {
    if (rng_.Below(3) == 0) {
        uint8_t type = static_cast<uint8_t>(1 + rng_.Below(5));
        if (rng_.Below(2) == 0) {
            if (chunk_.Free() == 0) Flush(false);
            chunk_.Add(MakeHeaderOnlyRecord(type, static_cast<uint8_t>(rng_.Next()), static_cast<uint8_t>(rng_.Next())), {});
        } else {
            uint8_t data[24];
            // Gives 2 to 24 bytes, matching the size of `data`; the block below gives 8 to 40 for
            // its array of 40.
            uint32_t n = static_cast<uint32_t>(2 + rng_.Below(23));
            for (uint32_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(rng_.Next());
            AddRecord(type, static_cast<uint8_t>(rng_.Below(16)), {data, n}, false);
        }
    }
    if (--unknownCountdown_ == 0) {
        unknownCountdown_ = static_cast<uint32_t>(30 + rng_.Below(40));
        uint8_t data[40];
        uint32_t n = static_cast<uint32_t>(8 + rng_.Below(33));
        for (uint32_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(rng_.Next());
        AddRecord(0x09, static_cast<uint8_t>(rng_.Below(16)), {data, n}, false);
    }
}

// Lists the picture in the manifest, then writes it as a start followed by data records. The size
// listed is that of the source picture, even if its last bytes are moved to the next one.
void Run::PackPicture(uint64_t srcIndex, uint32_t pts, bool splitNext) {
    const VideoPicture& p = video_.pictures[srcIndex];
    std::span<const uint8_t> all = video_.Bytes(p);
    ManifestPicture mp;
    mp.index = static_cast<uint32_t>(m_.pictures.size());
    mp.type = p.type;
    mp.temporalRef = p.temporalRef;
    mp.pts = pts;
    mp.size = static_cast<uint32_t>(p.size);
    mp.sequenceHeader = p.sequenceHeader;
    mp.closedGop = p.closedGop;
    mp.source = static_cast<uint32_t>(srcIndex);
    mp.fields = p.Fields();
    mp.topFieldFirst = p.topFieldFirst;
    m_.pictures.push_back(mp);

    // The tail that goes to the next picture's first record (split start code fault).
    std::vector<uint8_t> nextCarry;
    if (splitNext) {
        // The length of the tail cycles through 1, 2 and 3 bytes with the number of such faults
        // already listed.
        size_t k = 1 + m_.FaultsOf("split-start-code").size() % 3;
        nextCarry.assign(all.end() - static_cast<long>(k), all.end());
        all = all.first(all.size() - k);
    }
    std::span<const uint8_t> headers = all.first(p.headerBytes);
    std::span<const uint8_t> body = all.subspan(p.headerBytes);
    uint8_t pictureSub = p.type == 'I' ? 8 : (p.type == 'P' ? 10 : 11);
    uint8_t pes[16];
    PutVideoPes16(pes, pts);

    // Where the picture starts is known once its first record is placed.
    auto firstRecord = [&](uint8_t sub, std::span<const uint8_t> payload, bool splittable) {
        // a record that cannot start in this chunk starts in the next one
        if (chunk_.Free() < (splittable ? std::min<size_t>(payload.size(), 256) : payload.size())) Flush(false);
        // Has to come after the flush above: Flush gives its own chunk index to the pictures
        // listed here and empties the list. The 256 in that test equals AddRecord's smallest
        // piece, so AddRecord will not flush again before it places the start.
        picturesHere_.push_back(m_.pictures.size() - 1);
        if (!carry_.empty()) splitsHere_.push_back(carryFault_);
        AddRecord(kRecVideo, sub, payload, splittable);
    };
    // The result points into scratch_ and is overwritten by the next call, so it must be used at
    // once. AddRecord copies the bytes into the chunk. Without a carried tail this simply joins
    // the parts.
    auto withCarry = [&](std::initializer_list<std::span<const uint8_t>> parts) {
        scratch_.assign(carry_.begin(), carry_.end());
        for (auto part : parts) scratch_.insert(scratch_.end(), part.begin(), part.end());
        return std::span<const uint8_t>(scratch_);
    };
    // Picture data after its first record, in records of varying size.
    auto dataRecords = [&](std::span<const uint8_t> rest) {
        while (!rest.empty()) {
            // Record sizes vary from 1024 to 16384 bytes, the last one taking what is left.
            size_t n = std::min<size_t>(rest.size(), 1024 + rng_.Below(15361));
            AddRecord(kRecVideo, 2, rest.first(n), true);
            rest = rest.subspan(n);
        }
    };
    // The start record takes 512 to 8192 bytes of the picture, or all of a smaller one.
    size_t first = std::min<size_t>(body.size(), 512 + rng_.Below(7681));

    if (m_.family == "series2") {
        // The picture's start record holds its PES header, then the picture
        // from its leading headers on (a group's first, subtype 7, its
        // sequence and GOP headers and the start of the picture).
        uint8_t sub = p.sequenceHeader ? 7 : (p.type == 'B' ? 11 : 10);
        firstRecord(sub, withCarry({{pes, 16}, headers, body.first(first)}), true);
    } else {
        if (p.sequenceHeader) {
            firstRecord(7, withCarry({headers}), false);
            AddRecord(kRecVideo, 6, {pes, 16}, false);
            AddRecord(kRecVideo, pictureSub, body.first(first), true);
        } else {
            // PES header record and the picture start stay together
            if (chunk_.Free() < 16 + 16 + 256) Flush(false);
            // The 288 bytes asked for above are the 16 of the PES header, 16 for the second
            // record's table entry and 256 for the smallest piece of the picture. Neither record
            // below can then cause a flush, so the index noted here is right for both.
            picturesHere_.push_back(m_.pictures.size() - 1);
            AddRecord(kRecVideo, 6, {pes, 16}, false);
            if (!carry_.empty()) splitsHere_.push_back(carryFault_);
            AddRecord(kRecVideo, pictureSub, withCarry({body.first(first)}), true);
        }
    }
    dataRecords(body.subspan(first));
    // The old tail has been written by now and is replaced by this picture's own, which is empty
    // in the usual case.
    carry_ = std::move(nextCarry);
    if (!carry_.empty()) {
        ManifestFault f;
        f.kind = "split-start-code";
        // This is the index the next picture will get. The entry's chunk is filled in when the
        // chunk holding that picture's start is written.
        f.picture = static_cast<int64_t>(m_.pictures.size());
        f.count = static_cast<int64_t>(carry_.size());
        carryFault_ = m_.faults.size();
        m_.faults.push_back(f);
    }
    MaybeAncillary();
}

// A Standalone gets the PES header and the frame in separate records; the other families get both
// in one. Either way, the room is checked before the frame is noted in framesHere_, so the chunk
// index Flush enters is the one the frame is really in.
void Run::PackAudioFrame(uint32_t src, uint32_t pts, bool duplicate) {
    std::span<const uint8_t> frame = audio_.Bytes(audio_.frames[src]);
    uint32_t n = static_cast<uint32_t>(frame.size());
    ManifestAudioFrame a;
    a.index = static_cast<uint32_t>(m_.audioFrames.size());
    a.pts = pts;
    a.size = n;
    a.coding = m_.audio;
    a.source = src;
    a.duplicate = duplicate;
    m_.audioFrames.push_back(a);

    uint8_t pes[16];
    if (m_.family == "standalone") {
        // PES header record and data records stay in one chunk
        if (chunk_.Free() < 16 + 16 + 16 + n) Flush(false);
        // The test above allows for the most this branch can add: 16 bytes of PES header, the
        // frame, and two more table entries if the frame is cut in two. A frame of 864 bytes needs
        // 912 free.
        framesHere_.push_back(a.index);
        PutMpegAudioPes16(pes, pts, n);
        AddRecord(kRecAudio, 3, {pes, 16}, false);
        if (n > 64 && rng_.Below(4) == 0) {
            // The cut falls between 32 and n - 33, which leaves at least 32 bytes on each side.
            uint32_t cut = static_cast<uint32_t>(32 + rng_.Below(n - 64));
            AddRecord(kRecAudio, 2, frame.first(cut), false);
            AddRecord(kRecAudio, 2, frame.subspan(cut), false);
        } else {
            AddRecord(kRecAudio, 2, frame, false);
        }
        return;
    }
    uint32_t h;
    // The three header lengths, 14, 11 and 16, are the same as those Prepare enters as
    // audioHeaderLen.
    if (m_.audio == "ac3") h = PutAc3Pes14(pes, pts, n);
    else if (m_.family == "dtivo") h = PutMpegAudioPesShort(pes, pts, n);
    else h = PutMpegAudioPes16(pes, pts, n);
    bytes_.assign(pes, pes + h);
    bytes_.insert(bytes_.end(), frame.begin(), frame.end());
    if (chunk_.Free() < bytes_.size()) Flush(false);
    framesHere_.push_back(a.index);
    AddRecord(kRecAudio, m_.audio == "ac3" ? 9 : 3, bytes_, false);
}

// Writes one additional chunk, mostly an altered copy of a recent media chunk. If too few chunks
// have been written to copy from, it returns with `done` still false, and the fault is tried again
// at the next flush.
void Run::EmitChunkFault(PendingFault& f) {
    ManifestFault mf;
    mf.kind = FaultName(f.req.kind);
    std::vector<uint8_t> c;
    const std::vector<uint8_t>* last = history_.empty() ? nullptr : &history_.back();
    switch (f.req.kind) {
        case FaultKind::kRepeatChunk:
            if (!last) return;
            c = *last;
            mf.sourceChunk = static_cast<int64_t>(historyIndex_.back());
            break;
        case FaultKind::kForeignChunk: {
            if (history_.size() < 2) return;
            // Counts back from the newest chunk, starting at 2, so the copy is not of the chunk
            // just written; that would be a repeat. With 16 chunks kept the range is 2 to 13, and
            // with 2 kept it can only be the older one.
            size_t back = static_cast<size_t>(2 + rng_.Below(std::min<size_t>(history_.size() - 1, 12)));
            c = history_[history_.size() - back];
            mf.sourceChunk = static_cast<int64_t>(historyIndex_[history_.size() - back]);
            break;
        }
        case FaultKind::kBadChunk:
            if (!last) return;
            c = *last;
            // This is the high byte of the record count. At 5 or more the count is at least 1280,
            // above the 1279 a reader accepts.
            c[1] = static_cast<uint8_t>(5 + rng_.Below(200));
            mf.sourceChunk = static_cast<int64_t>(historyIndex_.back());
            break;
        case FaultKind::kEmptyChunk:
            c.assign(kChunkSize, 0);
            break;
        case FaultKind::kNoByteCount: {
            if (!last) return;
            c = *last;
            uint32_t n = c[0] | uint32_t(c[1]) << 8;
            // Clears bytes 5 to 7 of each table entry, where MakeRecordHeader put the byte count.
            // The rest of the copy is unchanged.
            for (uint32_t i = 0; i < n; ++i) std::memset(c.data() + 4 + 16 * i + 5, 0, 3);
            mf.sourceChunk = static_cast<int64_t>(historyIndex_.back());
            break;
        }
        default:
            return;
    }
    f.done = true;
    c.resize(kChunkSize, 0);
    // Goes straight to the file and not into history_, so a later fault does not copy an inserted
    // chunk.
    mf.chunk = static_cast<int64_t>(file_.Put(c.data(), c.size()));
    m_.faults.push_back(mf);
}

// Closes the open chunk, writes it and settles the manifest entries that start in it. The final
// call also writes the chunk faults still waiting, even when the open chunk is empty.
void Run::Flush(bool final) {
    if (final) {
        // Faults still waiting go before the last chunk, so a short last chunk stays last.
        for (auto& f : faults_)
            if (IsChunkFault(f.req.kind) && !f.done) EmitChunkFault(f);
    }
    if (chunk_.Empty()) return;
    seq_ += static_cast<uint32_t>(1 + rng_.Below(300));
    if ((seq_ & 0xFF) == 0) ++seq_;  // byte 12 of the record stamps stays non-zero
    std::vector<uint8_t> c;
    uint32_t used = chunk_.Finish(seq_, c);
    // Must be read after any waiting faults are written and just before Put, since each chunk
    // written moves the index.
    uint64_t idx = file_.NextIndex();
    for (size_t i : picturesHere_) m_.pictures[i].chunk = idx;
    for (size_t i : framesHere_) m_.audioFrames[i].chunk = idx;
    for (size_t i : splitsHere_) m_.faults[i].chunk = static_cast<int64_t>(idx);
    picturesHere_.clear();
    framesHere_.clear();
    splitsHere_.clear();
    size_t len = c.size();
    if (final && shortLast_) {
        // Drops the zero padding, so the file ends right after the last payload.
        len = used;
        ManifestFault f;
        f.kind = "short-last-chunk";
        f.chunk = static_cast<int64_t>(idx);
        f.amount = used;
        m_.faults.push_back(f);
    }
    uint64_t written = file_.Put(c.data(), len);
    (void)written;
    chunk_.Clear();
    history_.push_back(std::move(c));
    historyIndex_.push_back(idx);
    // Keeps the 16 newest chunks, about 2 MiB. The two lists are trimmed together because they
    // share positions.
    if (history_.size() > 16) {
        history_.erase(history_.begin());
        historyIndex_.erase(historyIndex_.begin());
    }
    // Faults follow the chunk just written, so a repeated chunk stands directly behind its source.
    if (!final)
        for (auto& f : faults_)
            if (IsChunkFault(f.req.kind) && f.triggered && !f.done) EmitChunkFault(f);
}

// Only marks the fault as due; the chunk itself has to wait until the open one is written.
void Run::TriggerChunkFaults(double t) {
    for (auto& f : faults_)
        if (IsChunkFault(f.req.kind) && !f.triggered && t >= f.at) f.triggered = true;
}

bool Run::Prepare(std::string* error) {
    bool ac3 = o_.audio == AudioCoding::kAc3;
    VideoParams vp;
    vp.rate = o_.rate;
    vp.seconds = o_.clipSeconds;
    vp.pulldown = o_.pulldown;
    AudioParams ap;
    ap.coding = o_.audio;
    ap.sampleRate = o_.sampleRate;
    ap.bitRate = o_.bitRate;
    ap.crc = o_.crc;
    ap.seconds = o_.clipSeconds;
    vp.program = ap.program = o_.segments;
    ap.rate = o_.rate;
    if (!LoadVideo(vp, o_.cacheDir, video_, error)) return false;
    if (!LoadAudio(ap, o_.cacheDir, audio_, error)) return false;
    frameTicks_ = FrameTicks(o_.rate);
    audioTicks_ = AudioFrameTicks(o_.audio, o_.sampleRate);

    // Discards whatever the caller left in the manifest, so this must come before the first field
    // is set.
    m_ = Manifest{};
    m_.family = FamilyName(o_.family);
    m_.audio = ac3 ? "ac3" : "mp2";
    m_.rate = o_.rate == VideoRate::k25 ? "25" : "29.97";
    m_.pulldown = o_.pulldown;
    m_.frameTicks = frameTicks_;
    m_.width = video_.width;
    m_.height = video_.height;
    m_.sampleRate = o_.sampleRate;
    m_.bitRate = o_.bitRate;
    m_.crc = o_.crc;
    m_.audioFrameTicks = audioTicks_;
    m_.audioHeaderLen = ac3 ? 14 : (o_.family == Family::kDTivo ? 11 : 16);
    m_.seed = o_.seed;
    m_.videoSource = video_.path.string();
    m_.audioSource = audio_.path.string();
    // Time stamps start two to three hours in, so a reset by an hour falls back without wrapping.
    m_.videoPtsBase = static_cast<uint32_t>(7200u * 90000u + rng_.Below(3600u * 90000u));
    m_.avOffset = static_cast<int32_t>(rng_.Range(-1000, 4000));
    // Added as signed 64-bit numbers, because the offset can be negative.
    m_.audioPtsBase = static_cast<uint32_t>(static_cast<int64_t>(m_.videoPtsBase) + m_.avOffset);
    seq_ = static_cast<uint32_t>(1000 + rng_.Below(4000));
    uint32_t first = 0;
    for (const ProgramSegment& g : o_.segments) {
        ManifestSegment ms;
        ms.kind = SegmentKindName(g.kind);
        ms.firstPicture = first;
        ms.pictures = g.pictures;
        // Counting whole frames is right here: programmes cannot be combined with pulldown, so
        // each picture lasts one frame.
        ms.pts = m_.videoPtsBase + first * frameTicks_;
        if (g.kind == SegmentKind::kSpot) {
            ms.pattern = SpotPattern(g.variant);
            ms.tone = SpotTone(g.variant);
        }
        m_.segments.push_back(ms);
        first += g.pictures;
    }

    // Counts the faults that have a place on the timeline, including those that were given a time.
    size_t n = 0;
    for (const auto& r : o_.faults)
        if (r.kind != FaultKind::kMidGopStart && r.kind != FaultKind::kShortLastChunk && r.kind != FaultKind::kTmf) ++n;
    size_t i = 0;
    for (const auto& r : o_.faults) {
        if (r.kind == FaultKind::kShortLastChunk) { shortLast_ = true; continue; }
        if (r.kind == FaultKind::kTmf) {
            tmf_ = true;
            if (r.count > 0) tmfMembers_ = r.count;
            continue;
        }
        PendingFault f;
        f.req = r;
        // Faults without a time are spread evenly: two in a recording of 60 seconds fall at 20 and
        // 40. The division by n + 1 keeps them off both ends.
        f.at = r.at >= 0 ? r.at : o_.seconds * static_cast<double>(++i) / static_cast<double>(n + 1);
        if (r.kind == FaultKind::kMidGopStart) f.at = 0;
        faults_.push_back(f);
    }
    return true;
}

// Drives the whole recording: loads the media, works out the display times, packs pictures and
// audio in step, then finishes the file and, if asked, wraps it in a container.
bool Run::Execute(std::string* error) {
    if (!Prepare(error)) return false;
    std::filesystem::path tyPath = o_.out;
    // The stream first goes to a working file beside the output, since the container is made from
    // the finished stream. A working file left over from before is replaced.
    if (tmf_) tyPath = o_.out.string() + ".ty.part";
    if (!file_.Open(tyPath, o_.overwrite || tmf_, error)) return false;
    file_.SetPartChunks(o_.partChunks);

    const auto& pics = video_.pictures;
    // Time follows the fields shown: two a picture, three for one that
    // repeats its first field (3:2 pulldown), half a frame period each.
    // Each picture's fields before it in its group's display order, and
    // each group's fields, index by the group's first picture.
    std::vector<uint64_t> fieldsBefore(pics.size(), 0), groupFields(pics.size(), 0);
    for (size_t g = 0; g < pics.size();) {
        size_t end = g + 1;
        while (end < pics.size() && !pics[end].sequenceHeader) ++end;
        // For three pictures of two fields each with temporal references 2, 0 and 1 in decode
        // order, fieldsBefore becomes 4, 0 and 2, and the group holds 6 fields.
        for (size_t a = g; a < end; ++a) {
            groupFields[g] += pics[a].Fields();
            for (size_t b = g; b < end; ++b)
                if (pics[b].temporalRef < pics[a].temporalRef) fieldsBefore[a] += pics[b].Fields();
        }
        g = end;
    }
    // Converts a total, not single pictures, so the half tick lost to rounding does not add up. At
    // 3003 ticks a frame, 3 fields are 4504 ticks and 6 fields are 9009.
    auto fieldTicks = [&](uint64_t fields) { return static_cast<int64_t>(fields * frameTicks_ / 2); };
    uint64_t midGopSkip = 0;
    int64_t resetAmount = 0;   // ticks subtracted from here on
    PendingFault* split = nullptr;
    uint32_t splitLeft = 0;
    for (auto& f : faults_) {
        if (f.req.kind == FaultKind::kMidGopStart) {
            uint64_t gop = 1;
            while (gop < pics.size() && !pics[gop].sequenceHeader) ++gop;
            // Leaves out 4 pictures unless told otherwise, but keeps at least the last picture of
            // the first group, so the recording does begin inside a group.
            midGopSkip = std::clamp<uint64_t>(f.req.count > 0 ? static_cast<uint64_t>(f.req.count) : 4, 1, gop - 1);
            ManifestFault mf;
            mf.kind = "mid-gop-start";
            mf.count = static_cast<int64_t>(midGopSkip);
            m_.faults.push_back(mf);
            f.done = true;
        }
    }

    uint64_t decodeIndex = 0;  // pictures of the timeline so far, packed or not
    uint64_t decodeFields = 0; // and the fields they show
    uint64_t gopBase = 0;      // display index of the first picture of the current group
    uint64_t gopFieldBase = 0; // fields shown before the current group
    uint64_t gopStart = 0;     // source index of the current group's first picture
    uint64_t inGop = 0;
    uint64_t audioIndex = 0;   // audio timeline position
    uint64_t audioSrc = 0;
    const double target = o_.seconds * 90000.0;
    // The audio clock before any reset. It is compared with the equally unreset decode time, so a
    // time stamp reset does not disturb how the two streams are interleaved.
    auto audioRaw = [&](uint64_t j) { return static_cast<int64_t>(m_.audioPtsBase) + static_cast<int64_t>(j) * audioTicks_; };
    // Moves the audio timeline up to `limit`, inclusive. With packIt false the frames are counted
    // but not written, which keeps sound and picture aligned when the first pictures are left out;
    // faults then stay pending.
    auto packAudioUntil = [&](int64_t limit, bool packIt) {
        while (audioRaw(audioIndex) <= limit) {
            double t = static_cast<double>(audioIndex) * audioTicks_ / 90000.0;
            bool dup = false;
            for (auto& f : faults_) {
                if (f.done || t < f.at) continue;
                if (f.req.kind == FaultKind::kAudioHole && packIt) {
                    int64_t count = f.req.count > 0 ? f.req.count : 3;
                    ManifestFault mf;
                    mf.kind = "audio-hole";
                    mf.audioFrame = static_cast<int64_t>(m_.audioFrames.size());
                    mf.count = count;
                    mf.amount = count * audioTicks_;
                    m_.faults.push_back(mf);
                    // Time and source move on together, so the frames are truly missing and the
                    // sound after the gap is still in sync. For Layer II at 48 kHz, 3 frames of
                    // 2160 ticks leave a hole of 6480.
                    audioIndex += static_cast<uint64_t>(count);
                    audioSrc += static_cast<uint64_t>(count);
                    f.done = true;
                } else if (f.req.kind == FaultKind::kAudioDup && packIt) {
                    dup = true;
                    f.done = true;
                }
            }
            // The audio clip loops by its own length, independently of the video.
            uint32_t src = static_cast<uint32_t>(audioSrc % audio_.frames.size());
            uint32_t pts = static_cast<uint32_t>(audioRaw(audioIndex) - resetAmount);
            if (packIt) {
                PackAudioFrame(src, pts, false);
                if (dup) {
                    ManifestFault mf;
                    mf.kind = "audio-dup";
                    // Read before the second call, so this is the index of the copy, not of the
                    // original. The copy has the same time stamp, and the timeline moves on by one
                    // frame only.
                    mf.audioFrame = static_cast<int64_t>(m_.audioFrames.size());
                    m_.faults.push_back(mf);
                    PackAudioFrame(src, pts, true);
                }
            }
            ++audioIndex;
            ++audioSrc;
        }
    };

    // Loops over the clip for as long as needed. The one way out is at the start of a group, so
    // the recording ends with a complete group and can run past the requested length.
    for (uint64_t s = 0;; s = (s + 1) % pics.size()) {
        const VideoPicture& p = pics[s];
        if (p.sequenceHeader && decodeIndex > 0) {
            gopBase += inGop;
            gopFieldBase += groupFields[gopStart];
            inGop = 0;
            // Both limits must be met. bytes() counts chunks already written, so what is still in
            // the open chunk does not count.
            if (static_cast<double>(fieldTicks(gopFieldBase)) >= target && file_.bytes() >= o_.minBytes) break;
        }
        if (p.sequenceHeader) gopStart = s;
        ++inGop;
        double t = static_cast<double>(fieldTicks(decodeFields)) / 90000.0;
        int64_t decodeTime = static_cast<int64_t>(m_.videoPtsBase) + fieldTicks(decodeFields);
        decodeFields += p.Fields();
        // Pictures left out still advance the clocks. decodeIndex does not go back when the clip
        // repeats, so they are missing from the first pass alone.
        bool packed = decodeIndex >= midGopSkip;
        if (packed && p.sequenceHeader)
            for (auto& f : faults_)
                if (f.req.kind == FaultKind::kPtsReset && !f.done && t >= f.at) {
                    int64_t seconds = f.req.count > 0 ? f.req.count : 3600;
                    // Resets happen at a group start, so the pictures of a group share one offset,
                    // and several resets add up. This comes before the audio is packed, so the
                    // frames due ahead of this picture already carry the new time.
                    resetAmount += seconds * 90000;
                    ManifestFault mf;
                    mf.kind = "pts-reset";
                    mf.picture = static_cast<int64_t>(m_.pictures.size());
                    mf.audioFrame = static_cast<int64_t>(m_.audioFrames.size());
                    mf.amount = seconds * 90000;
                    m_.faults.push_back(mf);
                    f.done = true;
                }
        packAudioUntil(decodeTime, packed);
        if (!packed) {
            ++decodeIndex;
            continue;
        }
        TriggerChunkFaults(t);
        // Split start codes: the next few pictures (one in two) from the fault's time on.
        for (auto& f : faults_)
            if (f.req.kind == FaultKind::kSplitStartCode && !f.done && t >= f.at) {
                // The pointer stays good because faults_ does not grow after Prepare. `done` here
                // means that the fault has begun; splitLeft counts the pictures still to come.
                split = &f;
                splitLeft = static_cast<uint32_t>(f.req.count > 0 ? f.req.count : 3);
                f.done = true;
            }
        // Only pictures with an odd index give up a tail, so one that takes in a tail does not
        // lose its own.
        bool splitNext = split && splitLeft > 0 && decodeIndex % 2 == 1;
        if (splitNext) --splitLeft;
        // Stamped in display order, from the fields shown before this group and before the picture
        // within it, whereas decodeTime above follows decode order.
        uint32_t pts = static_cast<uint32_t>(static_cast<int64_t>(m_.videoPtsBase) +
                                             fieldTicks(gopFieldBase + fieldsBefore[s]) - resetAmount);
        PackPicture(s, pts, splitNext);
        ++decodeIndex;
    }
    // Audio to the end of the video.
    packAudioUntil(static_cast<int64_t>(m_.videoPtsBase) + fieldTicks(gopFieldBase) - 1, true);
    if (!carry_.empty()) {
        // no picture followed to take the carried bytes: the fault did not happen
        m_.faults.erase(m_.faults.begin() + static_cast<long>(carryFault_));
        carry_.clear();
    }
    Flush(true);
    // Read after the last flush, which may add several chunks.
    m_.chunkCount = file_.chunks();
    m_.tyBytes = file_.bytes();
    if (!file_.Close(m_.partHeaders, error)) return false;
    m_.container = tmf_ ? "tmf" : "ty";
    if (tmf_) {
        ManifestFault mf;
        mf.kind = "tmf";
        mf.count = tmfMembers_;
        m_.faults.push_back(mf);
        std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<showing>\n <program>\n  <title>tygen " + m_.family +
                          " recording</title>\n  <seed>" + std::to_string(o_.seed) + "</seed>\n </program>\n</showing>\n";
        bool ok = WriteTmf(tyPath, o_.out, xml, static_cast<uint32_t>(tmfMembers_), o_.overwrite, m_.tmfMembers, error);
        std::error_code ec;
        // The working file goes whether or not the container was written, and a failure to remove
        // it is ignored.
        std::filesystem::remove(tyPath, ec);
        if (!ok) return false;
    }
    return true;
}

}  // namespace

// These names do more than label the manifest: Run compares them to choose the record layout, so a
// changed spelling here changes the packing.
const char* FamilyName(Family f) {
    switch (f) {
        case Family::kStandalone: return "standalone";
        case Family::kDTivo: return "dtivo";
        case Family::kSeries2: return "series2";
        default: break;
    }
    return "?";
}

// Compares with the FamilyName spellings exactly, case included. `out` keeps its value when
// nothing matches.
bool ParseFamily(std::string_view text, Family& out) {
    for (Family f : {Family::kStandalone, Family::kDTivo, Family::kSeries2})
        if (text == FamilyName(f)) {
            out = f;
            return true;
        }
    return false;
}

const char* FaultName(FaultKind k) {
    for (const auto& f : kFaults)
        if (f.kind == k) return f.name;
    return "?";
}

bool ParseFault(std::string_view text, FaultRequest& out, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = "bad fault \"" + std::string(text) + "\": " + why;
        return false;
    };
    out = FaultRequest{};
    std::string_view name = text;
    std::string_view at, count;
    bool hasAt = false, hasCount = false;
    if (auto c = name.find(':'); c != std::string_view::npos) {
        count = name.substr(c + 1);
        name = name.substr(0, c);
        hasCount = true;
    }
    if (auto a = name.find('@'); a != std::string_view::npos) {
        at = name.substr(a + 1);
        name = name.substr(0, a);
        hasAt = true;
    }
    bool found = false;
    for (const auto& f : kFaults)
        if (name == f.name) {
            out.kind = f.kind;
            found = true;
        }
    if (!found) return fail("unknown kind");
    if (hasAt) {
        // strtod needs a terminated string, which a string_view does not promise.
        std::string s(at);
        char* end = nullptr;
        double v = std::strtod(s.c_str(), &end);
        if (end == s.c_str() || *end != '\0' || !(v >= 0) || v > 1e7) return fail("the position must be seconds >= 0");
        out.at = v;
    }
    if (hasCount) {
        std::string s(count);
        char* end = nullptr;
        long long v = std::strtoll(s.c_str(), &end, 10);
        if (end == s.c_str() || *end != '\0' || v < 1 || v > 100000) return fail("the count must be 1 to 100000");
        out.count = v;
    }
    return true;
}

// Without the variable, the folder lies two levels above the program file, so /b/bin/tygen uses
// /b/tygen-cache. If the link cannot be read, the system's temporary folder is used.
std::filesystem::path DefaultCacheDir() {
    if (const char* env = std::getenv("TYGEN_CACHE"); env && *env) return env;
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::filesystem::temp_directory_path() / "tygen-cache";
    return exe.parent_path().parent_path() / "tygen-cache";
}

// Fills in the values left open and then checks how the options fit together. Defaults come first
// because the checks below test the final numbers.
bool ResolveOptions(GenOptions& o, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    bool ac3 = o.audio == AudioCoding::kAc3;
    if (o.family == Family::kStandalone && ac3) return fail("Standalone recordings carry MPEG Layer II audio only");
    // 0 means not given: a Standalone gets 32000, the others 48000.
    if (o.sampleRate == 0) o.sampleRate = (o.family == Family::kStandalone || ac3) ? (ac3 ? 48000 : 32000) : 48000;
    if (o.bitRate == 0) o.bitRate = ac3 ? 384 : 192;
    if (ac3) {
        if (o.sampleRate != 48000) return fail("AC-3 is made at 48000 Hz only");
        if (o.crc) return fail("--crc applies to Layer II only");
    } else {
        if (o.sampleRate != 48000 && o.sampleRate != 32000) return fail("Layer II sample rate must be 48000 or 32000");
        if (o.bitRate != 192 && o.bitRate != 160) return fail("Layer II bit rate must be 192 or 160");
    }
    if (o.family == Family::kStandalone && o.sampleRate != 32000) return fail("Standalone recordings carry Layer II at 32000 Hz");
    if (o.pulldown && o.rate != VideoRate::k2997) return fail("--pulldown carries film in 29.97 Hz recordings only");
    if (o.pulldown && !o.program.empty()) return fail("--pulldown is made from the test clip, not a programme");
    if (!(o.seconds > 0) || o.seconds > 1e6) return fail("--seconds must be above 0");
    if (o.clipSeconds < 2 || o.clipSeconds > 600) return fail("the media clip must be 2 to 600 seconds");
    if (o.out.empty()) return fail("no output file given");
    // A part of one chunk would have room for nothing but its own header.
    if (o.partChunks < 2) return fail("a part needs at least 2 chunks");
    if (!o.program.empty()) {
        // The programme is the media, looped never: the recording is as long as it.
        if (!ParseProgram(o.program, o.rate, o.rate == VideoRate::k25 ? 12 : 15, o.segments, error)) return false;
        // Half a tick short of its last picture's end, so no group is added.
        o.seconds = (ProgramPictures(o.segments) * static_cast<double>(FrameTicks(o.rate)) - 0.5) / 90000.0;
    }
    if (o.cacheDir.empty()) o.cacheDir = DefaultCacheDir();
    bool tmf = false;
    for (const auto& f : o.faults) tmf |= f.kind == FaultKind::kTmf;
    if (tmf) {
        std::string name = o.out.filename().string();
        // Only the last three letters are compared, with case ignored, so "show.tmf" and
        // "SHOW.TMF" both pass.
        std::string tail = name.size() >= 3 ? name.substr(name.size() - 3) : name;
        for (auto& c : tail) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (tail != "TMF") return fail("a .tmf container needs an output name ending in .tmf");
    }
    return true;
}

// Works on a copy, so the caller's options stay as given. Both output names are checked before
// anything is written, and the manifest comes last, so a failed run does not write one.
bool Generate(const GenOptions& opts, Manifest& manifest, std::string* error) {
    GenOptions o = opts;
    if (!ResolveOptions(o, error)) return false;
    std::filesystem::path json = o.out.string() + ".json";
    if (!o.overwrite) {
        for (const auto& p : {o.out, json})
            if (std::filesystem::exists(p)) {
                if (error) *error = p.string() + " exists; not overwriting it";
                return false;
            }
    }
    Run run(o, manifest);
    if (!run.Execute(error)) return false;
    return WriteManifest(json, manifest, error);
}

}  // namespace velmora::tygen
