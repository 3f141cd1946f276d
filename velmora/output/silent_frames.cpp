#include "velmora/output/silent_frames.h"

#include "common/es_headers.h"

// Built here rather than with libavcodec's mp2 encoder: that encoder writes
// neither CRC-protected, joint-stereo nor dual-channel frames, and a frame of
// silence needs only one rule: every bit allocation is zero, so no scale
// factors or samples follow and the rest of the frame is ancillary zeros.

namespace velmora {

namespace {

// Bits of the allocation field of each subband, for the four MPEG-1 Layer II
// allocation tables (subband limits 27, 30, 8 and 12).
struct AllocTable {
    int sblimit;
    int bits[30];
};
constexpr AllocTable kAllocTables[4] = {
    {27, {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 2, 2, 2, 2}},
    {30, {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 2, 2, 2, 2, 2, 2, 2}},
    {8, {4, 4, 3, 3, 3, 3, 3, 3}},
    {12, {4, 4, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3}},
};

// Table choice by bit rate per channel and sampling rate (ISO/IEC 11172-3, 2.4.3.3.1).
int SelectTable(int bitRate, int channels, int sampleRate) {
    int perChannel = bitRate / channels;
    if ((sampleRate == 48000 && perChannel >= 56) || (perChannel >= 56 && perChannel <= 80)) return 0;
    if (sampleRate != 48000 && perChannel >= 96) return 1;
    if (sampleRate != 32000 && perChannel <= 48) return 2;
    return 3;
}

uint16_t Crc16(uint16_t crc, uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
        bool top = ((crc >> 15) & 1u) != ((value >> i) & 1u);
        crc = static_cast<uint16_t>(crc << 1);
        if (top) crc ^= 0x8005;
    }
    return crc;
}

}  // namespace

bool BuildSilentLayerII(const uint8_t* header, size_t len, std::vector<uint8_t>& frame) {
    frame.clear();
    if (header == nullptr || len < 4) return false;
    // Sync, ID 1 (MPEG-1), layer '10' (Layer II).
    if (header[0] != 0xFF || (header[1] & 0xFE) != 0xFC) return false;
    int bitRate = 0;
    int sampleRate = 0;
    int length = LayerIIRates(header, len, bitRate, sampleRate);
    if (length <= 0 || bitRate == 0 || sampleRate == 0) return false;

    bool crc = (header[1] & 0x01) == 0;
    int mode = (header[3] >> 6) & 3;
    int modeExt = (header[3] >> 4) & 3;
    int channels = mode == 3 ? 1 : 2;
    const AllocTable& table = kAllocTables[SelectTable(bitRate, channels, sampleRate)];
    int bound = mode == 1 ? 4 * (modeExt + 1) : table.sblimit;
    if (bound > table.sblimit) bound = table.sblimit;

    int allocBits = 0;
    for (int sb = 0; sb < table.sblimit; ++sb) allocBits += table.bits[sb] * (sb < bound ? channels : 1);
    int needed = 4 + (crc ? 2 : 0) + (allocBits + 7) / 8;
    if (needed > length) return false;

    frame.assign(static_cast<size_t>(length), 0);
    for (int i = 0; i < 4; ++i) frame[i] = header[i];
    if (crc) {
        // Covers header bytes 2 and 3 and the (all zero) allocation bits.
        uint16_t value = Crc16(0xFFFF, (uint32_t{header[2]} << 8) | header[3], 16);
        for (int left = allocBits; left > 0; left -= 16) value = Crc16(value, 0, left < 16 ? left : 16);
        frame[4] = static_cast<uint8_t>(value >> 8);
        frame[5] = static_cast<uint8_t>(value);
    }
    return true;
}

}  // namespace velmora
