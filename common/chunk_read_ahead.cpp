#include "common/chunk_read_ahead.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "common/mapped_hold.h"
#include "common/payload_pool.h"

namespace velmora {

namespace {

// A read-only map of part of a file. The slot lets go of it when it moves
// on; pictures that point into it may hold it longer.
class FileWindow {
public:
    // Maps `length` bytes from `offset` (see MapFileRange); the first byte,
    // or nullptr when the window must be read instead.
    const uint8_t* Map(int fd, int64_t offset, size_t length, const MappedBudget& budget) {
        Reset();
        const uint8_t* first = nullptr;
        hold_ = MapFileRange(fd, offset, length, budget, &first);
        return hold_ ? first : nullptr;
    }

    bool struck() const { return hold_.struck(); }
    void Reset() { hold_.Reset(); }

private:
    MappedHold hold_;
};

}  // namespace

// The read-ahead ring: `depth` slots of `perSlot` chunks each, read with
// one call (fewer hand-overs between the threads) or mapped as one window.
// The slot the caller reads from counts as filled until the caller has
// taken its last chunk.
class ChunkReadAhead::Worker {
public:
    Worker(FileStream& in, size_t chunkSize, size_t depth, size_t perSlot, Source source, int64_t expected)
        : in_(in), chunkSize_(chunkSize), perSlot_(std::max<size_t>(perSlot, 1)), map_(source == Source::kMap) {
        // An input that the ring holds whole gains next to nothing from a
        // second thread (it would only be read up front): the caller fills
        // one slot at a time itself, in the same reads or maps.
        const size_t slots = std::max<size_t>(depth, 2);
        inline_ = expected >= 0 && static_cast<uint64_t>(expected) <= uint64_t{chunkSize_} * perSlot_ * slots;
        // Built in place: a slot owns its window and is never moved.
        slots_ = std::vector<Slot>(inline_ ? 1 : slots);
        for (Slot& s : slots_) {
            if (!map_) EnsureBuffer(s);
            s.chunks.resize(perSlot_);
        }
        if (inline_) return;
        try {
            thread_ = std::thread([this] { Run(); });
        } catch (const std::system_error&) {
            // No thread: the caller's thread reads each chunk when asked.
            EnsureBuffer(slots_[0]);
        }
    }

    ~Worker() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        space_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

    const Chunk& Next() {
        if (inline_) return NextInline();
        if (!thread_.joinable()) {
            Slot& s = slots_[0];
            Chunk& c = s.chunks[0];
            c.data = s.buffer.get();
            c.offset = in_.Tell();
            c.length = in_.Read(s.buffer.get(), chunkSize_);
            c.after = in_.Tell();
            c.readError = in_.readError();
            c.lastError = in_.lastError();
            return c;
        }
        // A page of what the caller has been reading went missing (the file
        // was cut short under the map, or the disk failed): a read error.
        if (holding_ && slots_[consumer_].window.struck()) return Lost(slots_[consumer_].chunks[taken_]);
        if (holding_ && ++taken_ < slots_[consumer_].count) return slots_[consumer_].chunks[taken_];
        std::unique_lock<std::mutex> lock(mutex_);
        if (holding_) {
            holding_ = false;
            --filled_;
            consumer_ = (consumer_ + 1) % slots_.size();
            // Woken outside the lock, so the reader does not block on it at once.
            lock.unlock();
            space_.notify_one();
            lock.lock();
        }
        ready_.wait(lock, [&] { return filled_ > 0 || finished_; });
        if (filled_ == 0) {
            // Asked again after the end was handed out: the end once more.
            end_ = Chunk{};
            end_.offset = end_.after = in_.Tell();
            return end_;
        }
        holding_ = true;
        taken_ = 0;
        return slots_[consumer_].chunks[0];
    }

private:
    // Next() without the thread: what the thread would have handed out, in
    // the same order, each slot filled when the caller has passed the last.
    const Chunk& NextInline() {
        Slot& s = slots_[0];
        if (holding_ && s.window.struck()) return Lost(s.chunks[taken_]);
        if (holding_ && ++taken_ < s.count) return s.chunks[taken_];
        if (finished_) {
            end_ = Chunk{};
            end_.offset = end_.after = in_.Tell();
            return end_;
        }
        finished_ = !(map_ ? FillMapped(s) : Fill(s));
        holding_ = true;
        taken_ = 0;
        return s.chunks[0];
    }

    struct Slot {
        PayloadPtr buffer;
        FileWindow window;
        std::vector<Chunk> chunks;
        size_t count = 0;
    };

    const Chunk& Lost(const Chunk& at) {
        lost_ = Chunk{};
        lost_.length = -1;
        lost_.offset = at.offset;
        lost_.after = at.after;
        lost_.readError = true;
        lost_.lastError = EIO;
        return lost_;
    }

