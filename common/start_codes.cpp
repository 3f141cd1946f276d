#include "common/start_codes.h"

#include <bit>
#include <cstring>

namespace velmora {

#if defined(__SANITIZE_ADDRESS__)
#define VELMORA_SCAN_BY_WORD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMORA_SCAN_BY_WORD 1
#endif
#endif

namespace {

// Under the address sanitizer each memchr call also checks the range it
// read, which costs more than the search where 01 bytes are common. So the
// 01 byte of a code is looked for eight bytes at a time by hand; every load
// is still checked.
template <typename Match>
ptrdiff_t ScanByWord(const uint8_t* buf, size_t len, size_t limit, Match match) {
    static_assert(std::endian::native == std::endian::little);
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    if (buf == nullptr || len < 4) return -1;
    size_t end = len - 3;
    if (limit < end) end = limit;
    const size_t stop = end + 2;  // one past the 01 byte of the last p
    for (size_t q = 2; q < stop;) {
        if (q + 8 <= stop) {
            uint64_t w;
            std::memcpy(&w, buf + q, 8);
            const uint64_t x = w ^ kOnes;  // a zero byte where w has 01
            const uint64_t m = (x - kOnes) & ~x & (kOnes << 7);
            if (m == 0) {
                q += 8;
                continue;
            }
            q += static_cast<size_t>(std::countr_zero(m)) / 8;  // the first 01 byte
        } else if (buf[q] != 1) {
            ++q;
            continue;
        }
        if (buf[q - 1] == 0 && buf[q - 2] == 0 && match(buf[q + 1])) return static_cast<ptrdiff_t>(q - 2);
        ++q;
    }
    return -1;
}

// Finds 00 00 01 by looking for the rare 01 byte with memchr and checking
// the two bytes before it, instead of comparing four bytes at every offset.
// Positions p satisfy p < len - 3 and p < limit, so p + 3 is always inside.
template <typename Match>
ptrdiff_t ScanByMemchr(const uint8_t* buf, size_t len, size_t limit, Match match) {
    if (buf == nullptr || len < 4) return -1;
    size_t end = len - 3;
    if (limit < end) end = limit;
    if (end == 0) return -1;
    const uint8_t* q = buf + 2;          // the 01 byte of a code at p = 0
    const uint8_t* qEnd = buf + end + 2; // one past the 01 byte of the last p
    while (q < qEnd) {
        q = static_cast<const uint8_t*>(std::memchr(q, 0x01, static_cast<size_t>(qEnd - q)));
        if (q == nullptr) return -1;
        if (q[-1] == 0 && q[-2] == 0 && match(q[1])) return (q - 2) - buf;
        ++q;
    }
    return -1;
}

template <typename Match>
ptrdiff_t ScanStartCodes(const uint8_t* buf, size_t len, size_t limit, Match match) {
#if defined(VELMORA_SCAN_BY_WORD)
    return ScanByWord(buf, len, limit, match);
#else
    return ScanByMemchr(buf, len, limit, match);
#endif
}

}  // namespace

ptrdiff_t FindStartCode2By(ScanMethod how, const uint8_t* buf, size_t len, uint8_t codeA, uint8_t codeB,
                           size_t limit) {
    auto match = [codeA, codeB](uint8_t c) { return c == codeA || c == codeB; };
    return how == ScanMethod::kWord ? ScanByWord(buf, len, limit, match) : ScanByMemchr(buf, len, limit, match);
}

ptrdiff_t FindStartCode(const uint8_t* buf, size_t len, uint8_t code, size_t limit) {
    return ScanStartCodes(buf, len, limit, [code](uint8_t c) { return c == code; });
}

ptrdiff_t FindStartCode2(const uint8_t* buf, size_t len, uint8_t codeA, uint8_t codeB, size_t limit) {
    return ScanStartCodes(buf, len, limit, [codeA, codeB](uint8_t c) { return c == codeA || c == codeB; });
}

ptrdiff_t FindStartPrefix(const uint8_t* buf, size_t len, size_t limit) {
    return ScanStartCodes(buf, len, limit, [](uint8_t) { return true; });
}

ptrdiff_t FindAudioPes(const uint8_t* buf, size_t len) {
    // An audio packet start further in is not the start of this record's packet.
    return FindStartCode2(buf, len, kCodeAudio, kCodePrivate1, 5);
}

ptrdiff_t FindVideoPes(const uint8_t* buf, size_t len) { return FindStartCode(buf, len, kCodeVideo); }

ptrdiff_t FindPicture(const uint8_t* buf, size_t len) { return FindStartCode(buf, len, kCodePicture); }

ptrdiff_t FindPictureOrSequence(const uint8_t* buf, size_t len) {
    return FindStartCode2(buf, len, kCodePicture, kCodeSequence);
}

}  // namespace velmora
