// The multiplex jobs end to end on tygen recordings: every family, coding
// and rate, the damaged recordings, the pack sizes, cuts and chapters, and
// the split multiplex. The streams are read back independently, compared
// with what the manifest implies and decoded by ffmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "../cli/cli_run.h"
#include "../cli/recording_expect.h"
#include "common/clock_time.h"
#include "mux_media.h"
#include "ps_reader.h"
#include "tests/support/job_run.h"
#include "tests/support/same_bytes.h"
#include "velmora/output/cut_mux.h"

namespace velmora::muxtest {
namespace {

namespace fs = std::filesystem;
namespace tg = velmora::tygen;
using clitest::ExpectedNode;
using clitest::Recording;

using test::JobRun;
using test::RunFileJob;

// Offsets at which each node starts in the concatenated stream.
std::vector<size_t> Starts(const std::vector<ExpectedNode>& nodes) {
    // A running byte count gives the offsets: nodes of 100, 250 and 80 bytes start at 0, 100 and
    // 350. The result is ascending, which the binary search in StampOffsets needs, and index i
    // belongs to node i.
    std::vector<size_t> out;
    size_t at = 0;
    for (const ExpectedNode& n : nodes) {
        out.push_back(at);
        at += n.bytes.size();
    }
    return out;
}

// Written time minus source time of every time-stamped unit, as a set; a
// single value means one base for both streams and no drift anywhere.
std::map<uint32_t, int> StampOffsets(const Stream& s, const std::vector<ExpectedNode>& video,
                                     const std::vector<ExpectedNode>& audio) {
    // The key is the difference and the value is how many stamps had it, so a failure can show
    // whether one unit or many went astray.
    std::map<uint32_t, int> offsets;
    auto scan = [&](const std::vector<Stream::Ref>& refs, const std::vector<ExpectedNode>& nodes, bool skipAc3) {
        const std::vector<size_t> starts = Starts(nodes);
        // Position in the elementary stream of the current packet's first byte, on the same scale
        // as the offsets from Starts.
        size_t at = 0;
        for (const Stream::Ref& r : refs) {
            const Pes& p = s.at(r);
            // AC-3 travels in private stream 1 (id 0xBD), where four header bytes precede the
            // audio. They are not part of the source frames, so counting them would shift every
            // later position.
            const size_t skip = skipAc3 && p.id == 0xBD ? 4 : 0;
            const size_t len = p.payload.size() - skip;
            if (p.pts >= 0) {
                // The time stamp belongs to the first unit that starts in the packet.
                auto it = std::lower_bound(starts.begin(), starts.end(), at);
                // With units at 0, 100 and 350, a packet covering bytes 80 to 199 finds 100 and
                // takes that unit's source time. One covering 120 to 299 finds 350, which lies
                // beyond its end, so its stamp is not counted.
                if (it != starts.end() && *it < at + len) {
                    const uint32_t src = nodes[static_cast<size_t>(it - starts.begin())].pts;
                    // The subtraction is modulo 2^32, so a written time below its source time
                    // still gives one consistent key for the whole stream.
                    ++offsets[static_cast<uint32_t>(p.pts) - src];
                }
            }
            // Packets without a time stamp move the position too, otherwise the next stamped
            // packet would be matched to too early a unit.
            at += len;
        }
    };
    // Both scans fill the same map, so a base that differs between video and audio shows up as a
    // second key.
    scan(s.videoPes, video, false);
    scan(s.audioPes, audio, true);
    return offsets;
}

// One job with the extension it adds after "show.ty." and whether its output is a VOB, which
// decides if a navigation pack and a chapter file are expected.
struct JobCase {
    JobKind kind;
    const char* ext;
    bool vob;
};

constexpr JobCase kJobs[] = {
    {JobKind::kMux, "mpg", false},
    {JobKind::kVob, "vob", true},
    {JobKind::kMuxNew, "mpg", false},
    {JobKind::kVobNew, "vob", true},
};

// Everything one written stream must satisfy.
void CheckStream(const fs::path& file, const clitest::ExpectedRun& e, const tg::Manifest& m, bool vob,
                 size_t packSize = 2048) {
    // The ASSERT lines return from this function only, so a caller carries on with its next job
    // after a failure here. The trace names the file that failed.
    SCOPED_TRACE(file.string());
    Stream s;
    std::string error;
    ASSERT_TRUE(ReadStream(test::ReadFile(file.string()), packSize, s, error)) << error;
    ASSERT_TRUE(s.endCode);
    // The first pack is a navigation pack for VOB output and must not be one for a plain program
    // stream.
    EXPECT_EQ(s.packs.front().nav, vob);
    // Clock references may repeat from one pack to the next but may not run backwards.
    for (size_t i = 1; i < s.packs.size(); ++i) ASSERT_LE(s.packs[i - 1].scr, s.packs[i].scr) << "pack " << i;
    EXPECT_TRUE(test::SameBytes(s.video, clitest::Concat(e.video))) << "video bytes";
    EXPECT_TRUE(test::SameBytes(s.audio, clitest::Concat(e.audio))) << "audio bytes";
    // The P-STD buffer field is expected in the first packet of each stream and in none after it.
    for (size_t i = 0; i < s.videoPes.size(); ++i) ASSERT_EQ(s.at(s.videoPes[i]).pstd, i == 0);
    for (size_t i = 0; i < s.audioPes.size(); ++i) ASSERT_EQ(s.at(s.audioPes[i]).pstd, i == 0);
    // An empty map fails the size check below as well, so a stream without any matched time stamp
    // does not pass.
    const auto offsets = StampOffsets(s, e.video, e.audio);
    std::string listed;
    for (auto [d, n] : offsets) listed += " " + std::to_string(d) + " x" + std::to_string(n);
    EXPECT_EQ(offsets.size(), 1u) << "written minus source time stamps differ between units:" << listed;

    EXPECT_EQ(test::DecodeErrors(file.string()), "");
    const Probe probe = ProbeFile(file.string());
    ASSERT_EQ(probe.codecs.size(), 2u) << probe.raw;
    // The streams may be probed in either order. With exactly two of them, v is the video index
    // and 1 - v the audio index; if neither is MPEG-2 video, the next check fails.
    const size_t v = probe.codecs[0] == "mpeg2video" ? 0 : 1;
    EXPECT_EQ(probe.codecs[v], "mpeg2video");
    EXPECT_EQ(probe.codecs[1 - v], m.audio == "ac3" ? "ac3" : "mp2");
    EXPECT_EQ(probe.frames[v], static_cast<int>(e.video.size())) << probe.raw;
    EXPECT_EQ(probe.frames[1 - v], static_cast<int>(e.audio.size())) << probe.raw;
    // The first audio frame against the first picture, as in the source, to the millisecond.
    const double want = (static_cast<int64_t>(e.audio.front().pts) - static_cast<int64_t>(e.video.front().pts)) / 90000.0;
    // The tolerance of 0.0011 seconds is 99 ticks of the 90 kHz clock, just above one millisecond.
    EXPECT_NEAR(probe.startTimes[1 - v] - probe.startTimes[v], want, 0.0011) << probe.raw;
}

using clitest::RecordingCase;

class MuxFormats : public ::testing::TestWithParam<RecordingCase> {};

// Generates one recording per parameter, runs all four jobs on it and holds each output against
// the same expectation, so the jobs must agree on the content and not merely succeed.
TEST_P(MuxFormats, EveryJobWritesWhatTheManifestHolds) {
    const RecordingCase& c = GetParam();
    clitest::ScratchDir dir;
    Recording rec;
    const fs::path input = dir / "show.ty";
    ASSERT_EQ(clitest::GenerateRecording({.family = c.family, .audio = c.audio, .rate = c.rate, .seconds = 16},
                                         input, rec),
              "");
    const clitest::ExpectedRun e = clitest::Expect(rec, {});
    for (const JobCase& j : kJobs) {
        // Each job gets a directory of its own because two of them write the same file name for
        // each extension and would otherwise share it.
        const fs::path out = dir / JobInfoOf(j.kind).cliName;
        fs::create_directory(out);
        const JobRun run = RunFileJob(input, j.kind, out);
        ASSERT_EQ(run.status, ProcessStatus::kDone) << run.log;
        CheckStream(out / (std::string("show.ty.") + j.ext), e, rec.m, j.vob);
        if (j.vob) {
            const std::string chp = test::ReadText(out / "show.ty.vob.chp");
            // Without cuts or chapters the chapter file is a single line, the stop mark.
            EXPECT_EQ(chp.rfind("STOP: ", 0), 0u) << chp;
            EXPECT_EQ(clitest::CountOf(chp, "\n"), 1u) << chp;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AllFamilies, MuxFormats,
                         ::testing::ValuesIn(clitest::MuxRecordings(clitest::RecordingSet::kClean)),
                         [](const ::testing::TestParamInfo<RecordingCase>& p) { return std::string(p.param.name); });

// Damaged recordings: what the intake repairs stays in sync to the tick.
class MuxFaults : public ::testing::TestWithParam<RecordingCase> {};

// Same checks as for undamaged recordings, but the expectation comes from a recording generated
// with the fault. One plain and one VOB job are run.
TEST_P(MuxFaults, RepairedStreamsStayInSync) {
    const RecordingCase& c = GetParam();
    clitest::ScratchDir dir;
    Recording rec;
    const fs::path input = dir / "show.ty";
    // The fault list holds just the parameter's fault, so a failure points to one kind of damage.
    const clitest::RecordingSpec spec{
        .family = c.family, .audio = c.audio, .rate = c.rate, .seconds = 16, .faults = {c.fault}};
    ASSERT_EQ(clitest::GenerateRecording(spec, input, rec), "");
    const clitest::ExpectedRun e = clitest::Expect(rec, {});
    for (JobKind kind : {JobKind::kMux, JobKind::kVobNew}) {
        const fs::path out = dir / JobInfoOf(kind).cliName;
        fs::create_directory(out);
        const JobRun run = RunFileJob(input, kind, out);
        ASSERT_EQ(run.status, ProcessStatus::kDone) << run.log;
        CheckStream(out / (kind == JobKind::kMux ? "show.ty.mpg" : "show.ty.vob"), e, rec.m, kind == JobKind::kVobNew);
    }
}

INSTANTIATE_TEST_SUITE_P(Damaged, MuxFaults,
                         ::testing::ValuesIn(clitest::MuxRecordings(clitest::RecordingSet::kDamaged)),
                         [](const ::testing::TestParamInfo<RecordingCase>& p) { return std::string(p.param.name); });

// Runs with the alternative pack size and passes 2324 to the reader too, since it has to step
// through the file in packs of the size written. The jobs can share a directory here because their
// extensions differ.
TEST(MuxPackSize, VcdPacksAre2324Bytes) {
    clitest::ScratchDir dir;
    Recording rec;
    const fs::path input = dir / "show.ty";
    ASSERT_EQ(clitest::GenerateRecording({.seconds = 12}, input, rec), "");
    Settings s = test::PatchingSettings();
    s.altPackSize = true;
    for (JobKind kind : {JobKind::kMux, JobKind::kVob}) {
        const JobRun run = RunFileJob(input, kind, dir.path(), s);
        ASSERT_EQ(run.status, ProcessStatus::kDone) << run.log;
        CheckStream(dir / (kind == JobKind::kMux ? "show.ty.mpg" : "show.ty.vob"), clitest::Expect(rec, {}), rec.m,
                    kind == JobKind::kVob, 2324);
    }
}

// Cuts: a recording with cut and chapter points in its cut file.
class MuxCuts : public ::testing::Test {
protected:
    // Call this once, before anything else in a test: it sets the input path, the recording and
    // the expectation, and appends to iTimes without clearing it.
    void Make(double seconds) {
        input = dir / "show.ty";
        ASSERT_EQ(clitest::GenerateRecording({.family = tg::Family::kSeries2, .seconds = seconds}, input, rec), "");
        e = clitest::Expect(rec, {});
        for (const ExpectedNode& n : e.video)
            if (PictureTypeOf(*test::VideoNode(n.bytes, n.pts)) == 1) iTimes.push_back(n.pts);
        // The tests index this list and use the entries as cut edges, so a smaller index must mean
        // an earlier display time.
        std::sort(iTimes.begin(), iTimes.end());
    }
    // Writes the cut file beside the input under the input's name plus ".cut": one line per cut
    // with start and end, then one "CHAP:" line per chapter. It has to run before the job does.
    void WriteCuts(const std::vector<std::pair<uint32_t, uint32_t>>& cuts, const std::vector<uint32_t>& chapters = {}) {
        std::string text = "# cut file\n\n";
        for (auto [s, t] : cuts) text += FormatClockTime(s) + "   " + FormatClockTime(t) + "     -1   -1\n";
        text += "# Chapters!\n";
        for (uint32_t c : chapters) text += "CHAP:" + FormatClockTime(c) + "\n";
        clitest::WriteText(dir / "show.ty.cut", text);
    }
    // Video is compared by exact time and audio on the millisecond grid, so the two counts can
    // treat a unit right at a cut edge differently.
    size_t KeptVideo(const CutSpans& cuts) const { return CountOutsideCuts(e.video, cuts, false); }
    size_t KeptAudio(const CutSpans& cuts) const { return CountOutsideCuts(e.audio, cuts, true); }
    // The stamps arrive in decode order, where B-pictures follow the later picture they refer to.
    // Sorting puts them in display order, so neighbours can be compared.
    static std::vector<int64_t> PictureStamps(const Stream& s) {
        std::vector<int64_t> out;
        for (const Stream::Ref& r : s.videoPes)
            if (s.at(r).pts >= 0) out.push_back(s.at(r).pts);
        std::sort(out.begin(), out.end());
        return out;
    }

    clitest::ScratchDir dir;
    fs::path input;
    Recording rec;
    clitest::ExpectedRun e;
    std::vector<uint32_t> iTimes;  // display times of the I-pictures
};

TEST_F(MuxCuts, TwoCutsInTheMiddleJoinWithoutAGap) {
    Make(30);
    ASSERT_GT(iTimes.size(), 30u);
    // Both edges of each cut lie on I-pictures, and the chapter point comes after both cuts. The
    // check above keeps index 30 in range.
    const std::vector<std::pair<uint32_t, uint32_t>> cuts = {{iTimes[4], iTimes[8]}, {iTimes[16], iTimes[21]}};
    WriteCuts(cuts, {iTimes[30]});
    for (JobKind kind : {JobKind::kMux, JobKind::kVob, JobKind::kVobNew}) {
        SCOPED_TRACE(JobInfoOf(kind).cliName);
        const fs::path out = dir / JobInfoOf(kind).cliName;
        fs::create_directory(out);
        const JobRun run = RunFileJob(input, kind, out);
        ASSERT_EQ(run.status, ProcessStatus::kDone) << run.log;
        const bool vob = kind != JobKind::kMux;
        const fs::path file = out / (vob ? "show.ty.vob" : "show.ty.mpg");
        EXPECT_EQ(test::DecodeErrors(file.string()), "");
        const Probe probe = ProbeFile(file.string());
        ASSERT_EQ(probe.codecs.size(), 2u) << probe.raw;
        const size_t v = probe.codecs[0] == "mpeg2video" ? 0 : 1;
        EXPECT_EQ(probe.frames[v], static_cast<int>(KeptVideo(cuts)));
        EXPECT_EQ(probe.frames[1 - v], static_cast<int>(KeptAudio(cuts)));
        Stream s;
        std::string error;
        ASSERT_TRUE(ReadStream(test::ReadFile(file.string()), 2048, s, error)) << error;
        if (!vob) {
            // Every picture is stamped: its written time is its source time
            // less the cuts before it, one base for all.
            std::vector<int64_t> want;
            for (const ExpectedNode& n : e.video) {
                // Sums the cuts that end at or before this picture. If PacketTime leaves the edges
                // 9000 and 18000 unchanged, a picture at 27000 is wanted at 18000. Cut lengths are
                // taken on the packet grid, so they can differ slightly from the raw difference.
                uint32_t shift = 0;
                bool in = false;
                for (auto [cs, ce] : cuts) {
                    in |= n.pts >= cs && n.pts < ce;
                    if (n.pts >= ce) shift += PacketTime(ce) - PacketTime(cs);
                }
                if (!in) want.push_back(n.pts - shift);
            }
            // The expected times were built in decode order and need the same order as the sorted
            // stamps.
            std::sort(want.begin(), want.end());
            // The multiplexer's base is not known here, so each difference is compared with that
            // of the first picture instead of with a fixed value.
            const auto stamps = PictureStamps(s);
            ASSERT_EQ(stamps.size(), want.size());
            for (size_t i = 0; i < stamps.size(); ++i)
                ASSERT_EQ(stamps[i] - want[i], stamps[0] - want[0]) << "picture " << i;
            // No gap at the joins beyond what the source has.
            for (size_t i = 1; i < stamps.size(); ++i)
                if (stamps[i] - stamps[i - 1] > rec.m.frameTicks + 90) {
                    // A wide step in the output is accepted only where the expected times have one
                    // at the same index. With 3003 ticks a frame, steps above 3093 are looked at.
                    EXPECT_GT(want[i] - want[i - 1], static_cast<int64_t>(rec.m.frameTicks) + 90);
                }
        } else {
            const std::string chp = test::ReadText(out / "show.ty.vob.chp");
            // The two joins give two "CHAP: " lines, and the chapter point from the cut file gives
            // the one "CHP2: " line.
            EXPECT_EQ(clitest::CountOf(chp, "CHAP: "), 2u) << chp;
            EXPECT_EQ(clitest::CountOf(chp, "CHP2: "), 1u) << chp;
            EXPECT_EQ(clitest::CountOf(chp, "STOP: "), 1u) << chp;
            EXPECT_NE(chp.find("\nSTOP: "), std::string::npos);
            EXPECT_EQ(chp.back(), '\n');
            // The last line is 19 characters: 6 for "STOP: ", 12 for the time and 1 for the line
            // end.
            EXPECT_EQ(chp.find("STOP: "), chp.size() - 19) << "STOP comes last";
            // The join pictures are the stamped pictures the "CHAP: " lines name.
            std::vector<std::string> stamped;
            // Stamps are compared as clock text, the form the chapter file uses, so the match is
            // as fine as that format and no finer.
            for (int64_t t : PictureStamps(s)) stamped.push_back(FormatClockTime(static_cast<uint32_t>(t)));
            std::istringstream in(chp);
            std::string line;
            while (std::getline(in, line))
                if (line.rfind("CHAP: ", 0) == 0) {
                    // Dropping the first six characters removes "CHAP: " and leaves the time.
                    EXPECT_NE(std::find(stamped.begin(), stamped.end(), line.substr(6)), stamped.end()) << line;
                }
        }
    }
}

// Only the middle stretch survives, so the output has no join between two kept parts and its
// pictures must be evenly spaced throughout.
TEST_F(MuxCuts, CutsFromTheStartAndToTheEnd) {
    Make(24);
    ASSERT_GT(iTimes.size(), 20u);
    // From time zero (written as time stamp 1) to an I-picture, and from a
    // later one to the end of the recording (time stamp 0xFFFFFFFF).
    const uint32_t end1 = iTimes[3], start2 = iTimes[12];
    clitest::WriteText(dir / "show.ty.cut", FormatClockTime(1) + "   " + FormatClockTime(end1) + "   -1   -1\n" +
                                                FormatClockTime(start2) + "   " + FormatClockTime(0xFFFFFFFFu) +
                                                "   -1   -1\n");
    const JobRun run = RunFileJob(input, JobKind::kMux, dir.path());
    ASSERT_EQ(run.status, ProcessStatus::kDone) << run.log;
    const fs::path file = dir / "show.ty.mpg";
    EXPECT_EQ(test::DecodeErrors(file.string()), "");
    Stream s;
    std::string error;
    ASSERT_TRUE(ReadStream(test::ReadFile(file.string()), 2048, s, error)) << error;
    const auto stamps = PictureStamps(s);
    ASSERT_FALSE(stamps.empty());
    // One frame duration between neighbours, give or take a millisecond (90 ticks), also rules out
    // a missing or doubled picture inside the stretch.
    for (size_t i = 1; i < stamps.size(); ++i)
        ASSERT_NEAR(static_cast<double>(stamps[i] - stamps[i - 1]), rec.m.frameTicks, 90.0) << i;
    // Kept: from the first cut's end up to the second cut's start, with the
    // B-pictures shown before the last cut's first picture (sent after it).
    const size_t kept = KeptVideo({{0, end1}, {start2, 0xFFFFFFFFu}});
    EXPECT_EQ(stamps.size(), kept);
}

// Two cuts leave three stretches, each written to its own file. The job runs with and without the
// ULead setting, which changes how many pictures the later files hold.
TEST_F(MuxCuts, SplitMuxWritesOneFilePerStretch) {
    Make(24);
    const std::vector<std::pair<uint32_t, uint32_t>> cuts = {{iTimes[4], iTimes[8]}, {iTimes[14], iTimes[18]}};
    WriteCuts(cuts);
    for (bool ulead : {false, true}) {
        SCOPED_TRACE(ulead ? "ULead" : "plain");
        const fs::path out = dir / (ulead ? "ulead" : "plain");
        fs::create_directory(out);
        Settings s = test::PatchingSettings();
        s.uleadFix = ulead;
        const JobRun run = RunFileJob(input, JobKind::kSplitMux, out, s);
        ASSERT_EQ(run.status, ProcessStatus::kDone) << run.log;
        // The first stretch keeps the plain name and later ones are numbered from 1. The plain
        // name is listed last because '-' sorts before '.'.
        EXPECT_EQ(clitest::FilesIn(out), (std::vector<std::string>{"show.ty-1.mpg", "show.ty-2.mpg", "show.ty.mpg"}));
        // Stretch k keeps the pictures shown between the cuts, and the cut-start
        // picture whose B-pictures are still shown before the cut.
        const std::string names[3] = {"show.ty.mpg", "show.ty-1.mpg", "show.ty-2.mpg"};
        for (int k = 0; k < 3; ++k) {
            const fs::path file = out / names[k];
            size_t want = 0;
            for (const ExpectedNode& n : e.video) {
                // The upper limits are inclusive, unlike the spans in CountOutsideCuts, where the
                // picture at iTimes[4] would count as cut.
                const bool kept = k == 0   ? n.pts <= iTimes[4]
                                  : k == 1 ? n.pts >= iTimes[8] && n.pts <= iTimes[14]
                                           : n.pts >= iTimes[18];
                want += kept;
            }
            // These are shown before the I-picture that opens the stretch, so the time test above
            // leaves them out. The first file starts with the recording and gets no addition.
            if (ulead && k > 0) want += 2;  // the leading B-pictures of the stretch
            const Probe probe = ProbeFile(file.string());
            ASSERT_EQ(probe.codecs.size(), 2u) << probe.raw;
            const size_t v = probe.codecs[0] == "mpeg2video" ? 0 : 1;
            Stream st;
            std::string error;
            ASSERT_TRUE(ReadStream(test::ReadFile(file.string()), 2048, st, error)) << error;
            size_t pictures = 0;
            // Counts picture start codes, the bytes 00 00 01 00, straight from the stream, so the
            // count does not depend on a decoder. Writing the limit as i + 3 avoids unsigned
            // wrap-around on a short stream.
            for (size_t i = 0; i + 3 < st.video.size(); ++i)
                pictures += st.video[i] == 0 && st.video[i + 1] == 0 && st.video[i + 2] == 1 && st.video[i + 3] == 0;
            EXPECT_EQ(pictures, want) << names[k];
            // Clean decoding and ffprobe's frame count are required only without the ULead
            // setting; with it, the start-code count is the check on the pictures.
            if (!ulead) {
                EXPECT_EQ(test::DecodeErrors(file.string()), "") << names[k];
                EXPECT_EQ(probe.frames[v], static_cast<int>(want)) << names[k];
            }
        }
    }
}

}  // namespace
}  // namespace velmora::muxtest
