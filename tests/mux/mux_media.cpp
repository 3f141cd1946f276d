/*
 * Produces test media by running ffmpeg, cuts the resulting streams into stamped pictures and
 * audio frames, and feeds them to a writer in an interleaved order. Encoded bytes are cached for
 * the life of the process, while splitting and stamping happen on every call, so one encoding can
 * serve several start times. Finished files are examined through ffprobe, whose text output is
 * parsed into parallel lists, one entry per audio or video stream. A failed encoding throws,
 * whereas a failed probe leaves its message in the result for the caller to print.
 */
#include "mux_media.h"

#include <map>
#include <sstream>
#include <stdexcept>
#include <tuple>

#include "common/es_headers.h"
#include "common/run_process.h"

namespace velmora::muxtest {

namespace {

test::Bytes Encode(const std::vector<std::string>& args, const std::string& ext) {
    test::ScratchDir dir("velmora-mux");
    const std::string file = dir.File("media." + ext);
    std::vector<std::string> argv{"ffmpeg", "-nostdin", "-v", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(file);
    ProcessOptions options;
    // Error text then arrives in r.out, which the exception below carries.
    options.mergeOutput = true;
    const ProcessResult r = RunProcess(argv, options);
    if (!r.Succeeded()) throw std::runtime_error("ffmpeg failed: " + r.Outcome() + ": " + r.out);
    return test::ReadFile(file);
}

}  // namespace

std::vector<Unit> SplitPictures(const test::Bytes& es, uint32_t firstPts, uint32_t frameTicks) {
    std::vector<Unit> units;
    Unit cur;
    // Headers ahead of a picture belong to it, so a unit may be closed only once it holds a
    // picture. Without this flag a sequence header followed by a group header would be split into
    // two units.
    bool hasPicture = false;
    size_t start = 0;
    int gopBase = 0, pictures = 0;
    auto finish = [&](size_t end) {
        cur.data.assign(es.begin() + static_cast<ptrdiff_t>(start), es.begin() + static_cast<ptrdiff_t>(end));
        units.push_back(cur);
        cur = Unit{};
        start = end;
    };
    // The loop stops where p + 5 would leave the buffer, since a picture header is read up to that
    // byte.
    for (size_t p = 0; p + 5 < es.size(); ++p) {
        if (es[p] != 0 || es[p + 1] != 0 || es[p + 2] != 1) continue;
        const uint8_t code = es[p + 3];
        // B3 is a sequence header, B8 a group header and 00 a picture. Slices and extensions have
        // other codes and stay in the current unit.
        if ((code == 0xB3 || code == 0xB8 || code == 0x00) && hasPicture) {
            finish(p);
            hasPicture = false;
        }
        // The temporal reference restarts with each group, so the number of pictures before the
        // group is kept as its base.
        if (code == 0xB8) gopBase = pictures;
        if (code == 0x00) {
            // The reference is ten bits, eight in the first byte and two at the top of the next,
            // followed by three bits of type. Bytes 00 8F give reference 2 and type 1, an
            // I-picture. In a group with base 12 that is picture 14, at firstPts + 42042 with 3003
            // ticks a frame.
            const int tref = (es[p + 4] << 2) | (es[p + 5] >> 6);
            cur.type = (es[p + 5] >> 3) & 7;
            cur.pts = firstPts + static_cast<uint32_t>(gopBase + tref) * frameTicks;
            hasPicture = true;
            ++pictures;
        }
    }
    // No start code follows the last picture, so it is closed at the end of the data.
    if (hasPicture) finish(es.size());
    return units;
}

std::vector<Unit> EncodeVideo(const VideoSpec& s, uint32_t firstPts) {
    using Key = std::tuple<std::string, std::string, int, int, std::string, std::vector<std::string>>;
    static std::map<Key, test::Bytes> cache;
    // The frame ticks and first time stamp are left out of the key because they affect only the
    // stamping, not the encoded bytes.
    const Key key{s.size, s.rate, s.frames, s.gop, s.bitrate, s.extra};
    auto it = cache.find(key);
    if (it == cache.end()) {
        std::vector<std::string> args{"-f", "lavfi", "-i", "testsrc=size=" + s.size + ":rate=" + s.rate,
                                      "-frames:v", std::to_string(s.frames), "-c:v", "mpeg2video",
                                      "-g", std::to_string(s.gop), "-bf", "2", "-b:v", s.bitrate};
        args.insert(args.end(), s.extra.begin(), s.extra.end());
        args.insert(args.end(), {"-f", "mpeg2video"});
        it = cache.emplace(key, Encode(args, "m2v")).first;
    }
    return SplitPictures(it->second, firstPts, s.frameTicks);
}

// At 48 kHz an AC-3 frame of 1536 samples lasts 32 ms, or 2880 ticks, and a Layer II frame of 1152
// samples lasts 24 ms, or 2160 ticks.
uint32_t AudioFrameTicks(AudioKind kind) { return kind == AudioKind::kAc3 ? 2880 : 2160; }

std::vector<Unit> EncodeAudio(AudioKind kind, double seconds, uint32_t firstPts) {
    static std::map<std::pair<int, double>, test::Bytes> cache;
    const auto key = std::make_pair(static_cast<int>(kind), seconds);
    auto it = cache.find(key);
    if (it == cache.end()) {
        const bool ac3 = kind == AudioKind::kAc3;
        const std::vector<std::string> args{"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
                                            "-t", std::to_string(seconds), "-ac", "2",
                                            "-c:a", ac3 ? "ac3" : "mp2", "-b:a", ac3 ? "384k" : "192k",
                                            "-f", ac3 ? "ac3" : "mp2"};
        it = cache.emplace(key, Encode(args, ac3 ? "ac3" : "mp2")).first;
    }
    const test::Bytes& es = it->second;
    std::vector<Unit> frames;
    size_t p = 0;
    while (p + 8 <= es.size()) {
        const int len = kind == AudioKind::kAc3 ? Ac3FrameLength(es.data() + p, es.size() - p)
                                                : LayerIIFrameLength(es.data() + p, es.size() - p);
        // A length of zero or less would keep the loop from moving forward, and a frame cut off by
        // the end of the data is left out.
        if (len <= 0 || p + static_cast<size_t>(len) > es.size()) break;
        Unit u;
        u.data.assign(es.begin() + static_cast<ptrdiff_t>(p), es.begin() + static_cast<ptrdiff_t>(p) + len);
        u.pts = firstPts + static_cast<uint32_t>(frames.size()) * AudioFrameTicks(kind);
        frames.push_back(std::move(u));
        p += static_cast<size_t>(len);
    }
    return frames;
}

// The writer must see units in roughly the order a recording delivers them. pumpEvery must not be
// zero, as it is used as a divisor.
void Feed(OutputWriter& w, const std::vector<Unit>& video, const std::vector<Unit>& audio, int pumpEvery) {
    size_t a = 0;
    int n = 0;
    uint32_t shown = 0;
    auto tick = [&] {
        if (++n % pumpEvery == 0) w.Pump(PumpMode::kRoutine);
    };
    for (const Unit& v : video) {
        // Holds the latest display time so far, and B-pictures do not pull it back. For stamps
        // 6006, 15015, 9009 it goes 6006, 15015, 15015. The signed difference keeps this right
        // when the 32-bit clock wraps.
        if (static_cast<int32_t>(v.pts - shown) > 0 || shown == 0) shown = v.pts;
        w.AddPacket(test::VideoNode(v.data, v.pts));
        tick();
        while (a < audio.size() && static_cast<int32_t>(audio[a].pts - shown) <= 0) {
            w.AddPacket(test::AudioNode(audio[a].data, audio[a].pts));
            ++a;
            tick();
        }
    }
    // Audio later than the last picture's time is sent at the end, so no frame is lost.
    for (; a < audio.size(); ++a) {
        w.AddPacket(test::AudioNode(audio[a].data, audio[a].pts));
        tick();
    }
}

// A node without data gives 0, which is no picture type.
int PictureTypeOf(const MuxNode& node) { return node.data ? PictureType(node.data.get(), node.size) : 0; }

test::Bytes Concat(const std::vector<Unit>& units) {
    test::Bytes out;
    for (const Unit& u : units) out.insert(out.end(), u.data.begin(), u.data.end());
    return out;
}

Probe ProbeFile(const std::string& path) {
    Probe p;
    ProcessOptions options;
    options.mergeOutput = true;
    const ProcessResult r = RunProcess({"ffprobe", "-v", "error", "-count_frames", "-show_entries",
                                        "stream=codec_type,codec_name,nb_read_frames,start_time", "-of", "compact=p=0",
                                        path},
                                       options);
    // The exit code is not looked at. If ffprobe fails, the lists stay short and the text is there
    // for the test's message.
    p.raw = r.started ? r.out : r.error;
    std::istringstream in(p.raw);
    std::string line;
    while (std::getline(in, line)) {
        std::map<std::string, std::string> f;
        std::istringstream fields(line);
        std::string kv;
        while (std::getline(fields, kv, '|')) {
            const size_t eq = kv.find('=');
            // Each line is a row of key=value fields separated by '|'. Looking fields up by name
            // makes their order irrelevant, and error lines without a codec_type are skipped
            // below.
            if (eq != std::string::npos) f[kv.substr(0, eq)] = kv.substr(eq + 1);
        }
        // Navigation packets show as a data stream of their own; only audio and video count.
        if (f["codec_type"] != "video" && f["codec_type"] != "audio") continue;
        p.codecs.push_back(f["codec_name"]);
        p.startTimes.push_back(std::atof(f["start_time"].c_str()));
        p.frames.push_back(std::atoi(f["nb_read_frames"].c_str()));
    }
    return p;
}

}  // namespace velmora::muxtest
