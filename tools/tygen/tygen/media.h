// The media tygen packs: MPEG-2 video and Layer II / AC-3 audio encoded by
// ffmpeg from its lavfi test sources, cached per parameter set, and cut into
// pictures and frames.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "tygen/program.h"
#include "velmora/core/stream_info.h"

namespace velmora::tygen {

enum class VideoRate { k2997, k25 };
using AudioCoding = velmora::AudioCoding;  // kLayerII or kAc3

struct VideoParams {
    VideoRate rate = VideoRate::k2997;
    uint32_t seconds = 20;  // clip length; longer recordings loop it
    std::vector<ProgramSegment> program;  // when set, the clip is this programme instead
    // 29.97 Hz only: film pictures (24000/1001) carried as a 29.97 Hz
    // interlaced stream by their field flags (3:2 pulldown, as recorders
    // store films): one picture in two repeats its first field.
    bool pulldown = false;
};

struct AudioParams {
    AudioCoding coding = AudioCoding::kLayerII;
    uint32_t sampleRate = 48000;
    uint32_t bitRate = 192;  // kbit/s
    bool crc = false;        // Layer II only
    uint32_t seconds = 20;
    std::vector<ProgramSegment> program;  // when set, the sound of this programme
    VideoRate rate = VideoRate::k2997;    // the programme's picture rate
};

// One picture of the stream with the sequence/GOP headers that lead it.
struct VideoPicture {
    size_t offset = 0;        // first byte (of the leading headers, when any)
    size_t size = 0;
    size_t headerBytes = 0;   // bytes before the picture start code (sequence, GOP headers)
    char type = 'I';
    uint32_t temporalRef = 0;
    bool sequenceHeader = false;
    bool closedGop = false;
    // From the picture coding extension (an interlaced sequence: a picture
    // that repeats its first field shows three fields, the others two).
    bool topFieldFirst = true;
    bool repeatFirstField = false;
    uint32_t Fields() const { return repeatFirstField ? 3 : 2; }
};

struct VideoStream {
    std::filesystem::path path;
    std::vector<uint8_t> data;
    std::vector<VideoPicture> pictures;
    uint32_t width = 0, height = 0;
    uint32_t frameRateCode = 0;
    std::span<const uint8_t> Bytes(const VideoPicture& p) const { return {data.data() + p.offset, p.size}; }
};

struct AudioFrame {
    size_t offset = 0;
    size_t size = 0;
};

struct AudioStream {
    std::filesystem::path path;
    std::vector<uint8_t> data;
    std::vector<AudioFrame> frames;
    AudioCoding coding = AudioCoding::kLayerII;
    uint32_t sampleRate = 0;
    uint32_t bitRate = 0;
    bool crc = false;
    std::span<const uint8_t> Bytes(const AudioFrame& f) const { return {data.data() + f.offset, f.size}; }
};

uint32_t FrameTicks(VideoRate rate);                             // 3003 or 3600
uint32_t AudioFrameTicks(AudioCoding coding, uint32_t sampleRate);  // 1152 or 1536 samples in 90 kHz ticks

// Encodes (or takes from cacheDir) and parses the stream. False with *error.
bool LoadVideo(const VideoParams& params, const std::filesystem::path& cacheDir, VideoStream& out, std::string* error);
bool LoadAudio(const AudioParams& params, const std::filesystem::path& cacheDir, AudioStream& out, std::string* error);

// Turns a progressive film-rate stream (24000/1001, progressive_sequence)
// into 3:2 pulldown at 29.97 Hz in place: the sequence says 30000/1001 and
// interlaced, each picture is a progressive frame whose field flags follow
// the pattern in display order (top first with a repeated field, bottom
// first, bottom first with a repeated field, top first), so the field
// parity runs on without a break. False with *error when the stream is not
// such a stream.
bool ApplyPulldown(std::vector<uint8_t>& es, std::string* error);

// Cut an elementary stream into pictures / frames.
bool ParseVideo(VideoStream& stream, std::string* error);
bool ParseAudio(AudioStream& stream, std::string* error);

bool ReadWholeFile(const std::filesystem::path& path, std::vector<uint8_t>& out, std::string* error);

// AC-3 frame length from the sync word on; 0 when not a valid header.
uint32_t Ac3FrameBytes(std::span<const uint8_t> header);

}  // namespace velmora::tygen
