/*
 * Builds the media that the cut editor tests feed to the editor or compare it with. Key files come
 * by two routes: a generated recording run through velmora-cli, or records packed byte by byte by
 * HandKeyFile, which MakeLongKeyFile feeds with pictures ffmpeg has encoded. For the expected
 * side, ReferenceKeyStream joins a recording's own I-pictures into an elementary stream, and
 * FfmpegRawFrames turns such a stream into raw frames. The two makers report failure as text, with
 * an empty string for success.
 */
#include "quillcut_test_support.h"

#include <unistd.h>

#include <cstring>
#include <map>

#include "cli_run.h"
#include "quillcut/core/key_frames.h"
#include "tests/support/test_files.h"

namespace velmora::quillcut::test {

namespace tg = velmora::tygen;

std::string MakeKeyFile(const KeyCase& c, double seconds, const fs::path& dir, clitest::Recording& rec,
                        fs::path& keyFile, const std::string& name) {
    fs::path input = dir / name;
    std::string e = clitest::GenerateRecording(
        {.family = c.family, .rate = c.rate, .seconds = seconds, .faults = c.faults, .pulldown = c.pulldown}, input, rec);
    if (!e.empty()) return e;
    clitest::CliResult r = clitest::RunCli({"key", input.string()});
    if (r.status != 0) return "velmora-cli key: " + r.out + r.err;
    // The name is added to, not replaced: "show.ty" gives "show.ty.key".
    keyFile = dir / (name + ".key");
    return fs::exists(keyFile) ? "" : "no key file written";
}

std::string MakeLongKeyFile(const fs::path& dir, const std::string& name, int frames, uint32_t width,
                            uint32_t height, fs::path& out) {
    // One intra-coded picture a second of the test source, interlaced as the
    // recorders code them: picture n shows the clock text of second n, so key
    // frame k (at LongKeyPts(k), second k + 2) reads as the time it stands at.
    // Kept with tygen's encoded media, shared by the test processes.
    const bool pal = height == 576;
    // Pictures 0 and 1 are encoded but never used, so 120 key frames need 122 pictures.
    const int pictures = frames + 2;
    std::error_code ec;
    const fs::path cache = tg::DefaultCacheDir();
    fs::create_directories(cache, ec);
    // Size and picture count are the whole cache key. After a change to the ffmpeg arguments
    // below, an old file of the same size and count would still be picked up.
    const fs::path m2v = cache / ("quillcut-seconds-" + std::to_string(width) + "x" + std::to_string(height) + "-" +
                                  std::to_string(pictures) + ".m2v");
    if (!fs::exists(m2v)) {
        // Each process encodes into a file of its own and renames it when finished, so another
        // test process never finds a half-written file under the cached name.
        const fs::path part = m2v.string() + "." + std::to_string(::getpid()) + ".part";
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        // Every whole second of a source of whole frames a second, at the
        // recording's frame rate.
        const std::string per = pal ? "25" : "30";
        // The filter keeps source frames 0, 25, 50 and so on (0, 30, 60 at 480 lines), then setpts
        // renumbers them as consecutive frames. Without that they would stay a second apart and -r
        // would fill the gaps with duplicates. A group size of 1 makes every picture intra-coded.
        ProcessResult r = RunProcess(
            {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
             "testsrc2=size=" + size + ":rate=" + per + ":duration=" + std::to_string(pictures), "-vf",
             "select='not(mod(n\\," + per + "))',setpts=" + (pal ? "N/25/TB" : "N*1001/30000/TB"), "-r",
             pal ? "25" : "30000/1001", "-c:v",
             "mpeg2video", "-g", "1", "-bf", "0", "-q:v", "4", "-flags", "+ilme+ildct", "-top", "1", "-aspect", "4:3",
             "-pix_fmt", "yuv420p", "-f", "mpeg2video", part.string()});
        if (!r.Succeeded()) return "ffmpeg: " + r.Outcome() + " " + r.err;
        fs::rename(part, m2v, ec);
        if (ec) return "cannot keep " + m2v.string() + ": " + ec.message();
    }
    tg::VideoStream video;
    std::string error;
    if (!tg::ReadWholeFile(m2v, video.data, &error) || !tg::ParseVideo(video, &error)) return error;
    // These checks also cover a file reused from the cache, which ran no encoder this time.
    if (video.width != width || video.height != height) return "the pictures are not of that size";
    if (video.pictures.size() != static_cast<size_t>(pictures)) return "not one picture a second";
    std::vector<HandRecord> r;
    for (int k = 0; k < frames; ++k) {
        // LongKeyPts(0) is 180000, two seconds at 90 kHz, hence picture 2 for key frame 0.
        const tg::VideoPicture& p = video.pictures[static_cast<size_t>(k + 2)];
        auto bytes = video.Bytes(p).subspan(p.headerBytes);
        r.push_back({LongKeyPts(k), width, height, Bytes(bytes.begin(), bytes.end())});
    }
    out = dir / name;
    velmora::test::WriteFile(out, HandKeyFile(r, {}, "show.ty"));
    return "";
}

Bytes ReferenceKeyStream(const clitest::Recording& rec, const std::vector<uint32_t>& keyPts) {
    std::map<uint32_t, uint32_t> sourceOf;
    for (const auto& p : rec.m.pictures)
        if (p.type == 'I') sourceOf[p.pts] = p.source;
    const auto& pics = rec.video.pictures;
    Bytes out;
    for (uint32_t pts : keyPts) {
        auto s = sourceOf.find(pts);
        // One time stamp without an I-picture empties the whole result, so a caller never compares
        // against a shortened stream.
        if (s == sourceOf.end() || s->second >= pics.size()) return {};
        // The nearest sequence header at or before the picture.
        size_t h = s->second;
        while (h > 0 && !pics[h].sequenceHeader) --h;
        auto hb = rec.video.Bytes(pics[h]);
        // If the picture has its own sequence header, h is the picture itself and the two inserts
        // restore it whole. Otherwise the headers come from the earlier picture h and only the
        // body from this one.
        out.insert(out.end(), hb.begin(), hb.begin() + static_cast<ptrdiff_t>(pics[h].headerBytes));
        auto pb = rec.video.Bytes(pics[s->second]);
        out.insert(out.end(), pb.begin() + static_cast<ptrdiff_t>(pics[s->second].headerBytes), pb.end());
    }
    return out;
}

Bytes FfmpegRawFrames(const fs::path& m2v, const std::string& pixFmt, std::string& errors,
                      const std::string& filter) {
    fs::path raw = m2v.string() + "." + pixFmt + (filter.empty() ? "" : ".filtered") + ".raw";
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "mpegvideo", "-i", m2v.string()};
    if (!filter.empty()) argv.insert(argv.end(), {"-vf", filter});
    // Passthrough keeps ffmpeg from dropping or repeating frames to even out the rate, so frames
    // can be matched one to one with pictures.
    argv.insert(argv.end(), {"-f", "rawvideo", "-pix_fmt", pixFmt, "-vsync", "passthrough", raw.string()});
    ProcessResult r = RunProcess(argv);
    errors = r.out + r.err;
    // A failure without output still leaves a message, so an empty `errors` means success.
    if (!r.Succeeded() && errors.empty()) errors = "ffmpeg: " + r.Outcome();
    return velmora::test::ReadFile(raw);
}

