// What a Matroska or MP4 track header needs to know about the repaired
// streams, read from their own bytes: the first picture's sequence header
// and the first audio frame's header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmora {

struct VideoTrackFacts {
    int width = 0;
    int height = 0;
    int aspectCode = 0;     // 1 square pixels, 2 4:3, 3 16:9, 4 2.21:1
    int frameRateNum = 0;   // e.g. 30000/1001
    int frameRateDen = 1;
    int64_t bitRate = 0;    // bit/s from the sequence header; 0 when "variable"
    // Sequence header and its extensions, up to the first group or picture:
    // what players expect as the codec's private data.
    std::vector<uint8_t> headers;
};

struct AudioTrackFacts {
    bool ac3 = false;
    int sampleRate = 0;
    int channels = 0;
    int bitRate = 0;        // bit/s
    int frameSamples = 0;   // 1152 Layer II, 1536 AC-3
};

// False when the picture carries no complete sequence header.
bool ReadVideoTrackFacts(const uint8_t* data, size_t size, VideoTrackFacts& out);
// False when the frame starts with neither a Layer II nor an AC-3 header.
bool ReadAudioTrackFacts(const uint8_t* data, size_t size, AudioTrackFacts& out);

// The coding of an audio frame as the multiplexers see it: AC-3 when it
// starts with the AC-3 sync byte.
inline bool IsAc3Frame(const uint8_t* data, size_t size) { return size > 0 && data[0] == 0x0B; }

}  // namespace velmora
