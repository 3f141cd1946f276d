#include "common/map_guard.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>

namespace velmora {

namespace {

struct Range {
    std::atomic<int> used{0};
    std::atomic<uintptr_t> begin{0};
    std::atomic<uintptr_t> end{0};
    std::atomic<int> struck{0};
};

// A few windows per file being read, a few files at once.
constexpr int kRanges = 64;
Range gRanges[kRanges];
uintptr_t gPageSize = 4096;
struct sigaction gPrevious {};
bool gInstalled = false;
std::once_flag gInstallOnce;

void OnBusError(int sig, siginfo_t* info, void* context) {
    const auto at = reinterpret_cast<uintptr_t>(info->si_addr);
    for (Range& r : gRanges) {
        const uintptr_t b = r.begin.load(std::memory_order_acquire);
        if (b == 0 || at < b || at >= r.end.load(std::memory_order_acquire)) continue;
        // A private page of zeros over the lost one; the access is then
        // repeated and succeeds. mmap is a plain system call here.
        void* page = reinterpret_cast<void*>(at & ~(gPageSize - 1));
        if (::mmap(page, gPageSize, PROT_READ, MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) != MAP_FAILED) {
            r.struck.store(1, std::memory_order_release);
            return;
        }
        break;
    }
    // Not a watched page: what would have happened without the guard.
    if ((gPrevious.sa_flags & SA_SIGINFO) != 0 && gPrevious.sa_sigaction != nullptr) {
        gPrevious.sa_sigaction(sig, info, context);
        return;
    }
    if (gPrevious.sa_handler != SIG_DFL && gPrevious.sa_handler != SIG_IGN && gPrevious.sa_handler != nullptr) {
        gPrevious.sa_handler(sig);
        return;
    }
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    // A signal sent by another process ends this one now; a fault ends it
    // when the access is repeated.
    ::raise(sig);
}

void Install() {
    const long page = ::sysconf(_SC_PAGESIZE);
    if (page > 0) gPageSize = static_cast<uintptr_t>(page);
    struct sigaction sa {};
    sa.sa_sigaction = OnBusError;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_SIGINFO;
    gInstalled = ::sigaction(SIGBUS, &sa, &gPrevious) == 0;
}

}  // namespace

bool MapGuard::Watch(const void* begin, size_t length) {
    Release();
    std::call_once(gInstallOnce, Install);
    if (!gInstalled || begin == nullptr || length == 0) return false;
    for (int i = 0; i < kRanges; ++i) {
        int expected = 0;
        if (!gRanges[i].used.compare_exchange_strong(expected, 1)) continue;
        Range& r = gRanges[i];
        r.struck.store(0);
        r.end.store(reinterpret_cast<uintptr_t>(begin) + length, std::memory_order_release);
        r.begin.store(reinterpret_cast<uintptr_t>(begin), std::memory_order_release);
        slot_ = i;
        return true;
    }
    return false;
}

void MapGuard::Release() {
    if (slot_ < 0) return;
    Range& r = gRanges[slot_];
    r.begin.store(0, std::memory_order_release);
    r.end.store(0, std::memory_order_release);
    r.used.store(0, std::memory_order_release);
    slot_ = -1;
}

bool MapGuard::struck() const {
    return slot_ >= 0 && gRanges[slot_].struck.load(std::memory_order_acquire) != 0;
}

}  // namespace velmora
