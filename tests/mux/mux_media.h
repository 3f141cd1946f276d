// Media for the multiplexer tests: MPEG-2 video and Layer II / AC-3 audio
// encoded by ffmpeg, cut into the pictures and frames a writer receives,
// and a feeder that hands them over in arrival order.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "../output/test_media.h"
#include "velmora/output/cut_mux.h"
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
    std::vector<std::string> extra;  // more ffmpeg options (aspect, closed groups)
};

enum class AudioKind { kMp2, kAc3 };

// An elementary stream cut into pictures (sequence/GOP headers go with the
// picture they precede), in decode order, with display-order time stamps
// from `firstPts`: the group's first picture count plus temporal_reference.
std::vector<Unit> SplitPictures(const test::Bytes& es, uint32_t firstPts, uint32_t frameTicks);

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

// Cuts as [start, end) display times.
using CutSpans = std::vector<std::pair<uint32_t, uint32_t>>;

// The units shown outside every cut: video by its own time, audio
// (`msGrid`) against cut edges on the whole-millisecond grid, as the cut
// multiplexer compares packets.
template <class U>
size_t CountOutsideCuts(const std::vector<U>& units, const CutSpans& cuts, bool msGrid) {
    size_t n = 0;
    for (const U& u : units) {
        bool in = false;
        for (auto [s, e] : cuts) {
            const uint32_t from = msGrid ? PacketTime(s) : s, to = msGrid ? PacketTime(e) : e;
            in |= u.pts >= from && u.pts < to;
        }
        n += !in;
    }
    return n;
}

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