    // From the thread's buffer pool: a short job after another takes the
    // last one's buffer instead of a fresh one, whose pages all fault in.
    void EnsureBuffer(Slot& s) {
        if (!s.buffer) s.buffer = AllocatePayload(chunkSize_ * perSlot_);
    }

    // Splits `total` bytes at `data`, read or mapped from `start`, into what
    // reading one chunk at a time would have given. `got` is what the read
    // returned. False when nothing was read: the end.
    bool Split(Slot& s, const uint8_t* data, int64_t start, int64_t got, bool errorBefore, int errnoBefore) {
        const int64_t total = got > 0 ? got : 0;
        s.count = 0;
        int64_t at = 0;
        for (;;) {
            Chunk& c = s.chunks[s.count++];
            const int64_t n = std::min<int64_t>(static_cast<int64_t>(chunkSize_), total - at);
            c.data = data + at;
            c.offset = start >= 0 ? start + at : -1;
            c.length = n > 0 || got >= 0 ? n : got;
            at += n;
            const bool last = at >= total || s.count == perSlot_;
            c.after = last ? in_.Tell() : (start >= 0 ? start + at : -1);
            // A failure belongs to the chunk it cut short.
            c.readError = last ? in_.readError() : errorBefore;
            c.lastError = last ? in_.lastError() : errnoBefore;
            // After a short read the next slot reads again, as the caller
            // would (a file still being written may have grown); only a read
            // that finds nothing ends the reading.
            if (last) return total > 0;
        }
    }

    bool Fill(Slot& s) {
        s.window.Reset();
        EnsureBuffer(s);
        const int64_t start = in_.Tell();
        const bool errorBefore = in_.readError();
        const int errnoBefore = in_.lastError();
        const int64_t got = in_.Read(s.buffer.get(), chunkSize_ * perSlot_);
        return Split(s, s.buffer.get(), start, got, errorBefore, errnoBefore);
    }

    // Maps the next slot's worth of what the file holds now; the stream is
    // moved past it, so Tell() and a later read go on from there.
    bool FillMapped(Slot& s) {
        const int64_t start = in_.Tell();
        const int fd = in_.descriptor();
        struct stat st {};
        // A file that became shorter than seen before may shrink under a map
        // (a fault on the missing pages): such a file is read from then on.
        if (start < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < sizeSeen_) {
            map_ = false;
            return Fill(s);
        }
        sizeSeen_ = static_cast<int64_t>(st.st_size);
        const int64_t avail = sizeSeen_ > start ? sizeSeen_ - start : 0;
        const int64_t length = std::min<int64_t>(avail, static_cast<int64_t>(chunkSize_ * perSlot_));
        // Nothing there: the empty read that ends the reading.
        if (length == 0) return Split(s, nullptr, start, 0, in_.readError(), in_.lastError());
        const uint8_t* data = s.window.Map(fd, start, static_cast<size_t>(length), budget_);
        if (data == nullptr) return Fill(s);
        if (::fstat(fd, &st) != 0 || st.st_size < start + length) {
            s.window.Reset();
            map_ = false;
            return Fill(s);
        }
        if (in_.Seek(start + length) != start + length) {
            s.window.Reset();
            map_ = false;
            in_.Seek(start);
            return Fill(s);
        }
        return Split(s, data, start, length, in_.readError(), in_.lastError());
    }

    void Run() {
        size_t producer = 0;
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                space_.wait(lock, [&] { return stop_ || filled_ < slots_.size(); });
                if (stop_) return;
            }
            // Only this thread touches the stream and this slot now.
            Slot& s = slots_[producer];
            const bool more = map_ ? FillMapped(s) : Fill(s);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                ++filled_;
                finished_ = !more;
            }
            ready_.notify_one();
            if (!more) return;
            producer = (producer + 1) % slots_.size();
        }
    }

    FileStream& in_;
    size_t chunkSize_;
    // Bytes of this reader's maps still alive, lent ones included.
    MappedBudget budget_ = std::make_shared<std::atomic<int64_t>>(0);
    size_t perSlot_;
    bool map_;
    bool inline_ = false;
    int64_t sizeSeen_ = 0;
    Chunk lost_, end_;
    std::vector<Slot> slots_;
    std::mutex mutex_;
    std::condition_variable space_, ready_;
    size_t filled_ = 0;
    size_t consumer_ = 0;
    size_t taken_ = 0;
    bool holding_ = false;
    bool stop_ = false;
    bool finished_ = false;  // the reader thread handed over the end and stopped
    std::thread thread_;
};

ChunkReadAhead::ChunkReadAhead(FileStream& in, size_t chunkSize, size_t depth, size_t perSlot, Source source,
                               int64_t expected)
    : worker_(std::make_unique<Worker>(in, chunkSize, depth, perSlot, source, expected)) {}

ChunkReadAhead::~ChunkReadAhead() = default;

const ChunkReadAhead::Chunk& ChunkReadAhead::Next() { return worker_->Next(); }

}  // namespace velmora
