/*
 * Checks the start-code searches, which return the offset of a 00 00 01 prefix followed by a
 * wanted code byte, or -1. Two tests feed seeded random buffers to the searches and to Naive, and
 * compare the answers. The others use fixed buffers, mostly built by At, to pin down buffer ends,
 * the limit argument and which of two codes wins.
 */
#include "common/start_codes.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace velmora {
namespace {

using Bytes = std::vector<uint8_t>;

// Plain four-byte compare at every position: the reference the fast scan must match.
ptrdiff_t Naive(const Bytes& b, uint8_t a, uint8_t c, size_t limit) {
    // The test adds to p instead of subtracting from b.size(), so a buffer shorter than four bytes
    // cannot wrap the unsigned size. The limit bounds where a code may begin, not where it ends.
    for (size_t p = 0; p + 3 < b.size() && p < limit; ++p)
        if (b[p] == 0 && b[p + 1] == 0 && b[p + 2] == 1 && (b[p + 3] == a || b[p + 3] == c))
            return static_cast<ptrdiff_t>(p);
    return -1;
}

// Builds a buffer with exactly one start code, as the 0xAA filler cannot be part of a prefix. The
// caller must keep pos + 4 within len: At(20, 16, 0xE0) fills bytes 16 to 19.
Bytes At(size_t len, size_t pos, uint8_t code) {
    Bytes b(len, 0xAA);
    b[pos] = 0;
    b[pos + 1] = 0;
    b[pos + 2] = 1;
    b[pos + 3] = code;
    return b;
}

TEST(StartCodes, MatchesPlainSearchOnDenseData) {
    std::mt19937 rng(12345);
    // Four of the ten entries are zero, so whole and nearly whole prefixes turn up often even in
    // short buffers.
    const uint8_t alphabet[] = {0x00, 0x00, 0x00, 0x01, 0xB3, 0xE0, 0xC0, 0xBD, 0x00, 0x47};
    for (int round = 0; round < 2000; ++round) {
        // Lengths run from 0 to 39, which takes in empty buffers and those too short for a code.
        Bytes b(rng() % 40);
        for (auto& x : b) x = alphabet[rng() % sizeof alphabet];
        size_t limit = (round % 3 == 0) ? kNoLimit : rng() % 40;
        EXPECT_EQ(FindStartCode(b.data(), b.size(), 0xE0, limit), Naive(b, 0xE0, 0xE0, limit));
        EXPECT_EQ(FindStartCode2(b.data(), b.size(), 0x00, 0xB3, limit), Naive(b, 0x00, 0xB3, limit));
        EXPECT_EQ(FindPictureOrSequence(b.data(), b.size()), Naive(b, 0x00, 0xB3, kNoLimit));
        // The audio search has a built-in limit of 5, so it reports offsets 0 to 4 only.
        EXPECT_EQ(FindAudioPes(b.data(), b.size()), Naive(b, 0xC0, 0xBD, 5));
    }
}

// Each build takes one of the two searches; both must give the plain search's
// answer, across the word boundaries of the eight-byte one.
TEST(StartCodes, BothSearchMethodsMatchPlainSearch) {
    std::mt19937 rng(777);
    const uint8_t alphabet[] = {0x00, 0x00, 0x00, 0x01, 0x01, 0xB3, 0xE0, 0xAA};
    for (int round = 0; round < 3000; ++round) {
        Bytes b(rng() % 80);
        for (auto& x : b) x = alphabet[rng() % sizeof alphabet];
        size_t limit = (round % 3 == 0) ? kNoLimit : rng() % 80;
        for (ScanMethod how : {ScanMethod::kMemchr, ScanMethod::kWord}) {
            EXPECT_EQ(FindStartCode2By(how, b.data(), b.size(), 0x00, 0xB3, limit), Naive(b, 0x00, 0xB3, limit))
                << "round " << round << (how == ScanMethod::kWord ? " word" : " memchr");
            EXPECT_EQ(FindStartCode2By(how, b.data(), b.size(), 0xE0, 0xE0, limit), Naive(b, 0xE0, 0xE0, limit))
                << "round " << round;
        }
    }
    // A null pointer must give -1 even with a length of 9.
    for (ScanMethod how : {ScanMethod::kMemchr, ScanMethod::kWord}) EXPECT_EQ(FindStartCode2By(how, nullptr, 9, 0, 0), -1);
}

TEST(StartCodes, BoundsAndShortBuffers) {
    for (size_t len = 0; len < 4; ++len) {
        Bytes b(len, 0);
        // Three bytes hold the complete prefix 00 00 01, yet even FindStartPrefix must answer -1,
        // because the code byte is missing.
        if (len == 3) b[2] = 1;
        EXPECT_EQ(FindPicture(b.data(), b.size()), -1) << len;
        EXPECT_EQ(FindVideoPes(b.data(), b.size()), -1) << len;
        EXPECT_EQ(FindAudioPes(b.data(), b.size()), -1) << len;
        EXPECT_EQ(FindPictureOrSequence(b.data(), b.size()), -1) << len;
        EXPECT_EQ(FindStartPrefix(b.data(), b.size()), -1) << len;
    }
    EXPECT_EQ(FindPicture(nullptr, 100), -1);
    // A code filling the last four bytes is found; one byte short is not.
    Bytes end = At(20, 16, 0xE0);
    EXPECT_EQ(FindVideoPes(end.data(), end.size()), 16);
    EXPECT_EQ(FindVideoPes(end.data(), end.size() - 1), -1);
    // The limit is exclusive: 16 shuts out a code at offset 16, and 17 admits it.
    EXPECT_EQ(FindStartCode(end.data(), end.size(), 0xE0, 16), -1);
    EXPECT_EQ(FindStartCode(end.data(), end.size(), 0xE0, 17), 16);
}

TEST(StartCodes, AudioPesOnlyNearTheStart) {
    struct Case {
        size_t pos;
        uint8_t code;
        ptrdiff_t expect;
    };
    for (Case c : {Case{0, 0xC0, 0}, Case{4, 0xBD, 4}, Case{5, 0xC0, -1}, Case{5, 0xBD, -1}, Case{2, 0xE0, -1}}) {
        Bytes b = At(32, c.pos, c.code);
        EXPECT_EQ(FindAudioPes(b.data(), b.size()), c.expect) << c.pos;
    }
    Bytes tiny = At(6, 2, 0xC0);  // p must also stay below length - 3
    EXPECT_EQ(FindAudioPes(tiny.data(), tiny.size()), 2);
    EXPECT_EQ(FindAudioPes(tiny.data(), 5), -1);
}

TEST(StartCodes, PictureOrSequenceTakesTheFirst) {
    Bytes seq = At(64, 30, 0xB3), pic = At(64, 10, 0x00);
    // Puts the sequence code behind the picture code in one buffer: picture at 10, sequence at 30.
    // A search from offset 11 then meets the sequence code at 30 - 11 = 19.
    for (size_t i = 30; i < 34; ++i) pic[i] = seq[i];
    EXPECT_EQ(FindPictureOrSequence(pic.data(), pic.size()), 10);
    EXPECT_EQ(FindStartCode(pic.data(), pic.size(), 0xB3), 30);
    EXPECT_EQ(FindPictureOrSequence(pic.data() + 11, pic.size() - 11), 19);
}

}  // namespace
}  // namespace velmora
