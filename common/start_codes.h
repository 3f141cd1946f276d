// Start-code searches over bounded buffers (00 00 01 xx). Each returns the
// first matching position or -1; none reads outside [buf, buf + len).
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmora {

constexpr uint8_t kCodePicture = 0x00;
constexpr uint8_t kCodeSequence = 0xB3;
constexpr uint8_t kCodeExtension = 0xB5;
constexpr uint8_t kCodeGop = 0xB8;
constexpr uint8_t kCodePack = 0xBA;
constexpr uint8_t kCodePrivate1 = 0xBD;
constexpr uint8_t kCodePadding = 0xBE;
constexpr uint8_t kCodeAudio = 0xC0;
constexpr uint8_t kCodeVideo = 0xE0;

constexpr size_t kNoLimit = ~size_t{0};

// First p with p < len - 3 and p < limit where 00 00 01 `code` begins; -1 if none.
ptrdiff_t FindStartCode(const uint8_t* buf, size_t len, uint8_t code, size_t limit = kNoLimit);

// The same for whichever of two codes comes first.
ptrdiff_t FindStartCode2(const uint8_t* buf, size_t len, uint8_t codeA, uint8_t codeB,
                         size_t limit = kNoLimit);

// First p where 00 00 01 begins with p < len - 3 and p < limit (any code byte); -1 if none.
ptrdiff_t FindStartPrefix(const uint8_t* buf, size_t len, size_t limit = kNoLimit);

// Audio PES (00 00 01 C0 or BD) starting at p < 5; -1 if none.
ptrdiff_t FindAudioPes(const uint8_t* buf, size_t len);
// Video PES (00 00 01 E0); -1 if none.
ptrdiff_t FindVideoPes(const uint8_t* buf, size_t len);
// Picture start code (00 00 01 00); -1 if none.
ptrdiff_t FindPicture(const uint8_t* buf, size_t len);
// Picture or sequence header start code; -1 if none.
ptrdiff_t FindPictureOrSequence(const uint8_t* buf, size_t len);

// The two searches behind every function above: memchr for the rare 01 byte
// (the default), or eight bytes at a time (address-sanitizer builds, where
// memchr's interceptor costs more than the search). Either may be asked for,
// so the tests of one build hold both to the same answers.
enum class ScanMethod { kMemchr, kWord };
ptrdiff_t FindStartCode2By(ScanMethod how, const uint8_t* buf, size_t len, uint8_t codeA, uint8_t codeB,
                           size_t limit = kNoLimit);

}  // namespace velmora
