#include "common/payload_pool.h"

#include <bit>
#include <new>

// Idle buffers are poisoned in sanitizer builds, so a use after free is
// still reported although the memory is not given back. The link to the
// next idle buffer stays readable: the leak checker ignores pointers kept
// in poisoned memory and would report every idle buffer behind the first.
#if defined(__SANITIZE_ADDRESS__)
#define VELMORA_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMORA_ASAN 1
#endif
#endif
#if defined(VELMORA_ASAN)
#include <sanitizer/asan_interface.h>
#define VELMORA_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define VELMORA_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define VELMORA_POISON(p, n) ((void)(p), (void)(n))
#define VELMORA_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace velmora {

namespace {

// Classes: 64-byte steps up to 256 bytes, then four per power of two up to
// 4 MiB. Larger buffers (rare: pictures are limited to 1 MiB) are not kept.
constexpr size_t kSmallStep = 64;
constexpr size_t kSmallLimit = 256;
constexpr uint32_t kSmallClasses = kSmallLimit / kSmallStep;  // classes 1..4
constexpr size_t kLargestPooled = size_t{4} << 20;
constexpr uint32_t kClassCount = 64;
constexpr uint32_t kUnpooled = 0;
// Bytes a thread may keep idle: enough for a second or two of a recording
// in flight, small against the queued ten seconds.
constexpr size_t kIdleLimit = size_t{8} << 20;

uint32_t ClassOf(size_t bytes) {
    if (bytes <= kSmallLimit) return static_cast<uint32_t>((bytes + kSmallStep - 1) / kSmallStep) + (bytes == 0 ? 1 : 0);
    if (bytes > kLargestPooled) return kUnpooled;
    // Quarter steps between powers of two: 256 < bytes <= 320 is class 5, ...
    const size_t top = std::bit_width(bytes - 1) - 1;  // 2^top < bytes <= 2^(top+1)
    const size_t quarter = size_t{1} << (top - 2);
    const size_t step = (bytes - (size_t{1} << top) + quarter - 1) / quarter;  // 1..4
    return kSmallClasses + static_cast<uint32_t>((top - 8) * 4 + step);
}

size_t ClassBytes(uint32_t cls) {
    if (cls <= kSmallClasses) return cls * kSmallStep;
    const uint32_t k = cls - kSmallClasses - 1;  // 0-based among the quarter classes
    const size_t top = 8 + k / 4;
    const size_t quarter = size_t{1} << (top - 2);
    return (size_t{1} << top) + quarter * (k % 4 + 1);
}

struct FreeBuffer {
    FreeBuffer* next;
};

struct Pool {
    FreeBuffer* lists[kClassCount] = {};
    size_t idle = 0;
    ~Pool();
};

// Trivially destructible, so it stays readable while the thread's other
// objects are destroyed: buffers freed after the pool are given back
// to the system directly.
thread_local bool tPoolGone = false;
thread_local Pool tPool;

Pool::~Pool() {
    tPoolGone = true;
    for (FreeBuffer*& head : lists) {
        while (head != nullptr) {
            VELMORA_UNPOISON(head, sizeof(FreeBuffer));
            FreeBuffer* next = head->next;
            ::operator delete(static_cast<void*>(head));
            head = next;
        }
    }
    idle = 0;
}

}  // namespace

namespace {

void* Take(uint32_t cls, size_t bytes) {
    if (cls == kUnpooled) return ::operator new(bytes);
    if (!tPoolGone) {
        if (FreeBuffer* f = tPool.lists[cls]) {
            VELMORA_UNPOISON(f, ClassBytes(cls));
            tPool.lists[cls] = f->next;
            tPool.idle -= ClassBytes(cls);
            return f;
        }
    }
    return ::operator new(ClassBytes(cls));
}

void Give(void* p, uint32_t cls) noexcept {
    if (p == nullptr) return;
    if (cls == kUnpooled || tPoolGone || tPool.idle + ClassBytes(cls) > kIdleLimit) {
        ::operator delete(p);
        return;
    }
    auto* f = static_cast<FreeBuffer*>(p);
    f->next = tPool.lists[cls];
    tPool.lists[cls] = f;
    tPool.idle += ClassBytes(cls);
    VELMORA_POISON(reinterpret_cast<uint8_t*>(f) + sizeof(FreeBuffer), ClassBytes(cls) - sizeof(FreeBuffer));
}

}  // namespace

void PayloadDelete::operator()(uint8_t* p) const noexcept { Give(p, sizeClass); }

PayloadPtr AllocatePayload(size_t bytes) {
    const uint32_t cls = ClassOf(bytes);
    return PayloadPtr(static_cast<uint8_t*>(Take(cls, bytes)), PayloadDelete{cls});
}

void* AllocatePooledBlock(size_t bytes) { return Take(ClassOf(bytes), bytes); }

void FreePooledBlock(void* p, size_t bytes) noexcept { Give(p, ClassOf(bytes)); }

size_t PayloadCapacity(size_t bytes) {
    const uint32_t cls = ClassOf(bytes);
    return cls == kUnpooled ? bytes : ClassBytes(cls);
}

size_t PooledPayloadBytes() { return tPoolGone ? 0 : tPool.idle; }

}  // namespace velmora