Bytes HandKeyFile(const std::vector<HandRecord>& records, const std::vector<uint32_t>& badChunks,
                  const std::string& source) {
    Bytes out(kKeyMagic, kKeyMagic + kKeyMagicSize);
    // One numbering runs through key frames, bad chunks and the trailer: two frames and one bad
    // chunk take 0, 1 and 2, the trailer 3.
    uint32_t no = 0;
    auto put = [&](const KeyRecordHeader& h, const uint8_t* payload, size_t n) {
        uint8_t head[kKeyHeaderSize];
        EncodeKeyRecordHeader(h, head);
        out.insert(out.end(), head, head + kKeyHeaderSize);
        out.insert(out.end(), payload, payload + n);
    };
    for (const HandRecord& r : records) {
        KeyRecordHeader h;
        h.recordNo = no++;
        h.pts = r.pts;
        h.length = static_cast<uint32_t>(r.payload.size());
        h.width = r.width;
        h.height = r.height;
        put(h, r.payload.data(), r.payload.size());
    }
    for (uint32_t b : badChunks) {
        KeyRecordHeader h;
        h.recordNo = no++;
        h.pts = kKeyPtsBadChunk;
        h.length = 4;
        // Low byte first, whatever the host's byte order: 258 is stored as 2, 1, 0, 0.
        uint8_t w[4] = {static_cast<uint8_t>(b), static_cast<uint8_t>(b >> 8), static_cast<uint8_t>(b >> 16),
                        static_cast<uint8_t>(b >> 24)};
        put(h, w, 4);
    }
    KeyRecordHeader h;
    h.recordNo = no;
    h.pts = kKeyPtsSourcePath;
    // The terminating zero is counted and written: "show.ty" has length 8.
    h.length = static_cast<uint32_t>(source.size() + 1);
    put(h, reinterpret_cast<const uint8_t*>(source.c_str()), source.size() + 1);
    return out;
}

}  // namespace velmora::quillcut::test
