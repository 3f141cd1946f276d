// Cuts exact to the picture through velmora-cli on tygen recordings: the
// mux and vob jobs keep exactly the pictures before the start entry and
// from after the end entry, ffmpeg decodes the output cleanly, the pictures
// around the re-encoded stretches are the group-accurate job's own, a DVD
// title set is built from the VOB, and files of the user's that carry the
// temporary names beside the output are left alone.
#include <gtest/gtest.h>

#include <algorithm>

#include "cli_run.h"
#include "common/clock_time.h"
#include "common/field_frames.h"
#include "recording_expect.h"

namespace velmora::clitest {
namespace {

namespace tg = velmora::tygen;

std::vector<uint8_t> DecodedFrames(const fs::path& file, const fs::path& raw) {
    const CliResult r = RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", file.string(), "-map", "0:v", "-fps_mode", "passthrough",
                                    "-f", "rawvideo", "-pix_fmt", "yuv420p", raw.string()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return ReadFile(raw);
}

struct Case {
    const char* name;
    tg::Family family;
    tg::VideoRate rate;
    const char* job;
    const char* ext;
};

class FrameCutCli : public ::testing::TestWithParam<Case> {};

TEST_P(FrameCutCli, KeepsExactlyThePicturesOutsideTheChosenFields) {
    const Case& c = GetParam();
    ScratchDir dir;
    Recording rec;
    RecordingSpec spec;
    spec.family = c.family;
    spec.rate = c.rate;
    spec.seconds = 6;
    ASSERT_EQ(GenerateRecording(spec, dir / "x.ty", rec), "");
    std::vector<uint32_t> keys;
    for (const tg::ManifestPicture& p : rec.m.pictures)
        if (p.type == 'I') keys.push_back(p.pts);
    ASSERT_GT(keys.size(), 6u);
    const size_t kFrameBytes = size_t{rec.m.width} * rec.m.height * 3 / 2;
    // Whole groups at 29.97 Hz hold 15 pictures, at 25 Hz 12.
    const int group = c.rate == tg::VideoRate::k25 ? 12 : 15;
    const int startEntry = 7, endEntry = 8;
    const std::vector<uint8_t> fields(static_cast<size_t>(group), 2);
    const int keptBefore = FramesBeforeCutStart(fields, startEntry);
    const int keptAfter = group - FirstFrameAfterCutEnd(fields, endEntry);
    const std::string times = FormatClockTime(keys[2]) + "   " + FormatClockTime(keys[4]);

    // The group-accurate job, then the exact one, in directories of their own.
    std::vector<uint8_t> frames[2];
    for (int exact = 0; exact < 2; ++exact) {
        SCOPED_TRACE(exact ? "exact" : "group edges");
        const fs::path d = dir / (exact ? "exact" : "group");
        fs::create_directory(d);
        fs::copy_file(dir / "x.ty", d / "x.ty");
        char numbers[32];
        std::snprintf(numbers, sizeof numbers, "   %4d %4d\n", exact ? startEntry : -1, exact ? endEntry : -1);
        WriteText(d / "x.ty.cut", "# cuts\n\n" + times + numbers);
        const std::string out = std::string("x.ty.") + c.ext;
        WriteText(d / (out + ".m2v"), "mine");
        WriteText(d / (out + ".y4m"), "mine too");
        const CliResult r = RunCli({c.job, "x.ty"}, d);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.out.find("failed"), std::string::npos) << r.out;
        EXPECT_EQ(DecodeErrors(d / out), "");
        EXPECT_EQ(ReadFile(d / (out + ".m2v")).size(), 4u);
        EXPECT_EQ(ReadFile(d / (out + ".y4m")).size(), 8u);
        frames[exact] = DecodedFrames(d / out, d / "frames.yuv");
        if (std::string(c.ext) == "vob") {
            // The join carries a chapter mark.
            const std::vector<uint8_t> chapters = ReadFile(d / (out + ".chp"));
            EXPECT_EQ(CountOf(std::string(chapters.begin(), chapters.end()), "CHAP: "), 1u);
            const CliResult a = RunProgram({"dvdauthor", "-o", (d / "dvd").string(), "-t", (d / out).string()}, d);
            EXPECT_EQ(a.status, 0) << a.out << a.err;
            EXPECT_TRUE(fs::exists(d / "dvd" / "VIDEO_TS" / "VTS_01_1.VOB")) << a.out << a.err;
        }
    }
    // The group-accurate cut keeps the whole end group; the exact one the
    // pictures before the start entry and those after the end entry: and
    // around them the same pictures.
    const size_t groupFrames = frames[0].size() / kFrameBytes, exactFrames = frames[1].size() / kFrameBytes;
    ASSERT_EQ(exactFrames + static_cast<size_t>(group), groupFrames + static_cast<size_t>(keptBefore + keptAfter));
    auto same = [&](size_t i, size_t j) {
        return std::equal(frames[0].begin() + static_cast<ptrdiff_t>(i * kFrameBytes),
                          frames[0].begin() + static_cast<ptrdiff_t>((i + 1) * kFrameBytes),
                          frames[1].begin() + static_cast<ptrdiff_t>(j * kFrameBytes));
    };
    size_t prefix = 0, suffix = 0;
    while (prefix < exactFrames && same(prefix, prefix)) ++prefix;
    while (suffix < exactFrames - prefix && same(groupFrames - 1 - suffix, exactFrames - 1 - suffix)) ++suffix;
    // Only the re-encoded pictures and the two B-pictures shown before the
    // cut (they lean on the re-encoded I-picture) differ.
    EXPECT_EQ(prefix + suffix, exactFrames - static_cast<size_t>(keptBefore + keptAfter) - 2);
    EXPECT_GT(prefix, static_cast<size_t>(group));
    EXPECT_GT(suffix, static_cast<size_t>(group));
}

// velmora-cli copied where no group decoder engine lies beside it: the
// exact edge fails the job, and the output ends, decodable, at the cut. With
// the engine but no mpeg2enc on the way, the edge is cut at its group edge
// and the job goes on.
TEST(FrameCutCliFailures, NoEngineFailsTheJobAndNoEncoderFallsBack) {
    ScratchDir dir;
    Recording rec;
    RecordingSpec spec;
    spec.seconds = 6;
    ASSERT_EQ(GenerateRecording(spec, dir / "x.ty", rec), "");
    std::vector<uint32_t> keys;
    for (const tg::ManifestPicture& p : rec.m.pictures)
        if (p.type == 'I') keys.push_back(p.pts);
    ASSERT_GT(keys.size(), 6u);
    WriteText(dir / "x.ty.cut", "# cuts\n\n" + FormatClockTime(keys[2]) + "   " + FormatClockTime(keys[4]) + "      7    8\n");
    const fs::path bin = dir / "bin";
    fs::create_directory(bin);
    fs::copy_file(CliPath(), bin / "velmora-cli");

    CliResult r = RunProgram({(bin / "velmora-cli").string(), "mux", "x.ty"}, dir.path());
    EXPECT_NE(r.status, 0) << r.out;
    EXPECT_EQ(CountOf(r.out, "\n\nFramedec ERROR: Could not open the DLL!\nPlease make sure it is in the same directory as "
                             "the EXE!\nLeaving...\n"),
              1u)
        << r.out;
    ASSERT_TRUE(fs::exists(dir / "x.ty.mpg"));
    EXPECT_EQ(DecodeErrors(dir / "x.ty.mpg"), "");
    const CliResult probe = RunProgram({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                                        "packet=pts", "-of", "csv=p=0", (dir / "x.ty.mpg").string()});
    size_t pictures = 0;
    for (size_t p = probe.out.find('\n'); p != std::string::npos; p = probe.out.find('\n', p + 1)) ++pictures;
    const size_t before = static_cast<size_t>(std::count_if(rec.m.pictures.begin(), rec.m.pictures.end(),
                                                            [&](const tg::ManifestPicture& p) { return p.pts < keys[2]; }));
    EXPECT_GT(pictures, 0u);
    EXPECT_LE(pictures, before);

    // The engine beside it, no encoder anywhere it looks.
    fs::copy_file(fs::path(CliPath()).parent_path() / "libquorvex.so", bin / "libquorvex.so");
    fs::remove(dir / "x.ty.mpg");
    ProcessOptions noEncoder;
    noEncoder.workingDir = dir.path();
    noEncoder.extraEnv = {"PATH=/nonexistent"};
    noEncoder.mergeOutput = true;
    const ProcessResult g = RunProcess({(bin / "velmora-cli").string(), "mux", "x.ty"}, noEncoder);
    EXPECT_EQ(g.status, 0) << g.out;
    EXPECT_EQ(CountOf(g.out, "failed: cannot find mpeg2enc; the cut start is put at the group edge.\n"), 1u) << g.out;
    EXPECT_EQ(CountOf(g.out, "failed: cannot find mpeg2enc; the cut end is put at the group edge.\n"), 1u) << g.out;
    EXPECT_EQ(DecodeErrors(dir / "x.ty.mpg"), "");
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, FrameCutCli,
    ::testing::Values(Case{"dtivo_mux", tg::Family::kDTivo, tg::VideoRate::k2997, "mux", "mpg"},
                      Case{"series2_25hz_vob", tg::Family::kSeries2, tg::VideoRate::k25, "vob", "vob"},
                      Case{"standalone_mux", tg::Family::kStandalone, tg::VideoRate::k2997, "mux", "mpg"},
                      Case{"dtivo_25hz_gop_vob", tg::Family::kDTivo, tg::VideoRate::k25, "vob-new", "vob"}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace velmora::clitest
