#include "common/mapped_hold.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <vector>

#include "common/map_guard.h"

namespace velmora {

class MappedRegion {
public:
    MappedRegion(void* addr, size_t length, MappedBudget budget)
        : addr_(addr), length_(length), budget_(std::move(budget)) {
        if (budget_) budget_->fetch_add(static_cast<int64_t>(length_));
    }
    ~MappedRegion();
    MappedRegion(const MappedRegion&) = delete;
    MappedRegion& operator=(const MappedRegion&) = delete;

    bool Watch() { return guard_.Watch(addr_, length_); }
    bool Covers(const uint8_t* p, size_t n) const {
        const auto* b = static_cast<const uint8_t*>(addr_);
        return p >= b && n <= length_ && static_cast<size_t>(p - b) <= length_ - n;
    }
    bool struck() const { return guard_.struck(); }
    bool WithinBudget() const { return !budget_ || budget_->load(std::memory_order_relaxed) <= kMaxMappedPerReader; }
    const uint8_t* begin() const { return static_cast<const uint8_t*>(addr_); }

private:
    void* addr_;
    size_t length_;
    MappedBudget budget_;
    MapGuard guard_;
};

namespace {

// The live maps, for HoldMapped: a parser sees only the bytes of its chunk,
// not the reader that mapped them.
struct Entry {
    const MappedRegion* region;
    std::weak_ptr<const MappedRegion> weak;
};
std::mutex gRegionsMutex;
std::vector<Entry> gRegions;

}  // namespace

MappedRegion::~MappedRegion() {
    {
        std::lock_guard<std::mutex> lock(gRegionsMutex);
        std::erase_if(gRegions, [this](const Entry& e) { return e.region == this; });
    }
    guard_.Release();
    ::munmap(addr_, length_);
    if (budget_) budget_->fetch_sub(static_cast<int64_t>(length_));
}

bool MappedHold::Covers(const uint8_t* p, size_t n) const { return region_ && region_->Covers(p, n); }

bool MappedHold::struck() const { return region_ && region_->struck(); }

namespace {

// Whether the kernel populates a map on request, saying when a page cannot
// be read (Linux 5.14 on); cleared at its first refusal.
std::atomic<bool> gPopulateRead{true};

// Every page of the map is in the page cache (after MAP_POPULATE, which does
// not say whether all came in).
bool AllResident(void* at, size_t length, size_t pageSize) {
    std::vector<unsigned char> resident((length + pageSize - 1) / pageSize);
    return ::mincore(at, length, resident.data()) == 0 &&
           std::all_of(resident.begin(), resident.end(), [](unsigned char r) { return (r & 1) != 0; });
}

}  // namespace

MappedHold MapFileRange(int fd, int64_t offset, size_t length, const MappedBudget& budget, const uint8_t** first) {
    *first = nullptr;
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    const int64_t page = pageSize > 0 ? pageSize : 4096;
    const int64_t base = offset - offset % page;
    const size_t lead = static_cast<size_t>(offset - base);
    const size_t total = length + lead;
    // Populated on request where the kernel can, which fails only for a page
    // that cannot be read. After MAP_POPULATE a page missing from the cache
    // may as well be one that memory pressure took back at once, and the
    // window is then read into a buffer of its own: 4 MiB on top of the maps
    // still held, kept for the rest of the job.
    const bool ask = gPopulateRead.load(std::memory_order_relaxed);
    void* at = ::mmap(nullptr, total, PROT_READ, MAP_SHARED | (ask ? 0 : MAP_POPULATE), fd, static_cast<off_t>(base));
    if (at == MAP_FAILED) return {};
    auto region = std::make_shared<MappedRegion>(at, total, budget);
    if (ask && ::madvise(at, total, MADV_POPULATE_READ) != 0) {
        // A page that cannot be read: the window is read instead, which says why.
        if (errno != EINVAL) return {};
        gPopulateRead.store(false, std::memory_order_relaxed);
        region.reset();
        return MapFileRange(fd, offset, length, budget, first);
    }
    if ((!ask && !AllResident(at, total, static_cast<size_t>(page))) || !region->Watch()) return {};
    {
        std::lock_guard<std::mutex> lock(gRegionsMutex);
        gRegions.push_back({region.get(), region});
    }
    *first = region->begin() + lead;
    return MappedHold(std::move(region));
}

MappedHold HoldMapped(const uint8_t* p, size_t n) {
    std::lock_guard<std::mutex> lock(gRegionsMutex);
    for (const Entry& e : gRegions) {
        if (!e.region->Covers(p, n)) continue;
        // Gone already (its destructor waits for the lock to unlist it).
        std::shared_ptr<const MappedRegion> r = e.weak.lock();
        if (!r || !r->WithinBudget()) return {};
        return MappedHold(std::move(r));
    }
    return {};
}

}  // namespace velmora
