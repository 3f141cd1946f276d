// Read-only maps of a file that can outlive the reader's use of them: a
// picture queued for writing can point into the input's map instead of
// holding a copy, and the map stays until the last holder lets go.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace velmora {

class MappedRegion;

// Bytes mapped by one reader, summed over its maps that are still alive
// (its own and those still held): what bounds how much it lends out.
using MappedBudget = std::shared_ptr<std::atomic<int64_t>>;

// Shared ownership of one map (empty: none). Copies are cheap; the map is
// unmapped when the last copy goes, on whichever thread that is.
class MappedHold {
public:
    MappedHold() = default;
    explicit operator bool() const { return region_ != nullptr; }
    // [p, p + n) lies inside the map.
    bool Covers(const uint8_t* p, size_t n) const;
    // A page of the map was lost (truncated file, disk error) and reads as zeros.
    bool struck() const;
    void Reset() { region_.reset(); }
    bool operator==(const MappedHold& other) const { return region_ == other.region_; }

private:
    friend class MappedRegion;
    friend MappedHold HoldMapped(const uint8_t* p, size_t n);
    friend MappedHold MapFileRange(int fd, int64_t offset, size_t length, const MappedBudget& budget,
                                   const uint8_t** first);
    explicit MappedHold(std::shared_ptr<const MappedRegion> region) : region_(std::move(region)) {}
    std::shared_ptr<const MappedRegion> region_;
};

// Maps `length` bytes of `fd` from `offset`, populated and watched (a page
// lost later reads as zeros and marks the map struck instead of ending the
// process); `*first` is the byte at `offset`. Empty when mapping fails, a
// page could not be brought in or no watch is free: such a window must be
// read instead. `budget` counts the bytes while the map lives.
MappedHold MapFileRange(int fd, int64_t offset, size_t length, const MappedBudget& budget, const uint8_t** first);

// Most bytes of maps alive per reader before it stops lending: held pictures
// then get copies, so memory stays bounded whatever holds them.
constexpr int64_t kMaxMappedPerReader = int64_t{16} << 20;

// A hold on the live map that contains [p, p + n), while its reader is
// within its budget; empty otherwise (the bytes must be copied).
MappedHold HoldMapped(const uint8_t* p, size_t n);

}  // namespace velmora
