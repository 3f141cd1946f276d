// VOB packing: the navigation pack that opens every group of pictures, and
// the lines of the chapter file written beside a VOB stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "common/ps_writer.h"

namespace velmora {

// Bytes of navigation pack content; a larger pack is filled up with padding.
constexpr size_t kNavPackContent = 2048;

// The system header of a navigation pack: all video 1/232, all audio 0/32,
// MPEG audio 0/32, private stream 2 1/2.
SystemHeader NavSystemHeader(uint32_t muxRate);

// A whole navigation pack of `packSize` bytes (at least 2048) into `out`;
// the bytes written, or 0 when `out` is too small.
size_t BuildNavPack(std::span<uint8_t> out, size_t packSize, uint64_t scr, uint32_t muxRate);

// True for a navigation pack (system header, then the two private stream 2 packets).
bool IsNavPack(const uint8_t* pack, size_t size);

// Rewrites the clock and mux rate of a pack built earlier; the rate bound
// of a navigation pack's system header follows the mux rate.
void RestampPack(uint8_t* pack, size_t size, uint64_t scr, uint32_t muxRate);

// "CHAP: ", "CHP2: " and "STOP: " lines: the tag, the clock time, a line feed.
std::string ChapterFileLine(const char* tag, uint32_t ticks);

}  // namespace velmora
