// The mkv and mp4 jobs end to end on tygen recordings of every family,
// clean and damaged, with and without cuts: each file must hold what the
// multiplexer's program stream holds (the same pictures and audio frames,
// the same offset between the tracks), decode cleanly, carry the chapter
// points where the VOB chapter file puts them, and, as Matroska, be taken
// by mkvmerge.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "../cli/cli_run.h"
#include "../cli/recording_expect.h"
#include "../mux/mux_media.h"
#include "common/clock_time.h"
#include "container_probe.h"
#include "tests/support/job_run.h"

namespace velmora::containertest {
namespace {

namespace fs = std::filesystem;
namespace tg = velmora::tygen;
using clitest::Recording;
using muxtest::Probe;
using muxtest::ProbeFile;

using test::JobRun;
using test::RunFileJob;

// Index of the video stream in a probe (-1 when there is none).
int VideoIndex(const Probe& p) {
    for (size_t i = 0; i < p.codecs.size(); ++i)
        if (p.codecs[i] == "mpeg2video") return static_cast<int>(i);
    return -1;
}

struct Written {
    fs::path mpg, mkv, mp4;
};

// The multiplexer's program stream and both containers of one recording,
// each in a directory of its own.
Written RunAll(const fs::path& input, const fs::path& dir) {
    Written w;
    const struct {
        JobKind kind;
        fs::path* out;
        const char* ext;
    } jobs[] = {{JobKind::kMux, &w.mpg, "mpg"}, {JobKind::kMkv, &w.mkv, "mkv"}, {JobKind::kMp4, &w.mp4, "mp4"}};
    for (const auto& j : jobs) {
        const fs::path out = dir / j.ext;
        fs::create_directory(out);
        const JobRun run = RunFileJob(input, j.kind, out);
        EXPECT_EQ(run.status, ProcessStatus::kDone) << j.ext << ":\n" << run.log;
        *j.out = out / (input.filename().string() + "." + j.ext);
    }
    return w;
}

// What the container holds against the program stream: codecs, pictures,
// audio frames, and the audio start against the video start to the ms.
void SameAsMux(const fs::path& file, const fs::path& mpg) {
    SCOPED_TRACE(file.string());
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(clitest::DecodeErrors(file), "");
    const Probe c = ProbeFile(file.string()), m = ProbeFile(mpg.string());
    ASSERT_EQ(c.codecs.size(), m.codecs.size()) << c.raw << m.raw;
    const int cv = VideoIndex(c), mv = VideoIndex(m);
    ASSERT_GE(cv, 0) << c.raw;
    ASSERT_GE(mv, 0) << m.raw;
    EXPECT_EQ(c.frames[static_cast<size_t>(cv)], m.frames[static_cast<size_t>(mv)]) << c.raw << m.raw;
    if (c.codecs.size() == 2) {
        const size_t ca = 1 - static_cast<size_t>(cv), ma = 1 - static_cast<size_t>(mv);
        const bool mp4 = file.extension() == ".mp4";
        EXPECT_EQ(c.codecs[ca], AudioCodecName(mp4 ? ContainerKind::kMp4 : ContainerKind::kMatroska,
                                               m.codecs[ma] == "ac3"));
        EXPECT_TRUE(m.codecs[ma] == "ac3" || m.codecs[ma] == "mp2") << m.raw;
        EXPECT_EQ(c.frames[ca], m.frames[ma]) << c.raw << m.raw;
        EXPECT_NEAR(c.startTimes[ca] - c.startTimes[static_cast<size_t>(cv)],
                    m.startTimes[ma] - m.startTimes[static_cast<size_t>(mv)], 0.0011)
            << c.raw << m.raw;
    }
    if (file.extension() == ".mkv") EXPECT_EQ(MkvmergeComplaint(file), "");
}

using clitest::RecordingCase;

class ContainerRecordings : public ::testing::TestWithParam<RecordingCase> {};

TEST_P(ContainerRecordings, HoldWhatTheMultiplexerWrites) {
    const RecordingCase& c = GetParam();
    clitest::ScratchDir dir;
    Recording rec;
    const fs::path input = dir / "show.ty";
    clitest::RecordingSpec spec{.family = c.family, .audio = c.audio, .rate = c.rate, .seconds = 14};
    if (c.fault[0] != '\0') spec.faults = {c.fault};
    ASSERT_EQ(clitest::GenerateRecording(spec, input, rec), "");
    const Written w = RunAll(input, dir.path());
    SameAsMux(w.mkv, w.mpg);
    SameAsMux(w.mp4, w.mpg);
    for (const fs::path& f : {w.mkv, w.mp4}) {
        const Chapters ch = ProbeChapters(f);
        EXPECT_TRUE(ch.starts.empty()) << ch.raw;
        EXPECT_EQ(ch.title, "show") << ch.raw;
    }
}

// The multiplexer's recordings, clean and damaged.
INSTANTIATE_TEST_SUITE_P(
    Families, ContainerRecordings, ::testing::ValuesIn(clitest::MuxRecordings(clitest::RecordingSet::kAll)),
    [](const ::testing::TestParamInfo<RecordingCase>& p) { return std::string(p.param.name); });

// Cuts and chapter points.
class ContainerCuts : public ::testing::Test {
protected:
    void SetUp() override {
        input = dir / "show.ty";
        ASSERT_EQ(clitest::GenerateRecording({.family = tg::Family::kSeries2, .seconds = 30}, input, rec), "");
        for (const tg::ManifestPicture& v : rec.m.pictures)
            if (v.type == 'I') iTimes.push_back(v.pts);
        std::sort(iTimes.begin(), iTimes.end());
        ASSERT_GT(iTimes.size(), 30u);
    }
    void WriteCuts(const std::string& lines) { clitest::WriteText(dir / "show.ty.cut", lines); }
    static std::string CutLine(uint32_t s, uint32_t e) {
        return FormatClockTime(s) + "   " + FormatClockTime(e) + "     -1   -1\n";
    }

