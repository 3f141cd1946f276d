/*
 * Collects output as own bytes plus references to outside buffers, then writes both interleaved
 * through writev. Each splice remembers how many own bytes preceded it, and WriteGathered cuts the
 * own bytes into runs at those marks.
 */
#include "common/gather_block.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <sys/uio.h>

namespace velmora {

uint8_t* GatherBlock::Reserve(size_t n) {
    const size_t at = used;
    // Growing at least twofold keeps many small calls cheap. Splice marks are offsets, so they
    // survive the storage moving.
    if (bytes.size() < at + n) bytes.resize(std::max(at + n, bytes.size() * 2));
    used += n;
    return bytes.data() + at;
}

void GatherBlock::Splice(const uint8_t* data, size_t n) {
    if (n == 0) return;
    splices.push_back({used, data, n});
    spliced += n;
}

void GatherBlock::Clear() {
    used = 0;
    splices.clear();
    spliced = 0;
    keep.clear();
    holds.clear();
}

namespace {

// Writes iov[0..count), which may be changed; the errno of the failure, or 0.
int WriteVectors(int fd, iovec* iov, int count) {
    while (count > 0) {
        const ssize_t n = ::writev(fd, iov, count);
        if (n < 0 && errno == EINTR) continue;
        // The vectors passed in are never empty, so a zero result means no progress; EIO ends what
        // could otherwise loop forever.
        if (n <= 0) return n < 0 ? errno : EIO;
        size_t done = static_cast<size_t>(n);
        // Drops the vectors written in full, then trims the next. With lengths 10 and 20 and n =
        // 15, the second is left starting at 5 with 15 to go.
        while (count > 0 && done >= iov->iov_len) {
            done -= iov->iov_len;
            ++iov;
            --count;
        }
        if (count > 0) {
            iov->iov_base = static_cast<uint8_t*>(iov->iov_base) + done;
            iov->iov_len -= done;
        }
    }
    return 0;
}

}  // namespace

int WriteGathered(int fd, const GatherBlock& block) {
#ifdef IOV_MAX
    constexpr int kMaxVectors = IOV_MAX < 1024 ? IOV_MAX : 1024;
#else
    constexpr int kMaxVectors = 16;
#endif
    iovec iov[kMaxVectors];
    int count = 0;
    auto add = [&](const uint8_t* data, size_t n) -> int {
        if (n == 0) return 0;
        if (count == kMaxVectors) {
            if (const int err = WriteVectors(fd, iov, count); err != 0) return err;
            count = 0;
        }
        iov[count++] = iovec{const_cast<uint8_t*>(data), n};
        return 0;
    };
    // With 30 own bytes and one splice at 10, the order is own 0-9, the splice, own 10-29. Splices
    // sharing a mark leave an empty run, which add skips.
    size_t own = 0;
    for (const GatherBlock::Piece& s : block.splices) {
        if (const int err = add(block.bytes.data() + own, s.at - own); err != 0) return err;
        if (const int err = add(s.data, s.length); err != 0) return err;
        own = s.at;
    }
    if (const int err = add(block.bytes.data() + own, block.used - own); err != 0) return err;
    return WriteVectors(fd, iov, count);
}

}  // namespace velmora
