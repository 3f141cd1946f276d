// Program stream building blocks (ISO/IEC 13818-1): pack header, system
// header, PES header, padding and private stream 2 packets. Pure functions
// that write into the caller's buffer; each returns the bytes written, or 0
// when the buffer is too small or a field does not fit, and then writes
// nothing. Shared by the program stream / VOB multiplexers and spuweave.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/mux_node.h"  // kNoPts

namespace velmora {

constexpr size_t kPackHeaderSize = 14;
constexpr size_t kPaddingHeaderSize = 6;   // start code and length of a padding packet
constexpr size_t kPesHeaderBase = 9;       // PES header without time stamps or extension
constexpr size_t kPstdExtensionSize = 3;   // PES extension flags byte + P-STD buffer field
constexpr size_t kMaxPesStuffing = 32;     // ISO/IEC 13818-1 limit on PES header stuffing

// Stream ids.
constexpr uint8_t kStreamVideo = 0xE0;
constexpr uint8_t kStreamMpegAudio = 0xC0;
constexpr uint8_t kStreamPrivate1 = 0xBD;
constexpr uint8_t kStreamPadding = 0xBE;
constexpr uint8_t kStreamPrivate2 = 0xBF;
constexpr uint8_t kStreamAllAudio = 0xB8;  // system header entry for every audio stream
constexpr uint8_t kStreamAllVideo = 0xB9;  // system header entry for every video stream

// PES flags byte after the length: '10', original_or_copy 1.
constexpr uint8_t kPesFlagsOriginal = 0x81;
// '10', PES_priority 1, original_or_copy 0 (the menu stream's timed headers).
constexpr uint8_t kPesFlagsPriority = 0x88;

// Writes the 33-bit time stamp field: 4-bit prefix, then the value with
// markers (5 bytes). `out` must hold 5 bytes.
void PutTimeStamp(uint8_t* out, uint8_t prefix, uint64_t ticks);
// Reads back a time stamp field written by PutTimeStamp (for checks and tests).
uint64_t GetTimeStamp(const uint8_t* in);

// Pack header with SCR base = scr / 300, extension = scr % 300 (scr in
// 27 MHz ticks), `muxRate` in units of 50 bytes/s (22 bits), no stuffing.
size_t WritePackHeader(std::span<uint8_t> out, uint64_t scr, uint32_t muxRate);

struct StreamBound {
    uint8_t streamId;
    uint8_t scale;       // P-STD_buffer_bound_scale (0 or 1)
    uint16_t sizeBound;  // P-STD_buffer_size_bound (13 bits)
};

struct SystemHeader {
    uint32_t rateBound = 0;  // 22 bits
    uint8_t audioBound = 1;  // 6 bits
    bool fixedFlag = false;
    bool cspsFlag = false;
    bool audioLock = true;
    bool videoLock = true;
    uint8_t videoBound = 1;  // 5 bits
    bool packetRateRestriction = true;
    std::span<const StreamBound> streams;
};

size_t SystemHeaderSize(const SystemHeader& header);  // 12 + 3 per stream
size_t WriteSystemHeader(std::span<uint8_t> out, const SystemHeader& header);

struct PesHeader {
    uint8_t streamId = kStreamVideo;
    uint8_t flags = kPesFlagsOriginal;
    uint32_t pts = kNoPts;  // kNoPts: no time stamps
    uint32_t dts = kNoPts;  // only written together with a PTS
    bool pstd = false;      // P-STD buffer extension
    uint8_t pstdScale = 0;
    uint16_t pstdSize = 0;  // 13 bits
    uint8_t stuffing = 0;   // 0xFF bytes at the end of the header (at most kMaxPesStuffing)
};

// Header bytes including start code and length: 9, +5 PTS, +5 DTS, +3 P-STD, + stuffing.
size_t PesHeaderSize(const PesHeader& header);
// PES_packet_length = header bytes after the length field + payloadBytes.
size_t WritePesHeader(std::span<uint8_t> out, const PesHeader& header, size_t payloadBytes);
// Grows the PES_packet_length of the packet starting at `pes` (a packet
// already open in a pack). False, unchanged, when it would pass 65535.
bool AddPesPacketLength(std::span<uint8_t> pes, size_t moreBytes);

// Padding packet of exactly `totalBytes` (at least kPaddingHeaderSize), 0xFF filled.
size_t WritePaddingPacket(std::span<uint8_t> out, size_t totalBytes);
// Private stream 2 packet with `length` zero bytes (navigation pack areas).
size_t WritePrivateStream2Packet(std::span<uint8_t> out, uint16_t length);

// Navigation pack contents: pack header, the system header, the presentation
// control packet (980 zero bytes) and the search information packet (1018
// zero bytes). With a 24-byte system header this is exactly 2048 bytes.
size_t WriteNavigationPack(std::span<uint8_t> out, uint64_t scr, uint32_t muxRate,
                           const SystemHeader& header);
constexpr uint16_t kNavPciLength = 980;
constexpr uint16_t kNavDsiLength = 1018;

// The 4-byte program end code 00 00 01 B9.
size_t WriteProgramEnd(std::span<uint8_t> out);

}  // namespace velmora
