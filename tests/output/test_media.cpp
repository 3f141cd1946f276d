/*
 * Makes test media and examines the files that the tests produce. Real streams come from ffmpeg:
 * an encoder run writes a source file into the caller's directory, which is read back and split
 * into pictures or audio frames, each with a 90 kHz time. Where content does not matter, a bare
 * picture or a few bytes are copied into a mux node without running any program. Finished files go
 * through ffmpeg or ffprobe to get error messages, samples or a picture count.
 */
#include "test_media.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "common/es_headers.h"
#include "common/run_process.h"

namespace velmora::test {

namespace {

// ffmpeg writing one file; throws with its messages when it fails.
void Encode(const std::vector<std::string>& args, const std::string& file) {
    // The output file goes last because ffmpeg applies the options before a file name to that
    // file. With -y an older source file is replaced without a question.
    std::vector<std::string> argv{"ffmpeg", "-nostdin", "-v", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(file);
    ProcessResult r = RunProcess(argv);
    if (!r.Succeeded()) throw std::runtime_error("ffmpeg failed: " + (r.started ? r.out + r.err : r.error));
}

}  // namespace

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

// Each unit runs from the headers before a picture to the end of its last slice. Units come in
// decode order, so with B-pictures their times do not rise steadily. One frame at 30000/1001 per
// second lasts 3003 ticks.
std::vector<Unit> MakePictures(const std::string& dir, int frames, uint32_t firstPts) {
    std::string file = dir + "/source.m2v";
    Encode({"-f", "lavfi", "-i", "testsrc=size=176x144:rate=30000/1001", "-frames:v", std::to_string(frames), "-c:v",
            "mpeg2video", "-g", "12", "-bf", "2", "-b:v", "600k"},
           file);
    Bytes es = ReadFile(file);

    std::vector<Unit> units;
    Unit cur;
    bool hasPicture = false;
    size_t start = 0;
    int gopBase = 0;
    int pictures = 0;
    auto finish = [&](size_t end) {
        if (end > start) {
            cur.data.assign(es.begin() + static_cast<ptrdiff_t>(start), es.begin() + static_cast<ptrdiff_t>(end));
            units.push_back(cur);
        }
        cur = Unit{};
        start = end;
    };
    for (size_t p = 0; p + 3 < es.size(); ++p) {
        if (es[p] != 0 || es[p + 1] != 0 || es[p + 2] != 1) continue;
        uint8_t code = es[p + 3];
        if (code == 0xB3 || code == 0xB8 || code == 0x00) {
            // A header closes the unit only if that unit already has its picture. Sequence header,
            // GOP header and picture header in a row therefore stay together.
            if (hasPicture) {
                finish(p);
                hasPicture = false;
            }
        }
        // Temporal references restart at each GOP, so the pictures counted so far are the base.
        // After 10 pictures, a reference of 2 gives frame 12, or firstPts + 36036.
        if (code == 0xB8) gopBase = pictures;
        if (code == 0x00 && p + 5 < es.size()) {
            // The reference has ten bits: all of the first byte after the start code and the top
            // two of the next. The picture type is the three bits after them.
            int tref = (es[p + 4] << 2) | (es[p + 5] >> 6);
            cur.type = (es[p + 5] >> 3) & 7;
            cur.pts = firstPts + static_cast<uint32_t>(gopBase + tref) * 3003;
            hasPicture = true;
            ++pictures;
        }
    }
    // No header follows the last picture, so its unit is closed here.
    finish(es.size());
    return units;
}

// A Layer II frame holds 1152 samples, which at 48 kHz is 24 ms or 2160 ticks; frame n starts n
// times that after firstPts.
std::vector<Unit> MakeAudioFrames(const std::string& dir, double seconds, int kbps, uint32_t firstPts) {
    std::string file = dir + "/source.mp2";
    Encode({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", std::to_string(seconds), "-ac", "2",
            "-c:a", "mp2", "-b:a", std::to_string(kbps) + "k"},
           file);
    Bytes es = ReadFile(file);
    std::vector<Unit> frames;
    size_t p = 0;
    while (p + 4 <= es.size()) {
        int len = LayerIIFrameLength(es.data() + p, es.size() - p);
        // Ends the split at bytes that give no frame length or at a frame cut short; a length of
        // zero would otherwise never move p on.
        if (len <= 0 || p + static_cast<size_t>(len) > es.size()) break;
        Unit u;
        u.data.assign(es.begin() + static_cast<ptrdiff_t>(p), es.begin() + static_cast<ptrdiff_t>(p) + len);
        u.pts = firstPts + static_cast<uint32_t>(frames.size()) * 2160;
        frames.push_back(std::move(u));
        p += static_cast<size_t>(len);
    }
    return frames;
}

namespace {
MuxNodePtr Node(MuxNodePtr node, const Bytes& data) {
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!data.empty()) std::memcpy(node->data.get(), data.data(), data.size());
    return node;
}
}  // namespace

// Packs the fields the way MakePictures reads them: type 2 with tref 5 gives the bytes 0x01 and
// 0x50. The slice after the header is only a start code and two filler bytes. SegmentTest relies
// on the length of 14.
Bytes BarePicture(int type, int tref) {
    return {0, 0, 1, 0, static_cast<uint8_t>(tref >> 2), static_cast<uint8_t>(((tref & 3) << 6) | (type << 3)), 0xFF, 0xF8,
            0, 0, 1, 1, 0x12, 0x34};
}

MuxNodePtr VideoNode(const Bytes& data, uint32_t pts) {
    return Node(NewVideoNode(static_cast<uint32_t>(data.size()), pts), data);
}

MuxNodePtr AudioNode(const Bytes& data, uint32_t pts) {
    return Node(NewAudioNode(static_cast<uint32_t>(data.size()), pts), data);
}

std::string DecodeErrors(const std::string& path, const std::string& format) {
    // With an empty format no -f is passed, and ffmpeg detects the format itself.
    return FfmpegDecodeErrors(path, format.empty() ? std::vector<std::string>{} : std::vector<std::string>{"-f", format});
}

// Channels are interleaved in the result, so one stereo frame gives 2304 values. The raw samples
// stay in a file beside the input.
std::vector<int16_t> DecodeAudio(const std::string& path) {
    std::string raw = path + ".raw";
    RunProcess({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "mp3", "-i", path, "-f", "s16le", "-acodec", "pcm_s16le", raw});
    Bytes b = ReadFile(raw);
    std::vector<int16_t> samples(b.size() / 2);
    std::memcpy(samples.data(), b.data(), samples.size() * 2);
    return samples;
}

int CountPictures(const std::string& path) {
    // With -count_frames ffprobe decodes the stream and counts what comes out. Output without a
    // leading number becomes 0.
    return std::atoi(FfprobeStreams(path, "nb_read_frames", {"-count_frames", "-select_streams", "v:0"}).out.c_str());
}

}  // namespace velmora::test
