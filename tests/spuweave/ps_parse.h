// A small, independent reader of the menu program stream for the tests:
// it decodes packs and PES packets from the bytes, without using the
// writers under test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmora::test {

struct ParsedPes {
    uint8_t streamId = 0;
    size_t offset = 0;         // within the pack
    uint16_t length = 0;       // PES_packet_length
    uint8_t flags = 0;         // byte after the length
    uint8_t ptsDtsFlags = 0;   // 0, 2 or 3
    bool extension = false;
    uint8_t headerDataLength = 0;
    int64_t pts = -1, dts = -1;
    int pstdScale = -1, pstdSize = -1;
    size_t stuffing = 0;
    std::vector<uint8_t> payload;  // after the header (sub-stream byte included)
};

struct ParsedPack {
    uint64_t scr = 0;  // 27 MHz
    uint32_t muxRate = 0;
    std::vector<ParsedPes> packets;  // padding and private stream 2 included
    std::vector<uint8_t> systemHeader;  // empty when none
};

// Parses a stream of whole 2048-byte packs; `error` describes the first fault.
bool ParseMenuStream(const std::vector<uint8_t>& stream, std::vector<ParsedPack>& packs, std::string& error);

}  // namespace velmora::test
