// Layer II frames of silence for the audio hole patcher.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmora {

// Builds one MPEG-1 Layer II frame that decodes to silence and carries the
// header of `header` unchanged (bit rate, sampling rate, padding, mode, mode
// extension, CRC flag and the remaining flag bits), so the filled stream
// stays uniform. Returns false, leaving `frame` empty, when the four bytes
// are not an MPEG-1 Layer II header with a fixed bit rate.
bool BuildSilentLayerII(const uint8_t* header, size_t len, std::vector<uint8_t>& frame);

}  // namespace velmora
