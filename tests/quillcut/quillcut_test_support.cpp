#include "quillcut_test_support.h"

#include <cstring>
#include <map>

#include "cli_run.h"
#include "quillcut/core/key_frames.h"
#include "tests/support/test_files.h"

namespace velmora::quillcut::test {

namespace tg = velmora::tygen;

std::string MakeKeyFile(const KeyCase& c, double seconds, const fs::path& dir, clitest::Recording& rec,
                        fs::path& keyFile) {
    fs::path input = dir / "show.ty";
    std::string e = clitest::GenerateRecording(
        {.family = c.family, .rate = c.rate, .seconds = seconds, .faults = c.faults}, input, rec);
    if (!e.empty()) return e;
    clitest::CliResult r = clitest::RunCli({"key", input.string()});
    if (r.status != 0) return "velmora-cli key: " + r.out + r.err;
    keyFile = dir / "show.ty.key";
    return fs::exists(keyFile) ? "" : "no key file written";
}

std::string MakeLongKeyFile(const fs::path& dir, const std::string& name, int frames, uint32_t width,
                            uint32_t height, fs::path& out) {
    const bool pal = height == 576;
    const fs::path src = dir / (pal ? "src-576" : "src-480");
    fs::create_directories(src);
    fs::path key = src / "show.ty.key";
    if (!fs::exists(key)) {
        clitest::Recording rec;
        std::string e = MakeKeyFile({"src", pal ? tg::Family::kSeries2 : tg::Family::kDTivo,
                                     pal ? tg::VideoRate::k25 : tg::VideoRate::k2997, {}},
                                    3, src, rec, key);
        if (!e.empty()) return e;
    }
    KeyFrames real;
    std::string message;
    if (!real.Open(key.string(), message)) return message;
    KeyRecordHeader h;
    Bytes picture;
    if (!real.Read(0, h, picture)) return "key frame 0 of " + key.string();
    if (h.width != width || h.height != height) return "the recording's pictures are not of that size";
    std::vector<HandRecord> r;
    for (int k = 0; k < frames; ++k) r.push_back({LongKeyPts(k), width, height, picture});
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
        if (s == sourceOf.end() || s->second >= pics.size()) return {};
        // The nearest sequence header at or before the picture.
        size_t h = s->second;
        while (h > 0 && !pics[h].sequenceHeader) --h;
        auto hb = rec.video.Bytes(pics[h]);
        out.insert(out.end(), hb.begin(), hb.begin() + static_cast<ptrdiff_t>(pics[h].headerBytes));
        auto pb = rec.video.Bytes(pics[s->second]);
        out.insert(out.end(), pb.begin() + static_cast<ptrdiff_t>(pics[s->second].headerBytes), pb.end());
    }
    return out;
}

Bytes FfmpegRawFrames(const fs::path& m2v, const std::string& pixFmt, std::string& errors) {
    fs::path raw = m2v.string() + "." + pixFmt + ".raw";
    ProcessResult r = RunProcess({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "mpegvideo", "-i", m2v.string(),
                                  "-f", "rawvideo", "-pix_fmt", pixFmt, "-vsync", "passthrough", raw.string()});
    errors = r.out + r.err;
    if (!r.Succeeded() && errors.empty()) errors = "ffmpeg: " + r.Outcome();
    return velmora::test::ReadFile(raw);
}

Bytes HandKeyFile(const std::vector<HandRecord>& records, const std::vector<uint32_t>& badChunks,
                  const std::string& source) {
    Bytes out(kKeyMagic, kKeyMagic + kKeyMagicSize);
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
        uint8_t w[4] = {static_cast<uint8_t>(b), static_cast<uint8_t>(b >> 8), static_cast<uint8_t>(b >> 16),
                        static_cast<uint8_t>(b >> 24)};
        put(h, w, 4);
    }
    KeyRecordHeader h;
    h.recordNo = no;
    h.pts = kKeyPtsSourcePath;
    h.length = static_cast<uint32_t>(source.size() + 1);
    put(h, reinterpret_cast<const uint8_t*>(source.c_str()), source.size() + 1);
    return out;
}

}  // namespace velmora::quillcut::test
