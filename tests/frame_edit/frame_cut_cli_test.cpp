// Cuts exact to the picture through velmora-cli on tygen recordings: the
// mux and vob jobs keep exactly the pictures before the start entry and
// from after the end entry, ffmpeg decodes the output cleanly, the pictures
// around the re-encoded stretches are the group-accurate job's own, a DVD
// title set is built from the VOB, and files of the user's that carry the
// temporary names beside the output are left alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>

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

double Psnr(const uint8_t* a, const uint8_t* b, size_t n) {
    double se = 0;
    for (size_t i = 0; i < n; ++i) se += (a[i] - b[i]) * (a[i] - b[i]);
    return se == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(n) / se);
}

// ffprobe's csv rows of one stream, each split at its commas (the blank
// lines and trailing commas side data leaves are dropped).
std::vector<std::vector<std::string>> Probe(const fs::path& file, const char* stream, const char* entries) {
    const CliResult r = RunProgram({"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries", entries, "-of",
                                    "csv=p=0", file.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::vector<std::string>> rows;
    std::stringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> row;
        std::stringstream cells(line);
        for (std::string cell; std::getline(cells, cell, ',');)
            if (!cell.empty()) row.push_back(cell);
        if (!row.empty()) rows.push_back(row);
    }
    return rows;
}

// What ffprobe sees of an output: its pictures (time stamp and fields, in
// display order) and its audio packets.
struct Probed {
    std::vector<std::pair<int64_t, int>> pictures;
    std::vector<std::pair<int64_t, int64_t>> audio;  // pts, duration
    int64_t fields = 0;
};
// -1 for "N/A".
int64_t Number(const std::string& text) {
    if (text == "N/A") return -1;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    EXPECT_TRUE(end != text.c_str() && *end == '\0') << "ffprobe gave \"" << text << "\"";
    return v;
}
// `stampedI`: only the I-pictures carry time stamps (a VOB's), the others'
// are ffmpeg's guesses and count as none.
Probed ProbeOutput(const fs::path& file, bool stampedI) {
    Probed p;
    for (const auto& row : Probe(file, "v", "frame=pts,pict_type,repeat_pict")) {
        EXPECT_EQ(row.size(), 3u);
        if (row.size() != 3) continue;
        const int64_t pts = stampedI && row[1] != "I" ? -1 : Number(row[0]);
        p.pictures.push_back({pts, 2 + static_cast<int>(Number(row[2]))});
        p.fields += p.pictures.back().second;
    }
    for (const auto& row : Probe(file, "a", "packet=pts,duration")) {
        EXPECT_EQ(row.size(), 2u);
        if (row.size() == 2) p.audio.push_back({Number(row[0]), Number(row[1])});
    }
    return p;
}

// A tygen recording "x.ty" in a directory: its pictures in display order,
// the display indexes of its I-pictures, and ffmpeg's decoding of its video.
struct Source {
    Recording rec;
    std::vector<const tg::ManifestPicture*> shown;
    std::vector<size_t> keys;

    std::string Make(const fs::path& dir, tg::Family family, tg::VideoRate rate, bool pulldown, double seconds) {
        RecordingSpec spec;
        spec.family = family;
        spec.rate = rate;
        spec.seconds = seconds;
        spec.pulldown = pulldown;
        std::string error = GenerateRecording(spec, dir / "x.ty", rec);
        for (const tg::ManifestPicture& p : rec.m.pictures) shown.push_back(&p);
        std::sort(shown.begin(), shown.end(), [](auto* a, auto* b) { return a->pts < b->pts; });
        for (size_t i = 0; i < shown.size(); ++i)
            if (shown[i]->type == 'I') keys.push_back(i);
        return error;
    }
    std::vector<uint8_t> Decoded(const fs::path& dir) const {
        std::vector<uint8_t> es;
        for (const tg::ManifestPicture& p : rec.m.pictures) {
            const auto bytes = rec.video.Bytes(rec.video.pictures.at(p.source));
            es.insert(es.end(), bytes.begin(), bytes.end());
        }
        WriteFile(dir / "source.m2v", es);
        return DecodedFrames(dir / "source.m2v", dir / "source.yuv");
    }
    size_t FrameBytes() const { return size_t{rec.m.width} * rec.m.height * 3 / 2; }
};

struct Case {
    const char* name;
    tg::Family family;
    tg::VideoRate rate;
    const char* job;
    const char* ext;
    bool pulldown;
    int startEntry, endEntry;  // field entries in the cut's start and end groups
};

class FrameCutCli : public ::testing::TestWithParam<Case> {};

TEST_P(FrameCutCli, KeepsExactlyThePicturesOutsideTheChosenFields) {
    const Case& c = GetParam();
    ScratchDir dir;
    Source src;
    ASSERT_EQ(src.Make(dir.path(), c.family, c.rate, c.pulldown, 6), "");
    const Recording& rec = src.rec;
    const auto& shown = src.shown;
    const auto& keys = src.keys;
    ASSERT_GT(keys.size(), 6u);
    const size_t kFrameBytes = src.FrameBytes();
    auto groupFields = [&](size_t k) {
        std::vector<uint8_t> f;
        for (size_t i = keys[k]; i < keys[k + 1]; ++i) f.push_back(static_cast<uint8_t>(shown[i]->fields));
        return f;
    };
    const std::vector<uint8_t> startFields = groupFields(2), endFields = groupFields(4);
    const int group = static_cast<int>(startFields.size());
    ASSERT_EQ(endFields.size(), startFields.size());
    const int keptBefore = FramesBeforeCutStart(startFields, c.startEntry);
    const int keptAfter = group - FirstFrameAfterCutEnd(endFields, c.endEntry);
    const size_t startFrame = keys[2] + static_cast<size_t>(keptBefore);
    const size_t endFrame = keys[5] - static_cast<size_t>(keptAfter);
    const std::string times = FormatClockTime(shown[keys[2]]->pts) + "   " + FormatClockTime(shown[keys[4]]->pts);
    // The last picture begun is never finished: no job shows it.
    const size_t lost = static_cast<size_t>(
        std::find(shown.begin(), shown.end(), &rec.m.pictures.back()) - shown.begin());
    // The source pictures each job shows: the group cut from key 2 to key 4,
    // the exact one from the start entry to the end entry.
    std::vector<size_t> kept[2];
    for (size_t i = 0; i < shown.size(); ++i) {
        if (i == lost) continue;
        if (i < keys[2] || i >= keys[4]) kept[0].push_back(i);
        if (i < startFrame || i >= endFrame) kept[1].push_back(i);
    }
    auto span = [&](size_t from, size_t to) {  // ticks the source pictures [from, to) are shown
        uint64_t f = 0;
        for (size_t i = from; i < to; ++i) f += shown[i]->fields;
        return static_cast<double>(f) * rec.m.frameTicks / 2;
    };

    // The group-accurate job, then the exact one, in directories of their own.
    std::vector<uint8_t> frames[2];
    Probed probed[2];
    for (int exact = 0; exact < 2; ++exact) {
        SCOPED_TRACE(exact ? "exact" : "group edges");
        const fs::path d = dir / (exact ? "exact" : "group");
        fs::create_directory(d);
        fs::copy_file(dir / "x.ty", d / "x.ty");
        char numbers[32];
        std::snprintf(numbers, sizeof numbers, "   %4d %4d\n", exact ? c.startEntry : -1, exact ? c.endEntry : -1);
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
        probed[exact] = ProbeOutput(d / out, std::string(c.ext) == "vob");
        if (std::string(c.ext) == "vob") {
            // The join carries a chapter mark.
            const std::vector<uint8_t> chapters = ReadFile(d / (out + ".chp"));
            EXPECT_EQ(CountOf(std::string(chapters.begin(), chapters.end()), "CHAP: "), 1u);
            const CliResult a = RunProgram({"dvdauthor", "-o", (d / "dvd").string(), "-t", (d / out).string()}, d);
            EXPECT_EQ(a.status, 0) << a.out << a.err;
            EXPECT_TRUE(fs::exists(d / "dvd" / "VIDEO_TS" / "VTS_01_1.VOB")) << a.out << a.err;
        }
        // ffprobe counts the source pictures and fields the job keeps; their
        // time stamps run on by the fields each picture shows, across the
        // join too (but for the picture never finished at the end).
        const Probed& p = probed[exact];
        const std::vector<size_t>& k = kept[exact];
        ASSERT_EQ(p.pictures.size(), k.size());
        // In a VOB only the I-pictures carry time stamps: each is measured
        // from the last one stamped.
        int64_t fields = 0, sinceKnown = 0;
        int64_t known = -1;
        for (size_t i = 0; i < k.size(); ++i) {
            EXPECT_EQ(p.pictures[i].second, static_cast<int>(shown[k[i]]->fields)) << "picture " << i;
            fields += shown[k[i]]->fields;
            if (p.pictures[i].first >= 0) {
                if (known >= 0) {
                    EXPECT_NEAR(static_cast<double>(p.pictures[i].first - known), sinceKnown * rec.m.frameTicks / 2.0, 1.0)
                        << "picture " << i;
                }
                known = p.pictures[i].first;
                sinceKnown = 0;
            }
            sinceKnown += shown[k[i]]->fields + (k[i] + 1 == lost ? shown[lost]->fields : 0);
        }
        EXPECT_EQ(p.fields, fields);
        // Where the sound ends against the pictures.
        int64_t videoEnd = -1, after = 0;
        for (size_t i = p.pictures.size(); i-- > 0 && videoEnd < 0;) {
            after += p.pictures[i].second * rec.m.frameTicks / 2;
            if (p.pictures[i].first >= 0) videoEnd = p.pictures[i].first + after;
        }
        ASSERT_FALSE(p.audio.empty());
        std::printf("[ %s ] %s: %zu pictures, %lld fields; audio ends %+.1f ms after the video\n", c.name,
                    exact ? "exact" : "group edges", p.pictures.size(), static_cast<long long>(p.fields),
                    static_cast<double>(p.audio.back().first + p.audio.back().second - videoEnd) / 90.0);
    }

    // The exact cut shows the source's pictures before the start entry and
    // from the end entry on, frame by frame against ffmpeg's decoding of the
    // source; the pictures and fields ffprobe counts are exactly those.
    const std::vector<uint8_t> source = src.Decoded(dir.path());
    ASSERT_EQ(source.size(), shown.size() * kFrameBytes);
    const size_t exactFrames = frames[1].size() / kFrameBytes;
    ASSERT_EQ(exactFrames, kept[1].size());
    size_t identical = 0;
    double worst = 99;
    for (size_t k = 0; k < kept[1].size(); ++k) {
        const double p = Psnr(frames[1].data() + k * kFrameBytes, source.data() + kept[1][k] * kFrameBytes, kFrameBytes);
        identical += p == 99.0;
        worst = std::min(worst, p);
        EXPECT_GE(p, 35.0) << "output picture " << k << ", source picture " << kept[1][k];
    }
    // Only the re-encoded pictures and the two B-pictures shown before the
    // cut (they lean on the re-encoded I-picture) differ.
    EXPECT_GE(identical + 2, kept[1].size() - static_cast<size_t>(keptBefore + keptAfter));
    std::printf("[ %s ] re-encoded pictures: worst %.1f dB PSNR\n", c.name, worst);

    // The group-accurate cut keeps the whole end group; the exact one the
    // pictures before the start entry and those after the end entry: and
    // around them the same pictures.
    const size_t groupFrames = frames[0].size() / kFrameBytes;
    ASSERT_EQ(exactFrames + static_cast<size_t>(group), groupFrames + static_cast<size_t>(keptBefore + keptAfter));
    auto same = [&](size_t i, size_t j) {
        return std::equal(frames[0].begin() + static_cast<ptrdiff_t>(i * kFrameBytes),
                          frames[0].begin() + static_cast<ptrdiff_t>((i + 1) * kFrameBytes),
                          frames[1].begin() + static_cast<ptrdiff_t>(j * kFrameBytes));
    };
    size_t prefix = 0, suffix = 0;
    while (prefix < exactFrames && same(prefix, prefix)) ++prefix;
    while (suffix < exactFrames - prefix && same(groupFrames - 1 - suffix, exactFrames - 1 - suffix)) ++suffix;
    EXPECT_EQ(prefix + suffix, exactFrames - static_cast<size_t>(keptBefore + keptAfter) - 2);
    EXPECT_GT(prefix, static_cast<size_t>(group));
    EXPECT_GT(suffix, static_cast<size_t>(group));

    // Audio: the exact cut keeps as much more sound than the group cut as
    // it shows more pictures, to within one audio frame.
    const double moreVideo = span(keys[2], keys[4]) - span(startFrame, endFrame);
    const double moreAudio = static_cast<double>(static_cast<int64_t>(probed[1].audio.size()) -
                                                 static_cast<int64_t>(probed[0].audio.size())) *
                             rec.m.audioFrameTicks;
    EXPECT_NEAR(moreAudio, moreVideo, rec.m.audioFrameTicks);
}

// A cut to the end that starts on a key frame (group accurate, or at its
// first field entry): the B-pictures shown before that I-picture are sent
// after it and lean on it. They are kept, the group before re-encoded with
// them: the output shows every picture before the cut, decodes cleanly,
// and its sound ends with its pictures.
struct ToEndCase {
    const char* name;
    tg::Family family;
    tg::VideoRate rate;
    bool pulldown;
    const char* job;
    const char* ext;
    int startEntry;  // -1: group accurate
};

class CutToEnd : public ::testing::TestWithParam<ToEndCase> {};

TEST_P(CutToEnd, KeepsThePicturesShownBeforeItsKeyFrame) {
    const ToEndCase& c = GetParam();
    ScratchDir dir;
    Source src;
    ASSERT_EQ(src.Make(dir.path(), c.family, c.rate, c.pulldown, 4), "");
    const Recording& rec = src.rec;
    const auto& shown = src.shown;
    const auto& keys = src.keys;
    ASSERT_GT(keys.size(), 4u);
    const size_t cutAt = keys[3];
    char line[96];
    std::snprintf(line, sizeof line, "%s   %s   %4d   -1\n", FormatClockTime(shown[cutAt]->pts).c_str(),
                  FormatClockTime(0xFFFFFFFFu).c_str(), c.startEntry);
    WriteText(dir / "x.ty.cut", std::string("# cuts\n\n") + line);
    const CliResult r = RunCli({c.job, "x.ty"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("left out"), std::string::npos) << r.out;
    const fs::path out = dir / (std::string("x.ty.") + c.ext);
    EXPECT_EQ(DecodeErrors(out), "");

    // Every picture shown before the cut, and their fields.
    const Probed p = ProbeOutput(out, std::string(c.ext) == "vob");
    int64_t fields = 0;
    for (size_t i = 0; i < cutAt; ++i) fields += shown[i]->fields;
    EXPECT_EQ(p.pictures.size(), cutAt);
    EXPECT_EQ(p.fields, fields);

    // Against ffmpeg's decoding of the source: the group before the cut is re-encoded.
    const std::vector<uint8_t> source = src.Decoded(dir.path());
    const std::vector<uint8_t> frames = DecodedFrames(out, dir / "out.yuv");
    const size_t kFrameBytes = src.FrameBytes();
    ASSERT_EQ(frames.size(), cutAt * kFrameBytes);
    double worst = 99;
    for (size_t k = 0; k < cutAt; ++k)
        worst = std::min(worst, Psnr(frames.data() + k * kFrameBytes, source.data() + k * kFrameBytes, kFrameBytes));
    EXPECT_GE(worst, 35.0);

    // The sound ends with the pictures, to within one audio frame.
    ASSERT_FALSE(p.audio.empty());
    const double videoEnd = static_cast<double>(p.pictures.front().first) + fields * rec.m.frameTicks / 2.0;
    const double audioEnd = static_cast<double>(p.audio.back().first + p.audio.back().second);
    EXPECT_NEAR(audioEnd, videoEnd, rec.m.audioFrameTicks);
    std::printf("[ %s ] %zu pictures; audio ends %+.1f ms after the video; worst %.1f dB PSNR\n", c.name,
                p.pictures.size(), (audioEnd - videoEnd) / 90.0, worst);
}

// Without the group decoder engine a group-accurate cut to the end still
// succeeds: the B-pictures shown before its key frame are left out (said
// in the log), the pictures before them kept as recorded.
TEST(CutToEndFailures, WithoutTheEngineTheBPicturesAreLeftOutAndTheJobSucceeds) {
    ScratchDir dir;
    Recording rec;
    RecordingSpec spec;
    spec.seconds = 4;
    ASSERT_EQ(GenerateRecording(spec, dir / "x.ty", rec), "");
    std::vector<uint32_t> keys;
    for (const tg::ManifestPicture& p : rec.m.pictures)
        if (p.type == 'I') keys.push_back(p.pts);
    ASSERT_GT(keys.size(), 4u);
    WriteText(dir / "x.ty.cut", "# cuts\n\n" + FormatClockTime(keys[3]) + "   " + FormatClockTime(0xFFFFFFFFu) + "   -1   -1\n");
    const fs::path bin = dir / "bin";
    fs::create_directory(bin);
    fs::copy_file(CliPath(), bin / "velmora-cli");
    const CliResult r = RunProgram({(bin / "velmora-cli").string(), "mux", "x.ty"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(CountOf(r.out, "Cut 0 runs to the end from a key frame: the 2 B-pictures shown before it could not be "
                             "re-encoded with the group before (the group decoder engine could not be loaded) and are "
                             "left out.\n"),
              1u)
        << r.out;
    EXPECT_EQ(DecodeErrors(dir / "x.ty.mpg"), "");
    const size_t before = static_cast<size_t>(std::count_if(rec.m.pictures.begin(), rec.m.pictures.end(),
                                                            [&](const tg::ManifestPicture& p) { return p.pts < keys[3]; }));
    EXPECT_EQ(ProbeOutput(dir / "x.ty.mpg", false).pictures.size(), before - 2);
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, CutToEnd,
    ::testing::Values(ToEndCase{"dtivo_mux", tg::Family::kDTivo, tg::VideoRate::k2997, false, "mux", "mpg", -1},
                      ToEndCase{"series2_25hz_vob", tg::Family::kSeries2, tg::VideoRate::k25, false, "vob", "vob", -1},
                      ToEndCase{"dtivo_pulldown_exact_mux", tg::Family::kDTivo, tg::VideoRate::k2997, true, "mux", "mpg", 0}),
    [](const ::testing::TestParamInfo<ToEndCase>& i) { return std::string(i.param.name); });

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
    ::testing::Values(Case{"dtivo_mux", tg::Family::kDTivo, tg::VideoRate::k2997, "mux", "mpg", false, 7, 8},
                      Case{"series2_25hz_vob", tg::Family::kSeries2, tg::VideoRate::k25, "vob", "vob", false, 7, 8},
                      Case{"standalone_mux", tg::Family::kStandalone, tg::VideoRate::k2997, "mux", "mpg", false, 7, 8},
                      Case{"dtivo_25hz_gop_vob", tg::Family::kDTivo, tg::VideoRate::k25, "vob-new", "vob", false, 7, 8},
                      // film: entry 7 is the third field of picture 2, entry 12 of picture 4
                      Case{"dtivo_pulldown_mux", tg::Family::kDTivo, tg::VideoRate::k2997, "mux", "mpg", true, 7, 12},
                      Case{"series2_pulldown_vob", tg::Family::kSeries2, tg::VideoRate::k2997, "vob", "vob", true, 7, 12}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace velmora::clitest
