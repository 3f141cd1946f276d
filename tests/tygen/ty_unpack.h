// A small reader of tygen's packing for the tests, written from the record
// layout of each family, independent of tygen's writer code.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tygen/manifest.h"

namespace velmora::tygen::test {

struct Unpacked {
    std::vector<uint8_t> video, audio;   // elementary streams in packing order
    std::vector<uint32_t> videoPts, audioPts;
    std::vector<uint64_t> pictureChunks, audioChunks;  // chunk of each picture's / frame's first record
    std::vector<std::vector<uint8_t>> pictureLeads;    // first 8 bytes of each picture's first data (after any PES header)
    std::vector<uint32_t> chunkSeq;      // sequence value of every media chunk, in order
    uint64_t headerOnlyRecords = 0, ancillaryRecords = 0, unknownRecords = 0;
    uint64_t recordsWithoutByteCount = 0;  // video/audio records with byteCount 0 in media chunks
    std::string error;                   // first layout problem met
};

Unpacked Unpack(const std::vector<uint8_t>& ty, const Manifest& m);

uint32_t PesPts(const uint8_t* p);   // 5-byte PTS field at p

// A file tygen wrote, read with tygen's own reader; a failed read fails the test.
std::vector<uint8_t> ReadAll(const std::filesystem::path& p);

}  // namespace velmora::tygen::test