    clitest::ScratchDir dir;
    fs::path input;
    Recording rec;
    std::vector<uint32_t> iTimes;  // display times of the I-pictures
};

// Chapter times of a VOB chapter file ("CHAP: " and "CHP2: "), sorted, in seconds.
std::vector<double> ChapterFileTimes(const fs::path& chp) {
    std::vector<double> out;
    std::istringstream in(test::ReadText(chp));
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("CHAP: ", 0) == 0 || line.rfind("CHP2: ", 0) == 0)
            out.push_back(ParseClockTime(line.substr(6).c_str()) / 90000.0);
    std::sort(out.begin(), out.end());
    return out;
}

TEST_F(ContainerCuts, JoinsAndChapterPointsBecomeChaptersWhereTheVobPutsThem) {
    WriteCuts(CutLine(iTimes[4], iTimes[8]) + CutLine(iTimes[16], iTimes[21]) + "CHAP:" +
              FormatClockTime(iTimes[12] + 500 * 90) + "\nCHAP:" + FormatClockTime(iTimes[28]) + "\n");
    const Written w = RunAll(input, dir.path());
    SameAsMux(w.mkv, w.mpg);
    SameAsMux(w.mp4, w.mpg);
    const fs::path vobDir = dir / "vob";
    fs::create_directory(vobDir);
    const JobRun vob = RunFileJob(input, JobKind::kVob, vobDir);
    ASSERT_EQ(vob.status, ProcessStatus::kDone) << vob.log;
    // Chapter times against the first picture shown, in both.
    const Probe vp = ProbeFile((vobDir / "show.ty.vob").string());
    ASSERT_GE(VideoIndex(vp), 0) << vp.raw;
    std::vector<double> want = ChapterFileTimes(vobDir / "show.ty.vob.chp");
    ASSERT_EQ(want.size(), 4u);
    for (double& t : want) t -= vp.startTimes[static_cast<size_t>(VideoIndex(vp))];
    for (const fs::path& f : {w.mkv, w.mp4}) {
        SCOPED_TRACE(f.string());
        const Probe p = ProbeFile(f.string());
        ASSERT_GE(VideoIndex(p), 0) << p.raw;
        const Chapters ch = ProbeChapters(f);
        std::vector<double> got = ch.starts;
        // MP4 chapters cover the stream from its start: one more, at zero.
        if (f.extension() == ".mp4") {
            ASSERT_FALSE(got.empty()) << ch.raw;
            EXPECT_EQ(got.front(), 0.0) << ch.raw;
            got.erase(got.begin());
        }
        ASSERT_EQ(got.size(), want.size()) << ch.raw;
        for (size_t i = 0; i < want.size(); ++i)
            EXPECT_NEAR(got[i] - p.startTimes[static_cast<size_t>(VideoIndex(p))], want[i], 0.0011)
                << "chapter " << i << "\n" << ch.raw;
        // Each chapter runs to the next; the last to the end of the stream.
        for (size_t i = 0; i + 1 < ch.starts.size(); ++i) EXPECT_DOUBLE_EQ(ch.ends[i], ch.starts[i + 1]);
    }
}

TEST_F(ContainerCuts, CutsFromTheStartAndToTheEndFinishTheJob) {
    // From time zero (written as time stamp 1) and to the end of the
    // recording (0xFFFFFFFF): the reading stops ten seconds into the last
    // cut, and that is the end of a finished job.
    WriteCuts(CutLine(1, iTimes[3]) + CutLine(iTimes[12], 0xFFFFFFFFu));
    const Written w = RunAll(input, dir.path());
    SameAsMux(w.mkv, w.mpg);
    SameAsMux(w.mp4, w.mpg);
    // The one join is the first picture: its chapter starts the stream.
    for (const fs::path& f : {w.mkv, w.mp4}) {
        const Chapters ch = ProbeChapters(f);
        ASSERT_EQ(ch.starts.size(), 1u) << ch.raw;
        EXPECT_EQ(ch.starts[0], 0.0) << ch.raw;
    }
}

TEST_F(ContainerCuts, FrameAccurateEdgesAsTheMultiplexerMakesThem) {
    // The same cut at its group edges first, for the count it would give.
    WriteCuts(CutLine(iTimes[4], iTimes[8]));
    const fs::path gae = dir / "gae";
    fs::create_directory(gae);
    const JobRun edges = RunFileJob(input, JobKind::kMux, gae);
    ASSERT_EQ(edges.status, ProcessStatus::kDone) << edges.log;
    const Probe g = ProbeFile((gae / "show.ty.mpg").string());
    ASSERT_GE(VideoIndex(g), 0) << g.raw;
    // Field entries at both edges: the pictures that stay of each edge's
    // group are re-encoded and spliced in, in the containers as in the
    // program stream.
    WriteCuts(FormatClockTime(iTimes[4]) + "   " + FormatClockTime(iTimes[8]) + "      9    1\n");
    const Written w = RunAll(input, dir.path());
    SameAsMux(w.mkv, w.mpg);
    SameAsMux(w.mp4, w.mpg);
    const Probe m = ProbeFile(w.mpg.string());
    ASSERT_GE(VideoIndex(m), 0) << m.raw;
    EXPECT_NE(m.frames[static_cast<size_t>(VideoIndex(m))], g.frames[static_cast<size_t>(VideoIndex(g))]) << m.raw;
}

TEST(ContainerNaming, ATakenNameIsNeverOverwritten) {
    clitest::ScratchDir dir;
    Recording rec;
    const fs::path input = dir / "show.ty";
    ASSERT_EQ(clitest::GenerateRecording({.seconds = 6}, input, rec), "");
    for (const char* ext : {"mkv", "mp4"}) {
        const fs::path taken = dir / (std::string("show.ty.") + ext);
        clitest::WriteText(taken, "keep me");
        const JobRun run = RunFileJob(input, std::string(ext) == "mkv" ? JobKind::kMkv : JobKind::kMp4, dir.path());
        ASSERT_EQ(run.status, ProcessStatus::kDone) << run.log;
        EXPECT_EQ(test::ReadText(taken), "keep me");
        const fs::path next = dir / (std::string("show.ty-1.") + ext);
        EXPECT_EQ(clitest::DecodeErrors(next), "");
    }
}

}  // namespace
}  // namespace velmora::containertest
