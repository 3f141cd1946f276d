/*
 * Wraps ffmpeg runs and a brute-force correlation for tests that compare two pieces of audio by
 * ear-like measures instead of by bytes. Source material is encoded to a file and cut into frames,
 * both sides are decoded to mono floats through a scratch file, and the two sample vectors are
 * then slid over each other. Failures come back as empty vectors or a correlation of -2, so
 * callers have to check for those before they trust a result.
 */
#include "tests/transcode/audio_compare.h"

#include <cmath>
#include <cstring>

#include "common/es_headers.h"
#include "common/run_process.h"
#include "tests/support/test_files.h"

namespace velmora::transcodetest {

Frames MakeLayerII(const std::filesystem::path& path, int rate, int kbps, double seconds) {
    ProcessResult r = RunProcess({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                  "anoisesrc=c=pink:a=0.25:d=" + std::to_string(seconds) + ":r=" + std::to_string(rate),
                                  "-ac", "2", "-c:a", "mp2", "-b:a", std::to_string(kbps) + "k", "-f", "mp2", "-y",
                                  path.string()});
    Frames frames;
    if (!r.Succeeded()) return frames;
    std::vector<uint8_t> data = test::ReadFile(path);
    for (size_t at = 0; at + 4 <= data.size();) {
        const int n = LayerIIFrameLength(data.data() + at, data.size() - at);
        // A broken or cut-off frame ends the walk; the frames before it are kept.
        if (n <= 0 || at + n > data.size()) break;
        frames.emplace_back(data.begin() + at, data.begin() + at + n);
        at += n;
    }
    return frames;
}

std::vector<float> DecodeMono(const std::filesystem::path& file, int rate, const std::filesystem::path& scratch,
                              const std::vector<std::string>& inputArgs) {
    std::filesystem::path pcm = scratch / (file.filename().string() + "." + std::to_string(rate) + ".f32");
    std::vector<std::string> argv{"ffmpeg", "-nostdin", "-v", "error", "-y"};
    argv.insert(argv.end(), inputArgs.begin(), inputArgs.end());
    argv.insert(argv.end(), {"-i", file.string(), "-af", "aresample=resampler=soxr:precision=28", "-ar",
                             std::to_string(rate), "-ac", "1", "-f", "f32le", pcm.string()});
    if (!RunProcess(argv).Succeeded()) return {};
    std::vector<uint8_t> bytes = test::ReadFile(pcm);
    std::vector<float> samples(bytes.size() / sizeof(float));
    // The bytes are little-endian floats, so a plain copy needs a host of the same byte order.
    if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

Alignment Align(const std::vector<float>& ref, const std::vector<float>& test, size_t from, size_t length,
                int maxLag) {
    Alignment best;
    // Below the lowest real correlation of -1, so the first lag that fits replaces it; -2 in the
    // result means that no lag could be compared.
    best.correlation = -2;
    if (from + length > ref.size()) return best;
    double refEnergy = 0;
    for (size_t i = from; i < from + length; ++i) refEnergy += double{ref[i]} * ref[i];
    for (int lag = -maxLag; lag <= maxLag; ++lag) {
        const int64_t start = static_cast<int64_t>(from) + lag;
        if (start < 0 || static_cast<size_t>(start) + length > test.size()) continue;
        double dot = 0, energy = 0;
        for (size_t i = 0; i < length; ++i) {
            const double t = test[static_cast<size_t>(start) + i];
            dot += double{ref[from + i]} * t;
            energy += t * t;
        }
        const double c = refEnergy > 0 && energy > 0 ? dot / std::sqrt(refEnergy * energy) : 0;
        // Strictly greater, so on a tie the lowest lag stays.
        if (c > best.correlation) {
            best.correlation = c;
            best.lag = lag;
            // A ratio of energies, hence 10 and not 20: half the amplitude is a quarter of the
            // energy, about -6 dB.
            best.levelDb = refEnergy > 0 && energy > 0 ? 10 * std::log10(energy / refEnergy) : -200;
        }
    }
    return best;
}

}  // namespace velmora::transcodetest
