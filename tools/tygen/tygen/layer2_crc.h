// CRC protection for MPEG-1 Layer II frames. The ffmpeg encoders write
// unprotected frames only, so a protected variant is made here: the frame is
// decoded into its fields and written again with the protection bit cleared
// and the CRC-16 behind the header, dropping the highest allocated subbands
// when the two CRC bytes would not otherwise fit.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace velmora::tygen {

// Rewrites one unprotected Layer II frame (stereo or mono, no joint stereo)
// as a protected frame of the same length. False with *error on input it
// cannot handle.
bool ProtectLayerIIFrame(std::span<const uint8_t> frame, std::vector<uint8_t>& out, std::string* error);

// The CRC-16 a protected frame must carry (over header bytes 2-3, the bit
// allocation and the scale factor selection); false when the frame cannot
// be decoded.
bool LayerIIFrameCrc(std::span<const uint8_t> frame, uint16_t& crc);

// Frame length from a Layer II header (MPEG-1 rates); 0 when not a valid header.
uint32_t LayerIIFrameBytes(std::span<const uint8_t> header);

}  // namespace velmora::tygen
