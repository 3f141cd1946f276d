// An independent reader of the program streams under test: packs, their
// headers and PES packets decoded straight from the bytes, and the
// elementary streams they carry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velmora::muxtest {

using Bytes = std::vector<uint8_t>;

struct Pes {
    uint8_t id = 0;
    size_t offset = 0;        // within the pack
    size_t total = 0;         // bytes of the whole packet
    int64_t pts = -1, dts = -1;
    bool pstd = false;
    int pstdScale = -1, pstdSize = -1;
    size_t stuffing = 0;      // 0xFF bytes at the end of the header
    Bytes payload;            // behind the header (AC-3 sub-stream header included)
};

struct Pack {
    size_t offset = 0;        // in the file
    uint64_t scr = 0;         // 27 MHz
    uint32_t muxRate = 0;
    bool systemHeader = false;
    uint32_t rateBound = 0;
    std::vector<uint8_t> bounds;  // stream ids of the system header entries
    bool nav = false;         // system header + two private stream 2 packets
    size_t padding = 0;       // bytes of padding packets
    std::vector<Pes> pes;     // video and audio packets only
};

struct Stream {
    std::vector<Pack> packs;
    bool endCode = false;
    Bytes video;              // the elementary streams carried
    Bytes audio;
    // PES packets in stream order, with the index of their pack.
    struct Ref {
        size_t pack;
        size_t index;
    };
    std::vector<Ref> videoPes, audioPes;
    const Pes& at(const Ref& r) const { return packs[r.pack].pes[r.index]; }
};

// Reads a whole stream of `packSize`-byte packs ending in 00 00 01 B9.
// False with `error` naming the first fault.
bool ReadStream(const Bytes& file, size_t packSize, Stream& out, std::string& error);

}  // namespace velmora::muxtest
