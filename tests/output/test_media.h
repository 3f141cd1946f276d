// Fixtures of the output tests: a scratch directory, real MPEG-2 video and
// Layer II audio made by ffmpeg, cut into the pictures and frames the
// parser would hand over, and ffmpeg as the independent decoder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/mux_node.h"
#include "tests/support/media_check.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_files.h"

namespace velmora::test {

// The shared scratch directory with string paths, as the writers take them.
class TempDir {
public:
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    ScratchDir dir_{"velmora-output"};
    std::string path_ = dir_.path().string();
};

using Bytes = std::vector<uint8_t>;

struct Unit {
    Bytes data;
    uint32_t pts = 0;
    int type = 0;  // picture coding type of a picture: 1 I, 2 P, 3 B
};

bool Exists(const std::string& path);

// MPEG-2 video of `frames` pictures at 29.97 Hz, GOPs of 12 with two
// B-pictures, cut into picture units (sequence/GOP headers go with the
// picture they precede). Time stamps from `firstPts` in display order.
std::vector<Unit> MakePictures(const std::string& dir, int frames, uint32_t firstPts);
// 48 kHz stereo Layer II at `kbps`, cut into frames 2160 ticks apart.
std::vector<Unit> MakeAudioFrames(const std::string& dir, double seconds, int kbps, uint32_t firstPts);

// A bare picture: picture header of the given type, then one slice start code.
Bytes BarePicture(int type, int tref = 0);

MuxNodePtr VideoNode(const Bytes& data, uint32_t pts);
MuxNodePtr AudioNode(const Bytes& data, uint32_t pts);

// What `ffmpeg -v error -i FILE -f null -` prints (empty for a clean stream).
std::string DecodeErrors(const std::string& path, const std::string& format = "");
// Decoded audio as interleaved 16-bit samples.
std::vector<int16_t> DecodeAudio(const std::string& path);
// Pictures ffprobe counts in a video elementary stream.
int CountPictures(const std::string& path);

}  // namespace velmora::test
