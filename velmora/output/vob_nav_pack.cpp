/*
 * Builds navigation packs, recognises them by their start codes and rewrites their clock and rate
 * fields in place. Building and restamping share NavSystemHeader, so both give the same stream
 * bounds. Chapter file lines are formatted here too.
 */
#include "velmora/output/vob_nav_pack.h"

#include <array>

#include "common/clock_time.h"

namespace velmora {

namespace {

constexpr std::array<StreamBound, 4> kNavStreams = {{
    {kStreamAllVideo, 1, 232},
    {kStreamAllAudio, 0, 32},
    {kStreamMpegAudio, 0, 32},
    {kStreamPrivate2, 1, 2},
}};

}  // namespace

SystemHeader NavSystemHeader(uint32_t muxRate) {
    SystemHeader h;
    h.rateBound = muxRate;
    h.streams = kNavStreams;
    return h;
}

// With a packSize of 2324, 2048 bytes of content are followed by a padding packet of 276.
size_t BuildNavPack(std::span<uint8_t> out, size_t packSize, uint64_t scr, uint32_t muxRate) {
    if (packSize < kNavPackContent || out.size() < packSize) return 0;
    const size_t n = WriteNavigationPack(out, scr, muxRate, NavSystemHeader(muxRate));
    if (n != kNavPackContent) return 0;
    // A VCD-sized pack: the navigation content stays 2048 bytes, padding fills the rest.
    if (packSize > n && WritePaddingPacket(out.subspan(n), packSize - n) == 0) return 0;
    return packSize;
}

bool IsNavPack(const uint8_t* pack, size_t size) {
    auto code = [&](size_t at, uint8_t id) {
        return pack[at] == 0 && pack[at + 1] == 0 && pack[at + 2] == 1 && pack[at + 3] == id;
    };
    // The size test stands first because the last check reads up to byte 1027.
    return size >= kNavPackContent && code(14, 0xBB) && code(38, kStreamPrivate2) && code(1024, kStreamPrivate2);
}

void RestampPack(uint8_t* pack, size_t size, uint64_t scr, uint32_t muxRate) {
    if (size < kPackHeaderSize) return;
    WritePackHeader(std::span<uint8_t>(pack, kPackHeaderSize), scr, muxRate);
    if (IsNavPack(pack, size)) {
        const SystemHeader h = NavSystemHeader(muxRate);
        // The same four stream entries are written again, so the header keeps its length and the
        // packets behind it stay intact.
        WriteSystemHeader(std::span<uint8_t>(pack + kPackHeaderSize, size - kPackHeaderSize), h);
    }
}

std::string ChapterFileLine(const char* tag, uint32_t ticks) {
    std::string line(tag);
    line += FormatClockTime(ticks);
    line += '\n';
    return line;
}

}  // namespace velmora
