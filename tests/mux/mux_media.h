// Media for the multiplexer tests: MPEG-2 video and Layer II / AC-3 audio
// encoded by ffmpeg, cut into the pictures and frames a writer receives,
// and a feeder that hands them over in arrival order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "../output/test_media.h"
#include "velmora/output/output_writer.h"

namespace velmora::muxtest {

using test::Unit;

struct VideoSpec {
    std::string size = "176x144";
    std::string rate = "30000/1001";
    uint32_t frameTicks = 3003;
    int frames = 450;
    int gop = 12;
    std::string bitrate = "600k";
    std::string extra;  // more ffmpeg options (aspect, closed groups)
};

enum class AudioKind { kMp2, kAc3 };

// Pictures in decode order with display-order time stamps from `firstPts`.
// Encoded once per spec and process.
std::vector<Unit> EncodeVideo(const VideoSpec& spec, uint32_t firstPts);
// 48 kHz stereo frames (2160 ticks apart for Layer II, 2880 for AC-3).
std::vector<Unit> EncodeAudio(AudioKind kind, double seconds, uint32_t firstPts);
uint32_t AudioFrameTicks(AudioKind kind);

// Each picture, then the audio up to its time; Pump(0) every `pumpEvery` units.
void Feed(OutputWriter& writer, const std::vector<Unit>& video, const std::vector<Unit>& audio,
          int pumpEvery = 16);

int PictureTypeOf(const MuxNode& node);

// Concatenated payloads.
test::Bytes Concat(const std::vector<Unit>& units);

// ffprobe's view of a file: stream codec names, frames read, start times.
struct Probe {
    std::vector<std::string> codecs;
    std::vector<int> frames;
    std::vector<double> startTimes;
    std::string raw;
};
Probe ProbeFile(const std::string& path);

}  // namespace velmora::muxtest
