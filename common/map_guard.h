// A file mapped for reading can lose pages while it is read: another
// program truncates it, or the disk fails when a page is brought back in.
// Touching such a page raises SIGBUS, which would end the whole process.
// Inside a watched range the touched page is replaced by zeros instead and
// the range is marked struck, so the reader reports a read error.
#pragma once

#include <cstddef>

namespace velmora {

class MapGuard {
public:
    MapGuard() = default;
    MapGuard(const MapGuard&) = delete;
    MapGuard& operator=(const MapGuard&) = delete;
    ~MapGuard() { Release(); }

    // Watches [begin, begin + length). False when no watch is free (or the
    // handler could not be installed): the range must not be read through
    // the map then.
    bool Watch(const void* begin, size_t length);
    // Stops watching; call before the range is unmapped.
    void Release();
    // A page of the range was lost and now reads as zeros.
    bool struck() const;

private:
    int slot_ = -1;
};

}  // namespace velmora
