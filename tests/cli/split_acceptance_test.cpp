// The split job end to end on tygen recordings: every recorder family and
// audio coding at both frame rates, every fault tygen injects, containers,
// the start chunk and chunk limit settings, and cut segments. Outputs are
// compared byte for byte with what the manifest implies and decoded by
// ffmpeg.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>

#include "cli_run.h"
#include "common/clock_time.h"
#include "recording_expect.h"
#include "tests/support/job_run.h"
#include "tests/support/same_bytes.h"

namespace velmora::clitest {
namespace {

namespace tg = velmora::tygen;

// The parts of a finished job that the checks below look at. The status starts as kNoInput, so a
// SplitRun that was never filled in does not pass for a finished one.
struct SplitRun {
    ProcessStatus status = ProcessStatus::kNoInput;
    std::string log;
    ProcessDetails details;
    uint32_t frameDuration = 0;
    bool is25Hz = false;
};

// Runs one split job through test::RunFileJob and gathers its results. Settings not named here
// keep their defaults. With an empty outputDir the tests look for the outputs beside the input,
// which is why the recordings live in a ScratchDir.
SplitRun Split(const fs::path& input, const RunSettings& rs, const std::string& outputDir = "", int verbose = 0) {
    Settings s;
    s.startChunk = rs.startChunk;
    s.chunkLimit = rs.chunkLimit;
    s.patchAudio = rs.patchAudio;
    s.verbose = verbose;
    const test::JobRun run = test::RunFileJob(input, JobKind::kSplit, outputDir, s);
    SplitRun r;
    r.status = run.status;
    r.log = run.log;
    r.details = run.details;
    r.frameDuration = r.details.frameDuration;
    r.is25Hz = r.details.is25Hz;
    return r;
}

// Writes decimal digits, whatever the name suggests: 255 gives "255". The largest 64-bit value has
// 20 digits, so 32 bytes leave room for it and the closing zero.
std::string Hex(uint64_t v) {
    char b[32];
    std::snprintf(b, sizeof b, "%" PRIu64, v);
    return b;
}

using test::SameBytes;

// The job's audio output ends in .m2a for AC-3 as well as for Layer II, so the suffix cannot tell
// the codings apart and the format is passed on explicitly.
std::string AudioFormat(const tg::Manifest& m) { return m.audio == "ac3" ? "ac3" : "mp3"; }  // ffmpeg's MPEG audio demuxer reads Layer II

// The whole check of one plain split: files, bytes, decoding, log lines.
void CheckSplit(const Recording& rec, const RunSettings& rs, const SplitRun& run, const fs::path& prefix) {
    // The expectation has to be worked out with the same settings as the run, since the start
    // chunk, the limit and patchAudio each change which packets come out.
    ExpectedRun e = Expect(rec, rs);
    ASSERT_EQ(run.status, ProcessStatus::kDone) << run.log;
    // Both lists must hold something: front() is called on them further down, and two empty
    // streams would compare equal without proving anything.
    ASSERT_FALSE(e.video.empty());
    ASSERT_FALSE(e.audio.empty());
    // The suffix is appended to the whole input name, so show.ty gives show.ty.m2v;
    // replace_extension would lose the .ty.
    fs::path m2v = prefix.string() + ".m2v", m2a = prefix.string() + ".m2a";
    EXPECT_TRUE(SameBytes(ReadFile(m2v), Concat(e.video))) << "video";
    EXPECT_TRUE(SameBytes(ReadFile(m2a), Concat(e.audio))) << "audio";
    EXPECT_EQ(DecodeErrors(m2v), "");
    EXPECT_EQ(DecodeErrors(m2a, AudioFormat(rec.m)), "");
    EXPECT_EQ(run.details.badChunks, e.badChunks);
    EXPECT_EQ(run.details.firstVidPTS, e.firstVidPTS);
    // The offset is taken between the first packets written, not the first ones recorded. With
    // video at 9000 and audio at 8100, SyncLine gives (9000 - 8100) / 90 = 10 ms early.
    EXPECT_NE(run.log.find(SyncLine(1, e.video.front().pts, e.audio.front().pts)), std::string::npos) << run.log;
    // Without cuts there is one segment, so a second sync line would mean that the output was
    // split.
    EXPECT_EQ(CountOf(run.log, "A/V Sync Offset segment"), 1u);
    // The log quotes the input path, so rec has to be the very recording that was split, not
    // another one with the same content.
    EXPECT_NE(run.log.find("\nDone with '" + rec.path.string() + "'...\n"), std::string::npos);
}

// One row of the format table. The typeLine tells US from UK for standalone recordings; for the
// other families it is the same at both rates.
struct FormatCase {
    tg::Family family;
    tg::AudioCoding audio;
    tg::VideoRate rate;
    const char* typeLine;
};

// Builds the test name from all three fields that vary, as gtest wants unique names made of
// letters, digits and underscores. AC-3 at 25 Hz ends in "_ac3_25"; 29.97 is written 2997 to avoid
// the dot.
std::string CaseName(const FormatCase& c) {
    return std::string(tg::FamilyName(c.family)) + (c.audio == tg::AudioCoding::kAc3 ? "_ac3" : "_mp2") +
           (c.rate == tg::VideoRate::k25 ? "_25" : "_2997");
}

// A recording of `spec` as show.ty in `dir` (carrying the faults asked
// for), split at `verbose`, and the split checked against it.
void RecordAndSplit(const ScratchDir& dir, const RecordingSpec& spec, Recording& rec, SplitRun& run, int verbose = 0) {
    const fs::path input = dir / "show.ty";
    ASSERT_EQ(GenerateRecording(spec, input, rec), "");
    // If the generator placed no fault, the split of a clean recording would pass and the fault
    // test would prove nothing.
    if (!spec.faults.empty()) ASSERT_FALSE(rec.m.faults.empty()) << "the recording carries no fault";
    // The empty braces are default RunSettings: start at chunk 0, no limit, audio holes patched.
    // CheckSplit below gets the same.
    run = Split(input, {}, "", verbose);
    CheckSplit(rec, {}, run, input);
}

class SplitFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(SplitFormats, OutputsAndAnalysisMatchTheManifest) {
    const FormatCase& c = GetParam();
    ScratchDir dir;
    Recording rec;
    SplitRun run;
    // A failed ASSERT in a helper leaves just that helper, so the macro is needed to end the test
    // here too. The 8 is the length in seconds.
    ASSERT_NO_FATAL_FAILURE(RecordAndSplit(dir, {c.family, c.audio, c.rate, 8}, rec, run));

