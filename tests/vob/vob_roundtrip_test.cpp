// Real program streams back into elementary streams: MPEG-2 program streams
// that ffmpeg writes from its test sources, a 3:2 pulldown stream from
// mpeg2enc whose pictures carry no stamps of their own, and the .mpg and
// .vob files our multiplexers write from tygen recordings. The outputs hold
// the same pictures and audio frames as went in, ffmpeg decodes them, and
// the time stamps are the ones the input implies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "cli_run.h"
#include "common/es_headers.h"
#include "common/key_file.h"
#include "common/run_process.h"
#include "ps_pack.h"
#include "recording_expect.h"
#include "tests/support/job_run.h"
#include "vob_harness.h"

namespace velmora::vobtest {
namespace {

namespace fs = std::filesystem;
namespace tg = velmora::tygen;
using clitest::ReadFile;

constexpr uint32_t kShift = 9000000;

// Empty when the program ran and succeeded, else how it ended and what it said.
std::string Tool(const std::vector<std::string>& argv, const fs::path& stdinPath = {}) {
    ProcessOptions options;
    options.stdinPath = stdinPath;
    const ProcessResult r = RunProcess(argv, options);
    return r.Succeeded() ? "" : r.Outcome() + ": " + r.err;
}

// Time stamps of a stream's packets as ffprobe reads them (-1 = none).
std::vector<int64_t> ProbePts(const fs::path& file, const char* stream) {
    const ProcessResult r = RunProcess({"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries",
                                        "packet=pts", "-of", "csv=p=0", file.string()});
    std::vector<int64_t> out;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        while (!line.empty() && (line.back() == ',' || line.back() == '\r')) line.pop_back();
        if (line.empty()) continue;
        out.push_back(line == "N/A" ? -1 : std::strtoll(line.c_str(), nullptr, 10));
    }
    return out;
}

bool IsCode(const Bytes& b, size_t i, uint8_t code) {
    return i + 3 < b.size() && b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && b[i + 3] == code;
}

// Picture units of an elementary stream: each from its sequence header (if
// one leads it) or picture start code to the next unit.
std::vector<Bytes> PictureUnits(const Bytes& es) {
    std::vector<size_t> starts;
    size_t pendingSeq = SIZE_MAX;
    for (size_t i = 0; i + 3 < es.size(); ++i) {
        if (IsCode(es, i, 0xB3) && pendingSeq == SIZE_MAX) pendingSeq = i;
        if (IsCode(es, i, 0x00)) {
            starts.push_back(starts.empty() ? 0 : pendingSeq != SIZE_MAX ? pendingSeq : i);
            pendingSeq = SIZE_MAX;
        }
    }
    std::vector<Bytes> out;
    for (size_t k = 0; k < starts.size(); ++k) {
        size_t end = k + 1 < starts.size() ? starts[k + 1] : es.size();
        out.emplace_back(es.begin() + static_cast<ptrdiff_t>(starts[k]), es.begin() + static_cast<ptrdiff_t>(end));
    }
    return out;
}

ProcessStatus RunJob(JobKind kind, const fs::path& input, const fs::path& outDir, std::string* log = nullptr) {
    const test::JobRun run = test::RunFileJob(input, kind, outDir, Settings{});
    if (log != nullptr) *log = run.log;
    return run.status;
}

// ffmpeg's own program streams.
struct FfmpegCase {
    const char* name;
    const char* video;  // lavfi source
    uint32_t frameDuration;
};
void PrintTo(const FfmpegCase& c, std::ostream* os) { *os << c.name; }

class FfmpegProgramStream : public ::testing::TestWithParam<FfmpegCase> {};

TEST_P(FfmpegProgramStream, SplitsIntoTheStreamsFfmpegPutIn) {
    const FfmpegCase& c = GetParam();
    clitest::ScratchDir dir;
    fs::path ps = dir / "clip.mpg";
    ASSERT_EQ(Tool({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", c.video, "-f", "lavfi", "-i",
                   "sine=frequency=440:sample_rate=48000", "-t", "3", "-c:v", "mpeg2video", "-b:v", "5M", "-g", "12",
                   "-bf", "2", "-c:a", "mp2", "-b:a", "192k", "-ac", "2", "-f", "vob", ps.string()}),
              "");
    fs::path refV = dir / "ref.m2v", refA = dir / "ref.mp2";
    ASSERT_EQ(Tool({"ffmpeg", "-nostdin", "-v", "error", "-i", ps.string(), "-map", "0:v", "-c", "copy", "-f",
                   "mpeg2video", refV.string()}),
              "");
    ASSERT_EQ(Tool({"ffmpeg", "-nostdin", "-v", "error", "-i", ps.string(), "-map", "0:a", "-c", "copy", "-f", "mp2",
                   refA.string()}),
              "");

    // The split job writes exactly what ffmpeg reads out of the stream.
    fs::path out = dir / "out";
    fs::create_directory(out);
    std::string log;
    ASSERT_EQ(RunJob(JobKind::kSplit, ps, out, &log), ProcessStatus::kDone) << log;
    EXPECT_NE(log.find("Detected Tivo Type: VOB/MPEG File\n"), std::string::npos);
    EXPECT_TRUE(ReadFile(out / "clip.mpg.m2v") == ReadFile(refV));
    EXPECT_TRUE(ReadFile(out / "clip.mpg.m2a") == ReadFile(refA));
    EXPECT_EQ(clitest::DecodeErrors(out / "clip.mpg.m2v"), "");
    EXPECT_EQ(clitest::DecodeErrors(out / "clip.mpg.m2a", "mp3"), "");  // ffmpeg's MPEG audio demuxer reads Layer II

    // Every picture and frame carries the stamp ffmpeg wrote, 100 seconds on.
    VobRun r = RunVob(ps);
    EXPECT_EQ(r.frameDuration, c.frameDuration);
    std::vector<int64_t> vpts = ProbePts(ps, "v:0"), apts = ProbePts(ps, "a:0");
    ASSERT_EQ(r.video.size(), vpts.size());
    for (size_t i = 0; i < vpts.size(); ++i) EXPECT_EQ(r.video[i].pts, static_cast<uint32_t>(vpts[i] + kShift)) << i;
    ASSERT_EQ(r.audio.size(), apts.size());
    for (size_t i = 0; i < apts.size(); ++i) EXPECT_EQ(r.audio[i].pts, static_cast<uint32_t>(apts[i] + kShift)) << i;
}

INSTANTIATE_TEST_SUITE_P(Rates, FfmpegProgramStream,
                         ::testing::Values(FfmpegCase{"ntsc", "testsrc2=size=720x480:rate=30000/1001", 3003},
                                           FfmpegCase{"pal", "testsrc2=size=720x576:rate=25", 3600}),
                         [](const ::testing::TestParamInfo<FfmpegCase>& p) { return p.param.name; });

// A 3:2 pulldown stream whose only stamp is on its first picture: every
// other picture is timed by the holding queue, field-repeated ones taking
// 4505 and 4504 ticks in turn.
TEST(PulldownProgramStream, UnstampedPicturesAreCountedInDisplayOrder) {
    clitest::ScratchDir dir;
    fs::path y4m = dir / "film.y4m", m2v = dir / "film.m2v";
    ASSERT_EQ(Tool({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=720x480:rate=24000/1001",
                   "-t", "2", "-pix_fmt", "yuv420p", "-f", "yuv4mpegpipe", y4m.string()}),
              "");
    ASSERT_EQ(Tool({"mpeg2enc", "-v", "0", "-f", "8", "-R", "2", "-p", "-o", m2v.string()}, y4m), "");
    Bytes es = ReadFile(m2v);
    std::vector<Bytes> units = PictureUnits(es);
    ASSERT_GT(units.size(), 30u);

    // Display order from the temporal references of each group.
    struct Pic {
        size_t decode;
        int group;
        int temporalRef;
        bool rff;
    };
    std::vector<Pic> pics;
    int group = -1;
    for (size_t k = 0; k < units.size(); ++k) {
        const Bytes& u = units[k];
        size_t p = 0;
        while (!IsCode(u, p, 0x00)) ++p;
        for (size_t i = 0; i < p; ++i)
            if (IsCode(u, i, 0xB8)) ++group;
        int tr = (u[p + 4] << 2) | (u[p + 5] >> 6);
        size_t e = p + 4;
        while (!IsCode(u, e, 0xB5)) ++e;
        bool rff = (u[e + 7] & 0x02) != 0;  // repeat_first_field: bit 1 of the extension's byte 7
        pics.push_back({k, group, tr, rff});
    }
    std::vector<Pic> display = pics;
    std::stable_sort(display.begin(), display.end(), [](const Pic& a, const Pic& b) {
        return a.group != b.group ? a.group < b.group : a.temporalRef < b.temporalRef;
    });
    const uint32_t first = 180000;
    ASSERT_EQ(display.front().decode, 0u) << "the first group is closed";
    std::vector<uint32_t> want(units.size());
    uint32_t t = first;
    int phase = 0, repeated = 0;
    for (const Pic& p : display) {
        want[p.decode] = t + kShift;
        if (p.rff) {
            t += phase == 0 ? 4505 : 4504;
            phase ^= 1;
            ++repeated;
        } else {
            t += 3003;
        }
    }
    ASSERT_GT(repeated, 10);

    std::vector<pstest::Unit> packed;
    for (size_t k = 0; k < units.size(); ++k) packed.push_back({0xE0, units[k], k == 0 ? first : pstest::kNoStamp});
    fs::path ps = dir / "film.mpg";
    clitest::WriteFile(ps, pstest::PackUnits(packed));
    VobRun r = RunVob(ps);
    ASSERT_EQ(r.video.size(), units.size());
    for (size_t k = 0; k < units.size(); ++k) {
        EXPECT_TRUE(r.video[k].bytes == units[k]) << k;
        EXPECT_EQ(r.video[k].pts, want[k]) << k;
    }
    EXPECT_EQ(r.log.find("ACK!!!"), std::string::npos);
}

// Our own multiplexers' output read back.
struct MuxCase {
    const char* name;
    tg::Family family;
    tg::VideoRate rate;
    JobKind job;
    const char* ext;
};
void PrintTo(const MuxCase& c, std::ostream* os) { *os << c.name; }

class OwnMuxRoundTrip : public ::testing::TestWithParam<MuxCase> {};

TEST_P(OwnMuxRoundTrip, SameStreamsSameStampsAndAKeyFile) {
    const MuxCase& c = GetParam();
    clitest::ScratchDir dir;
    clitest::Recording rec;
    fs::path ty = dir / "show.ty";
    ASSERT_EQ(clitest::GenerateRecording({.family = c.family, .rate = c.rate, .seconds = 8}, ty, rec), "");

    fs::path direct = dir / "direct", muxed = dir / "muxed", back = dir / "back";
    for (const fs::path& d : {direct, muxed, back}) fs::create_directory(d);
    std::string log;
    ASSERT_EQ(RunJob(JobKind::kSplit, ty, direct, &log), ProcessStatus::kDone) << log;
    ASSERT_EQ(RunJob(c.job, ty, muxed, &log), ProcessStatus::kDone) << log;
    fs::path ps = muxed / (std::string("show.ty.") + c.ext);
    ASSERT_TRUE(fs::exists(ps));

    // Split back: the very pictures and frames of the direct split.
    ASSERT_EQ(RunJob(JobKind::kSplit, ps, back, &log), ProcessStatus::kDone) << log;
    std::string stem = std::string("show.ty.") + c.ext;
    EXPECT_TRUE(ReadFile(back / (stem + ".m2v")) == ReadFile(direct / "show.ty.m2v"));
    EXPECT_TRUE(ReadFile(back / (stem + ".m2a")) == ReadFile(direct / "show.ty.m2a"));
    EXPECT_EQ(clitest::DecodeErrors(back / (stem + ".m2v")), "");
    EXPECT_EQ(clitest::DecodeErrors(back / (stem + ".m2a"), "mp3"), "");  // ffmpeg's MPEG audio demuxer reads Layer II

    // Stamps: the recording's own, moved by one constant for both streams
    // (the multiplexer's start and the 100 seconds of the input side).
    clitest::ExpectedRun e = clitest::Expect(rec, {});
    VobRun r = RunVob(ps);
    ASSERT_EQ(r.video.size(), e.video.size());
    ASSERT_EQ(r.audio.size(), e.audio.size());
    uint32_t shift = r.video[0].pts - e.video[0].pts;
    std::vector<int64_t> vpts = ProbePts(ps, "v:0");
    ASSERT_EQ(vpts.size(), e.video.size());
    // The recording ends inside a group: an unstamped reference picture of
    // that group is counted without the B-pictures that never came.
    size_t lastRef = 0;
    for (size_t i = 0; i < r.video.size(); ++i)
        if (PictureType(r.video[i].bytes.data(), r.video[i].bytes.size()) != 3) lastRef = i;
    size_t stamped = 0;
    for (size_t i = 0; i < e.video.size(); ++i) {
        if (i < lastRef || vpts[i] >= 0) {
            EXPECT_EQ(r.video[i].pts, e.video[i].pts + shift) << i;
        }
        if (vpts[i] >= 0) {
            EXPECT_EQ(r.video[i].pts, static_cast<uint32_t>(vpts[i] + kShift)) << i;
            ++stamped;
        }
    }
    EXPECT_GT(stamped, 0u);
    for (size_t i = 0; i < e.audio.size(); ++i) EXPECT_EQ(r.audio[i].pts, e.audio[i].pts + shift) << i;

    // A key file from the program stream: its I-pictures, stamped the same.
    ASSERT_EQ(RunJob(JobKind::kKey, ps, back, &log), ProcessStatus::kDone) << log;
    KeyFileReader reader;
    std::string message;
    ASSERT_EQ(reader.Open((back / (stem + ".key")).string(), &message), KeyOpenResult::kOk) << message;
    ASSERT_TRUE(reader.IndexPass());
    EXPECT_EQ(reader.sourcePath(), ps.string());
    EXPECT_TRUE(reader.badChunks().empty());
    EXPECT_EQ(reader.width(), rec.m.width);
    EXPECT_EQ(reader.height(), rec.m.height);
    std::vector<uint32_t> iPts;
    for (const Captured& v : r.video)
        if (PictureType(v.bytes.data(), v.bytes.size()) == 1) iPts.push_back(v.pts);
    ASSERT_EQ(reader.lastKeyFrame() + 1, static_cast<int32_t>(iPts.size()));
    for (int32_t k = 0; k <= reader.lastKeyFrame(); ++k) {
        KeyRecordHeader h;
        ASSERT_TRUE(reader.RecordOfKeyFrame(k, h));
        EXPECT_EQ(h.pts, iPts[static_cast<size_t>(k)]) << k;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Multiplexers, OwnMuxRoundTrip,
    ::testing::Values(MuxCase{"mpg_dtivo", tg::Family::kDTivo, tg::VideoRate::k2997, JobKind::kMux, "mpg"},
                      MuxCase{"vob_dtivo", tg::Family::kDTivo, tg::VideoRate::k2997, JobKind::kVob, "vob"},
                      MuxCase{"vob_series2_25", tg::Family::kSeries2, tg::VideoRate::k25, JobKind::kVob, "vob"}),
    [](const ::testing::TestParamInfo<MuxCase>& p) { return p.param.name; });

}  // namespace
}  // namespace velmora::vobtest
