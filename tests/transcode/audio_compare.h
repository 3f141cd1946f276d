// Comparing decoded audio: ffmpeg decodes both sides (the reference
// resampled by soxr, a resampler of its own), and the two are lined up by
// cross-correlation.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace velmora::transcodetest {

using Frames = std::vector<std::vector<uint8_t>>;

// `seconds` of pink noise (no period to line up wrongly on) as stereo
// Layer II at `rate` Hz and `kbps`, written to `path` and cut into frames;
// empty when ffmpeg fails.
Frames MakeLayerII(const std::filesystem::path& path, int rate, int kbps, double seconds);

// Mono mix of `file` at `rate` Hz as samples in [-1, 1); empty when ffmpeg fails.
std::vector<float> DecodeMono(const std::filesystem::path& file, int rate, const std::filesystem::path& scratch,
                              const std::vector<std::string>& inputArgs = {});

struct Alignment {
    int lag = 0;           // samples by which `test` is late against `ref` (negative: early)
    double correlation = 0;  // normalised, at that lag
    double levelDb = 0;    // level of `test` against `ref` over the compared stretch
};

// Best lag within +-maxLag over the stretch [from, from + length) of `ref`.
Alignment Align(const std::vector<float>& ref, const std::vector<float>& test, size_t from, size_t length,
                int maxLag);

}  // namespace velmora::transcodetest