    // The analysis lines: family, coding, reference values, first picture.
    ExpectedRun e = Expect(rec, {});
    EXPECT_NE(run.log.find(c.typeLine), std::string::npos) << run.log;
    EXPECT_NE(run.log.find(c.audio == tg::AudioCoding::kAc3 ? "Detected Audio Stream Type: Dolby Digital 5.1\n"
                                                            : "Detected Audio Stream Type: MPEG Layer II\n"),
              std::string::npos);
    // Expect takes the largest audio frame found in the analysis chunks; this size is that frame
    // plus the audio header, while standardFrameLength below is the frame alone.
    EXPECT_NE(run.log.find("Final standardAudioSize = " + Hex(e.standardAudioSize) + "\n"), std::string::npos)
        << run.log;
    EXPECT_NE(run.log.find("Final standardFrameLength = " + Hex(e.standardFrameLength) + "\n"), std::string::npos);
    // The log gives two values joined by "or"; the first is compared, and the text stops there so
    // that the second may be anything.
    EXPECT_NE(run.log.find("Final standardAudioDiff = " + Hex(rec.m.audioFrameTicks) + " or "), std::string::npos);
    EXPECT_NE(run.log.find("First Video PTS: " + FormatClockTime(e.firstVidPTS)), std::string::npos);
    EXPECT_EQ(run.frameDuration, rec.m.frameTicks);
    EXPECT_EQ(run.is25Hz, c.rate == tg::VideoRate::k25);
    EXPECT_EQ(run.details.tivoType, c.family);
    EXPECT_EQ(run.details.audioType, c.audio);
}

using F = tg::Family;
using A = tg::AudioCoding;
using R = tg::VideoRate;
// Three families, two codings and two rates, less AC-3 on standalone recordings: ten rows.
INSTANTIATE_TEST_SUITE_P(
    AllFamilies, SplitFormats,
    ::testing::Values(FormatCase{F::kStandalone, A::kLayerII, R::k2997, "Detected Tivo Type: Standalone -> US\n"},
                      FormatCase{F::kStandalone, A::kLayerII, R::k25, "Detected Tivo Type: Standalone -> UK\n"},
                      FormatCase{F::kDTivo, A::kLayerII, R::k2997, "Detected Tivo Type: DTivo\n"},
                      FormatCase{F::kDTivo, A::kLayerII, R::k25, "Detected Tivo Type: DTivo\n"},
                      FormatCase{F::kDTivo, A::kAc3, R::k2997, "Detected Tivo Type: DTivo\n"},
                      FormatCase{F::kDTivo, A::kAc3, R::k25, "Detected Tivo Type: DTivo\n"},
                      FormatCase{F::kSeries2, A::kLayerII, R::k2997, "Detected Tivo Type: Series2\n"},
                      FormatCase{F::kSeries2, A::kLayerII, R::k25, "Detected Tivo Type: Series2\n"},
                      FormatCase{F::kSeries2, A::kAc3, R::k2997, "Detected Tivo Type: Series2\n"},
                      FormatCase{F::kSeries2, A::kAc3, R::k25, "Detected Tivo Type: Series2\n"}),
    [](const ::testing::TestParamInfo<FormatCase>& p) { return CaseName(p.param); });

// Each injected fault: handled as it should be, visible in the log, and the
// outputs still exactly what the manifest implies.
struct FaultCase {
    const char* name;
    tg::Family family;
    tg::AudioCoding audio;
    // Handed to tygen's ParseFault by GenerateRecording, and may carry a count: "audio-hole:3"
    // goes with the log line about 3 empty packets.
    const char* fault;
    std::vector<std::string> logLines;  // each must appear
    int verbose;
    // Comes last and has a default so that rows can leave it out; one Series2 row sets it to 25
    // Hz.
    tg::VideoRate rate = tg::VideoRate::k2997;
};

class SplitFaults : public ::testing::TestWithParam<FaultCase> {};

// RecordAndSplit already compares the outputs with the manifest, so a row without log lines still
// checks the bytes, the bad chunk list and the decoding.
TEST_P(SplitFaults, HandledAndVisible) {
    const FaultCase& c = GetParam();
    ScratchDir dir;
    Recording rec;
    SplitRun run;
    ASSERT_NO_FATAL_FAILURE(RecordAndSplit(dir, {c.family, c.audio, c.rate, 8, {c.fault}}, rec, run, c.verbose));
    for (const std::string& line : c.logLines) EXPECT_NE(run.log.find(line), std::string::npos) << line;
}

// The AC-3 hole lists no log lines because Expect puts silent frames into Layer II audio alone;
// there the frames on both sides of the hole simply follow each other.
INSTANTIATE_TEST_SUITE_P(
    AllFaults, SplitFaults,
    ::testing::Values(
        FaultCase{"repeat", F::kDTivo, A::kLayerII, "repeat-chunk", {"**** We got a duplicate CHUNK."}, 0},
        FaultCase{"foreign", F::kSeries2, A::kLayerII, "foreign-chunk", {}, 0},
        FaultCase{"bad", F::kDTivo, A::kAc3, "bad-chunk", {"Main Pump: Bad Chunk! Skipping!\n"}, 1},
        FaultCase{"empty", F::kStandalone, A::kLayerII, "empty-chunk", {"Main Pump: Bad Chunk! Skipping!\n"}, 1},
        FaultCase{"nobytecount",
                  F::kSeries2,
                  A::kAc3,
                  "no-byte-count",
                  {"\n11111 -> Chunk contains neither audio nor video data. Stop here...\n"},
                  0},
        FaultCase{"reset_dtivo", F::kDTivo, A::kLayerII, "pts-reset", {"PTS Reset Detected... Correction in progress..."}, 0},
        FaultCase{"reset_series2", F::kSeries2, A::kAc3, "pts-reset", {"PTS Reset Detected..."}, 0},
        FaultCase{"hole_dtivo",
                  F::kDTivo,
                  A::kLayerII,
                  "audio-hole:3",
                  {"\nAudDIFF: \t Need to add 3 empty audio packets!\n", "Successfully filled in the Audio hole!\n"},
                  0},
        FaultCase{"hole_standalone",
                  F::kStandalone,
                  A::kLayerII,
                  "audio-hole:2",
                  {"\nAudDIFF: \t Need to add 2 empty audio packets!\n", "Successfully filled in the Audio hole!\n"},
                  0},
        FaultCase{"hole_ac3", F::kSeries2, A::kAc3, "audio-hole:2", {}, 0},
        FaultCase{"dup", F::kDTivo, A::kLayerII, "audio-dup", {}, 0},
        FaultCase{"splitcode_dtivo", F::kDTivo, A::kLayerII, "split-start-code", {}, 0},
        FaultCase{"splitcode_standalone", F::kStandalone, A::kLayerII, "split-start-code", {}, 0},
        // Series2 pictures end in 16 zero bytes; what moves back goes before them.
        FaultCase{"splitcode_series2", F::kSeries2, A::kLayerII, "split-start-code", {}, 0},
        FaultCase{"splitcode_series2_25", F::kSeries2, A::kLayerII, "split-start-code", {}, 0, R::k25},
        FaultCase{"midgop", F::kSeries2, A::kLayerII, "mid-gop-start", {}, 0},
        FaultCase{"shortlast", F::kDTivo, A::kLayerII, "short-last-chunk", {}, 0}),
    [](const ::testing::TestParamInfo<FaultCase>& p) { return std::string(p.param.name); });

// The filled stretch of a patched hole decodes to silence.
TEST(SplitAudioHole, FillDecodesToSilence) {
    ScratchDir dir;
    tg::GenOptions o;
    o.family = F::kDTivo;
    o.seconds = 6;
    tg::FaultRequest f;
    ASSERT_TRUE(tg::ParseFault("audio-hole@3:4", f, nullptr));
    o.faults.push_back(f);
    Recording rec;
    ASSERT_EQ(MakeRecording(o, dir / "show.ty", rec), "");
    SplitRun run = Split(dir / "show.ty", {});
    ASSERT_EQ(run.status, ProcessStatus::kDone);
    ExpectedRun e = Expect(rec, {});
    // Each expected node is one audio frame, so this index is also the frame's number in the .m2a
    // file.
    size_t firstFill = 0;
    while (firstFill < e.audio.size() && !e.audio[firstFill].fill) ++firstFill;
    ASSERT_LT(firstFill, e.audio.size());
    // Decode to 16-bit stereo and look at the two middle fill frames (the
    // synthesis filter carries a little of the frame before into the first).
    fs::path pcm = dir / "audio.raw";
    CliResult r = RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-f", "mp3", "-i", (dir / "show.ty.m2a").string(),
                              "-f", "s16le", "-ac", "2", pcm.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<uint8_t> samples = ReadFile(pcm);
    // 1152 samples per Layer II frame, times two channels of two bytes: 4608 bytes.
    size_t frameBytes = 1152 * 4;
    // Takes the second and third fill frames. With firstFill at 10 that is frames 11 and 12, bytes
    // 50688 up to 59904.
    size_t from = (firstFill + 1) * frameBytes, to = (firstFill + 3) * frameBytes;
    ASSERT_LE(to, samples.size());
    int peak = 0;
    for (size_t i = from; i + 1 < to; i += 2) {
        // Joins the two little-endian bytes, then narrows to 16 bits to get the sign back: FF FF
        // is 65535 and becomes -1.
        int v = static_cast<int16_t>(samples[i] | (samples[i + 1] << 8));
        peak = std::max(peak, std::abs(v));
    }
    // One step of the 16-bit scale is allowed for rounding in the decoder.
    EXPECT_LE(peak, 1);
}

// A container holds the same ty stream: the same output.
TEST(SplitContainer, SameOutputAsPlainRecording) {
    ScratchDir dir;
    tg::GenOptions o;
    o.family = F::kSeries2;
    o.seconds = 8;
    o.seed = 7;
    Recording plain, tmf;
    ASSERT_EQ(MakeRecording(o, dir / "show.ty", plain), "");
    tg::FaultRequest f;
    ASSERT_TRUE(tg::ParseFault("tmf", f, nullptr));
    // The options stay as they were for the plain recording apart from this fault, so both files
    // are made from the same settings.
    o.faults.push_back(f);
    ASSERT_EQ(MakeRecording(o, dir / "show.TmF", tmf), "");
    SplitRun a = Split(dir / "show.ty", {});
    SplitRun b = Split(dir / "show.TmF", {});
    ASSERT_EQ(a.status, ProcessStatus::kDone);
    ASSERT_EQ(b.status, ProcessStatus::kDone) << b.log;
    EXPECT_TRUE(SameBytes(ReadFile(dir / "show.TmF.m2v"), ReadFile(dir / "show.ty.m2v")));
    EXPECT_TRUE(SameBytes(ReadFile(dir / "show.TmF.m2a"), ReadFile(dir / "show.ty.m2a")));
    // Two empty files would also pass the comparisons above.
    EXPECT_FALSE(ReadFile(dir / "show.ty.m2v").empty());
}

// Start chunk and chunk limit, on a plain file and on a container.
TEST(SplitRange, StartChunkAndChunkLimit) {
    ScratchDir dir;
    tg::GenOptions o;
    o.family = F::kDTivo;
    o.seconds = 8;
    // At least 200 chunks, so that starting at 100 with a limit of 50 ends well before the end of
    // the recording.
    o.minBytes = uint64_t{200} * tg::kChunkSize;
    Recording rec, tmf;
    ASSERT_EQ(MakeRecording(o, dir / "long.ty", rec), "");
    tg::FaultRequest f;
    ASSERT_TRUE(tg::ParseFault("tmf", f, nullptr));
    o.faults.push_back(f);
    ASSERT_EQ(MakeRecording(o, dir / "long.tmf", tmf), "");

    // Expect reads ten good chunks for the analysis, then limit - 10 more. Start 100 with limit 50
    // ends the analysis at 110 and reading at 150, if no chunk is refused on the way. A limit of 5
    // still reads the ten.
    struct Case {
        RunSettings rs;
    } cases[] = {{{100, 0, true}}, {{0, 50, true}}, {{100, 50, true}}, {{0, 5, true}}};
    int n = 0;
    for (const Case& c : cases) {
        for (const fs::path& input : {dir / "long.ty", dir / "long.tmf"}) {
            // Each run gets a directory of its own, because the same input is split once per case
            // and its output names would clash.
            fs::path out = dir / ("out" + std::to_string(n++));
            fs::create_directory(out);
            SplitRun run = Split(input, c.rs, out.string() + "/");
            SCOPED_TRACE(input.filename().string() + " start " + std::to_string(c.rs.startChunk) + " limit " +
                         std::to_string(c.rs.chunkLimit));
            CheckSplit(input == dir / "long.ty" ? rec : tmf, c.rs, run, out / input.filename());
            // A limit up to 10 is used up by the analysis itself, so the chunk count then need not
            // equal it.
            if (c.rs.chunkLimit > 10) {
                EXPECT_EQ(run.details.chunks, c.rs.chunkLimit);
            }
            // Nothing before the start chunk was looked at.
            for (uint64_t off : run.details.badChunks) EXPECT_GE(off, uint64_t{c.rs.startChunk} * tg::kChunkSize);
        }
    }
}

// Two cuts: three pairs of files, each stretch exactly what lies outside
// the cuts, each decoding cleanly, one sync line per segment.
TEST(SplitCuts, TwoCutsGiveThreePairsOfFiles) {
    ScratchDir dir;
    tg::GenOptions o;
    o.family = F::kDTivo;
    o.seconds = 14;
    Recording rec;
    ASSERT_EQ(MakeRecording(o, dir / "show.ty", rec), "");
    // Time stamps of the pictures that carry a sequence header, where a decoder can start; the
    // cuts are laid between them so that each stretch decodes by itself.
    std::vector<uint32_t> keys;
    for (const auto& p : rec.m.pictures)
        if (p.sequenceHeader) keys.push_back(p.pts);
    // The cuts use keys up to index 5; a seventh leaves more than one group of pictures after the
    // last cut.
    ASSERT_GE(keys.size(), 7u);
    // Packets strictly inside a cut are dropped, so the picture at keys[1] stays in the first
    // stretch and the one at keys[2] opens the second.
    std::vector<CutSpan> cuts = {{keys[1], keys[2]}, {keys[4], keys[5]}};
    std::string cutText = "# This cut file created by the Velmora Quillcut...\n\n";
    for (const CutSpan& c : cuts)
        cutText += FormatClockTime(c.start) + "   " + FormatClockTime(c.end) + "     -1   -1\n";
    cutText += "# Chapters!\n# Done!\n";
    // No setting names the cut file: the job finds it by the input's name plus .cut, so it must be
    // there before Split runs.
    WriteText(dir / "show.ty.cut", cutText);

    SplitRun run = Split(dir / "show.ty", {});
    ASSERT_EQ(run.status, ProcessStatus::kDone) << run.log;
    ExpectedRun e = Expect(rec, {});
    // Expect knows nothing of cuts; it gives the whole streams, which Stretches then divides by
    // time, rounded to milliseconds as in the cut file.
    auto video = Stretches(e.video, cuts), audio = Stretches(e.audio, cuts);
    // The loop indexes both lists up to 2. Stretches removes empty stretches at the end, so a size
    // of 3 also shows that the last one holds packets.
    ASSERT_EQ(video.size(), 3u);
    ASSERT_EQ(audio.size(), 3u);
    // The first segment keeps the plain name; later ones get a number from 1, placed before the
    // suffix.
    const char* names[] = {"show.ty", "show.ty-1", "show.ty-2"};
    for (int s = 0; s < 3; ++s) {
        SCOPED_TRACE(names[s]);
        fs::path v = dir / (std::string(names[s]) + ".m2v"), a = dir / (std::string(names[s]) + ".m2a");
        EXPECT_TRUE(SameBytes(ReadFile(v), Concat(video[s])));
        EXPECT_TRUE(SameBytes(ReadFile(a), Concat(audio[s])));
        EXPECT_EQ(DecodeErrors(v), "");
        EXPECT_EQ(DecodeErrors(a, "mp3"), "");
        // Segments count from 1 in the log, and each offset comes from the first packets of its
        // own stretch.
        EXPECT_NE(run.log.find(SyncLine(s + 1, video[s].front().pts, audio[s].front().pts)), std::string::npos)
            << run.log;
    }
    EXPECT_EQ(CountOf(run.log, "A/V Sync Offset segment"), 3u);
    // Nine files in all, so any extra segment or leftover working file fails the test.
    EXPECT_EQ(FilesIn(dir.path()).size(), 2u + 2u * 3u + 1u);  // recording, manifest, cut file, three pairs
}

}  // namespace
}  // namespace velmora::clitest
