// A broadcast programme with advertising: show segments, breaks of spots of
// other content (other test patterns, other tones), and a few black, silent
// frames between the spots and around each break, as broadcasters insert
// them. It becomes the media of a recording instead of the looped clip.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::tygen {

enum class VideoRate;

enum class SegmentKind { kShow, kSpot, kBlack };

struct ProgramSegment {
    SegmentKind kind = SegmentKind::kShow;
    uint32_t pictures = 0;  // frames at the recording's rate
    uint32_t variant = 0;   // spot: which pattern and tone; show: its first frame of the show's own clock
};

const char* SegmentKindName(SegmentKind k);
// The test pattern and the tone of a spot variant.
const char* SpotPattern(uint32_t variant);
uint32_t SpotTone(uint32_t variant);

// "s200,a30,a15,s180,a20": sN a show segment of N seconds, aN a spot of N
// seconds; spots in a row form one break. Black runs of 4 to 10 frames go
// between the spots of a break and between a break and a show (not before
// the first or after the last segment). The last segment is lengthened to
// a whole group of pictures (`gop` frames). False with *error.
bool ParseProgram(std::string_view text, VideoRate rate, uint32_t gop, std::vector<ProgramSegment>& out,
                  std::string* error);

uint32_t ProgramPictures(const std::vector<ProgramSegment>& program);
// A short text naming the programme, for cache file names.
std::string ProgramKey(const std::vector<ProgramSegment>& program);

// ffmpeg filter graphs that make the programme's pictures (label [v]) and
// its sound (label [a], mono, `sampleRate`) from lavfi sources.
std::string ProgramVideoGraph(const std::vector<ProgramSegment>& program, VideoRate rate, uint32_t width,
                              uint32_t height);
std::string ProgramAudioGraph(const std::vector<ProgramSegment>& program, VideoRate rate, uint32_t sampleRate);

}  // namespace velmora::tygen
