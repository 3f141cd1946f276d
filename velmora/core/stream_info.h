// The facts of a recording that the writer needs, found once by the
// stream analysis and handed to the writer's Begin as one value. Nothing on
// the output side reads the parser.
#pragma once

#include <cstdint>

namespace velmora {

// The recorder family of a ty stream; kProgramStream marks VOB/MPEG input.
enum class RecorderFamily : int32_t {
    kUnknown = -1,
    kStandalone = 0,
    kDTivo = 1,
    kSeries2 = 2,
    kProgramStream = 3,
};

enum class AudioCoding : int32_t {
    kLayerII = 0,  // MPEG-1 Layer II
    kAc3 = 1,      // Dolby Digital
};

struct StreamInfo {
    RecorderFamily family = RecorderFamily::kUnknown;
    AudioCoding audio = AudioCoding::kLayerII;
    uint32_t frameDuration = 3003;  // video frame in 90 kHz ticks: 3003 at 29.97 Hz, 3600 at 25 Hz
    bool is25Hz = false;
    // Reference audio frame (duration in ticks, length in bytes); 0 until
    // the analysis found them.
    uint32_t audioFrameTicks = 0;
    uint32_t audioFrameBytes = 0;
};

}  // namespace velmora
