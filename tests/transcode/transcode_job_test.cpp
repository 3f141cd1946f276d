// velmora-cli with --transcode on tygen recordings: each mode's coding as
// ffprobe sees it on every job's output, sync against the untranscoded
// output, restarts at audio gaps, AC-3 passed or refused, engine failures
// and the refusals before a job starts.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <mutex>
#include <sstream>

#include "tests/cli/cli_run.h"
#include "tests/cli/recording_expect.h"
#include "tests/transcode/audio_compare.h"
#include "tests/transcode/fake_engines.h"
#include "velmora/output/transcode_modes.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
namespace tg = tygen;
using clitest::CliResult;
using clitest::RunCli;
using clitest::RunProgram;

enum class Rec { kDTivo48, kStandalone32, kAc3, kHole };

// One recording of each kind per test program, made when first asked for.
const fs::path& RecordingPath(Rec kind) {
    static test::ScratchDir dir("sonvert-job");
    static std::map<Rec, fs::path> made;
    static std::mutex lock;
    // Held while a recording is generated, so a second caller for the same kind waits for it
    // instead of writing the same file. The returned reference stays valid because inserting into
    // a std::map does not move its existing elements.
    std::lock_guard<std::mutex> guard(lock);
    auto it = made.find(kind);
    if (it != made.end()) return it->second;
    clitest::RecordingSpec spec{.seconds = 4};
    const char* name = "dtivo48.ty";
    // Each kind changes at most one setting of the four-second default recording, so tests on
    // different kinds differ in that one respect.
    switch (kind) {
        case Rec::kDTivo48: break;
        case Rec::kStandalone32: spec.family = tg::Family::kStandalone; name = "standalone32.ty"; break;
        case Rec::kAc3: spec.audio = tg::AudioCoding::kAc3; name = "ac3.ty"; break;
        case Rec::kHole: spec.faults = {"audio-hole@2:2"}; name = "hole.ty"; break;
    }
    clitest::Recording rec;
    const fs::path path = dir / name;
    const std::string error = clitest::GenerateRecording(spec, path, rec);
    // A failed generation marks the test as failed, but the path is remembered all the same and
    // later callers do not try again.
    EXPECT_EQ(error, "");
    return made.emplace(kind, path).first->second;
}

// Runs `job` with `mode` into a fresh directory under `root`; the main output's path.
struct JobOut {
    CliResult result;
    fs::path dir;
    fs::path main;
};

JobOut RunJob(const fs::path& root, const std::string& job, int mode, Rec kind,
              std::vector<std::string> extra = {}, const fs::path& cli = clitest::CliPath()) {
    JobOut o;
    // The name is made of job, mode and kind, such as "mux-4-0" for a mux in mode 4 of the first
    // kind. Runs with the same three values under one root share the directory, and the later run
    // writes over the earlier one's place.
    o.dir = root / (job + "-" + std::to_string(mode) + "-" + std::to_string(static_cast<int>(kind)));
    fs::create_directories(o.dir);
    const fs::path& input = RecordingPath(kind);
    std::vector<std::string> argv{cli.string(), job, "--no-preferences", "--no-patch-audio", "--transcode",
                                  std::to_string(mode), "-o", o.dir.string()};
    // Extra options go in before the input path, which stays the last argument.
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(input.string());
    o.result = RunProgram(argv, root);
    // The output keeps the input's full name and adds to it: dtivo48.ty gives dtivo48.ty.mpg for a
    // mux and dtivo48.ty.m2v for a split. Tests find the audio of a split by replacing that last
    // extension with m2a.
    const char* ext = job == "split" ? "m2v" : job == "vob" || job == "vob-new" ? "vob" : "mpg";
    o.main = o.dir / (input.filename().string() + "." + ext);
    return o;
}

std::string Probe(const fs::path& file, const std::string& entries, const std::vector<std::string>& args = {}) {
    return test::FfprobeStreams(file, entries, args).out;
}

// "codec,rate,bit rate" of the audio stream.
std::string AudioCoding(const fs::path& file) {
    // Restricted to the audio streams so that the text can be compared whole with Expected, whose
    // field order and closing newline follow ffprobe's output.
    return Probe(file, "codec_name,sample_rate,bit_rate", {"-select_streams", "a"});
}

std::string Expected(int mode) {
    // The table is indexed by the mode number itself, so its rows have to stay in mode order.
    const TranscodeMode& m = kTranscodeModes[mode];
    return std::string(m.mpegOut ? "mp2," : "ac3,") + std::to_string(m.sampleRate) + "," + std::to_string(m.bitRate) +
           "\n";
}

// The audio packets' time stamps (seconds) and durations.
struct Packets {
    std::vector<double> pts, duration;
};

Packets AudioPackets(const fs::path& file) {
    // With the csv writer and no section names, ffprobe prints one "pts,duration" line for each
    // packet.
    ProcessResult r = RunProcess({"ffprobe", "-v", "error", "-select_streams", "a", "-show_entries",
                                  "packet=pts_time,duration_time", "-of", "csv=p=0", file.string()});
    Packets p;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        const size_t comma = line.find(',');
        // Lines without a comma, such as blank ones, hold no packet. A field that is not a number
        // makes std::stod throw, which fails the test.
        if (comma == std::string::npos) continue;
        p.pts.push_back(std::stod(line.substr(0, comma)));
        p.duration.push_back(std::stod(line.substr(comma + 1)));
    }
    return p;
}

std::string DvdAuthorErrors(const fs::path& vob, const fs::path& dvd) {
    ProcessOptions ntsc;
    // dvdauthor takes the video standard from this variable when the command line does not name
    // one.
    ntsc.extraEnv = {"VIDEO_FORMAT=NTSC"};
    ntsc.mergeOutput = true;
    const ProcessResult r = RunProcess({"dvdauthor", "-o", dvd.string(), "-t", vob.string()}, ntsc);
    // An empty string means success to the callers, so a failure without any output is reported by
    // its outcome instead.
    if (!r.Succeeded()) return r.out.empty() ? r.Outcome() : r.out;
    // dvdauthor can report an error and still exit with success, so its text is searched too, and
    // after that the title set must really hold files.
    if (r.out.find("ERR:") != std::string::npos) return r.out;
    return test::FilesIn(dvd / "VIDEO_TS").empty() ? "no title set" : "";
}

struct ModeCase {
    int mode;
    Rec source;
};

class TranscodeModes : public ::testing::TestWithParam<ModeCase> {};

TEST_P(TranscodeModes, EveryJobCarriesTheModesAudioInSync) {
    const ModeCase c = GetParam();
    const TranscodeMode& m = kTranscodeModes[c.mode];
    test::ScratchDir root("sonvert-mode");

    std::vector<std::string> jobs = {"split", "mux"};
    // DVD video has no 44.1 kHz audio, and the program refuses these modes for a vob, as
    // RefusedBeforeTheJobStarts checks.
    if (!TranscodeModeIs44100(c.mode)) jobs.push_back("vob");
    for (const std::string& job : jobs) {
        SCOPED_TRACE(job);
        JobOut out = RunJob(root.path(), job, c.mode, c.source);
        ASSERT_EQ(out.result.status, 0) << out.result.out << out.result.err;
        // A split writes the audio to a file beside the video; the other jobs carry it inside the
        // main output.
        const fs::path audio = job == "split" ? fs::path(out.main).replace_extension("m2a") : out.main;
        EXPECT_EQ(AudioCoding(audio), Expected(c.mode));
        // Every frame holds the mode's samples in the mode's frame size
        // (Layer II: 144 x bit rate / rate bytes, one more when padded).
        std::istringstream frames(RunProcess({"ffprobe", "-v", "error", "-select_streams", "a", "-show_entries",
                                              "frame=nb_samples,pkt_size", "-of", "csv=p=0", audio.string()})
                                      .out);
        const int samples = m.mpegOut ? 1152 : 1536;
        // Layer II at 192 kbit/s gives 576 bytes at 48 kHz and 626 or, padded, 627 at 44.1 kHz. An
        // AC-3 frame lasts 1536 / 48000 = 32 ms, so its bytes are the bit rate times 0.032 / 8,
        // which is the bit rate / 250: 1536 bytes at 384 kbit/s. That divisor holds for 48 kHz
        // only.
        const int size = m.mpegOut ? 144 * m.bitRate / m.sampleRate : m.bitRate / 250;
        size_t count = 0;
        for (std::string line; std::getline(frames, line);) {
            if (line.empty() || line[0] < '0' || line[0] > '9') continue;  // AC-3 side data
            ++count;
            // ffprobe lists the packet size first.
            const int bytes = std::stoi(line), n = std::stoi(line.substr(line.find(',') + 1));
            ASSERT_EQ(n, samples) << line;
            ASSERT_TRUE(bytes == size || (m.mpegOut && bytes == size + 1)) << line;
        }
        // Four seconds make about 125 AC-3 frames of 32 ms or 167 Layer II frames of 24 ms at 48
        // kHz. The check also catches an ffprobe run that printed nothing, after which the loop
        // above would have tested no frame.
        EXPECT_GT(count, 100u);
        EXPECT_EQ(test::FfmpegDecodeErrors(out.main), "");
        // The main output of a split is the video alone, so its audio needs a decode of its own.
        if (job == "split") EXPECT_EQ(test::FfmpegDecodeErrors(audio), "");
        if (job == "vob") EXPECT_EQ(DvdAuthorErrors(out.main, out.dir / "dvd"), "");
    }

    // Against the untranscoded program stream: the audio starts at the
    // same time (1 ms), ends within one frame and sounds the same.
    JobOut plain = RunJob(root.path(), "mux", 0, c.source);
    // Mode 0 is the untranscoded baseline, and both runs mux the same recording, so differences in
    // the audio come from the transcoding.
    JobOut coded = RunJob(root.path(), "mux", c.mode, c.source);
    ASSERT_EQ(plain.result.status, 0);
    const Packets a = AudioPackets(plain.main), b = AudioPackets(coded.main);
    // front() and back() below need at least one packet on each side.
    ASSERT_FALSE(a.pts.empty());
    ASSERT_FALSE(b.pts.empty());
    EXPECT_NEAR(b.pts.front(), a.pts.front(), 0.001);
    const double frame = (m.mpegOut ? 1152.0 : 1536.0) / m.sampleRate;
    // The end of the audio is the last packet's stamp plus its duration. Frames of another length
    // cannot end at exactly the same place, so one output frame is allowed: 24 ms for Layer II at
    // 48 kHz, 32 ms for AC-3.
    EXPECT_NEAR(b.pts.back() + b.duration.back(), a.pts.back() + a.duration.back(), frame);
    std::vector<float> ref = transcodetest::DecodeMono(plain.main, m.sampleRate, root.path());
    std::vector<float> got = transcodetest::DecodeMono(coded.main, m.sampleRate, root.path());
    // The search range is itself the sync limit of 1 ms here, so no separate check of the lag is
    // needed: audio shifted further would have to match within that range to pass. Too little
    // decoded audio gives -2 and fails as well.
    const auto align = transcodetest::Align(ref, got, m.sampleRate / 2, m.sampleRate, m.sampleRate / 1000);
    EXPECT_GT(align.correlation, 0.9);
    EXPECT_LT(std::abs(align.levelDb), 1.0);
}

INSTANTIATE_TEST_SUITE_P(Modes, TranscodeModes,
                         ::testing::Values(ModeCase{1, Rec::kDTivo48}, ModeCase{2, Rec::kDTivo48},
                                           ModeCase{3, Rec::kDTivo48}, ModeCase{4, Rec::kDTivo48},
                                           ModeCase{5, Rec::kDTivo48}, ModeCase{6, Rec::kDTivo48},
                                           ModeCase{7, Rec::kDTivo48}, ModeCase{8, Rec::kDTivo48},
                                           ModeCase{2, Rec::kStandalone32}, ModeCase{6, Rec::kStandalone32},
                                           ModeCase{8, Rec::kStandalone32}),
                         [](const ::testing::TestParamInfo<ModeCase>& p) {
                             // The names must be unique and made of letters, digits and
                             // underscores, so the source rate is part of them: modes 2, 6 and 8
                             // appear once for each source.
                             return "mode" + std::to_string(p.param.mode) +
                                    (p.param.source == Rec::kStandalone32 ? "_from32k" : "_from48k");
                         });

TEST(TranscodeJob, AnAudioGapRestartsTheEngineAndStampsFollowTheSource) {
    test::ScratchDir root("sonvert-gap");
    JobOut plain = RunJob(root.path(), "mux", 0, Rec::kHole);
    JobOut coded = RunJob(root.path(), "mux", 5, Rec::kHole, {"-v", "1"});
    ASSERT_EQ(coded.result.status, 0) << coded.result.out;
    // One hole must cause exactly one restart; more would mean that ordinary stretches were taken
    // for gaps.
    EXPECT_EQ(clitest::CountOf(coded.result.out, "Transcode: restart at"), 1u);
    // 48 kHz in and out: the same frames at the same times, the gap included.
    const Packets a = AudioPackets(plain.main), b = AudioPackets(coded.main);
    // Equal counts are asserted first because the loop indexes both lists. With equal rates each
    // 1152-sample input frame becomes one output frame, so the stamps can be compared pair by
    // pair, to within 0.1 ms of frames 24 ms long.
    ASSERT_EQ(b.pts.size(), a.pts.size());
    for (size_t i = 0; i < a.pts.size(); ++i) ASSERT_NEAR(b.pts[i], a.pts[i], 0.0001) << i;
    EXPECT_EQ(test::FfmpegDecodeErrors(coded.main), "");
}

TEST(TranscodeJob, DolbyPassesInModeEightAndStopsTheOthers) {
    test::ScratchDir root("sonvert-ac3");
    for (const char* job : {"split", "mux"}) {
        JobOut plain = RunJob(root.path(), job, 0, Rec::kAc3);
        JobOut kept = RunJob(root.path(), job, 8, Rec::kAc3);
        ASSERT_EQ(kept.result.status, 0);
        // `job` is turned into a std::string because == on two char pointers would compare
        // addresses.
        const fs::path a = std::string(job) == "split" ? fs::path(plain.main).replace_extension("m2a") : plain.main;
        const fs::path b = std::string(job) == "split" ? fs::path(kept.main).replace_extension("m2a") : kept.main;
        // For a mux this compares the whole program stream, so mode 8 may change neither the audio
        // nor its packing; for a split it compares the audio file.
        EXPECT_TRUE(test::ReadFile(a) == test::ReadFile(b)) << job;
    }
    // One mode with Layer II output and one with AC-3 output: an AC-3 source is refused even when
    // AC-3 is what the mode would produce.
    for (int mode : {2, 7}) {
        JobOut out = RunJob(root.path(), "mux", mode, Rec::kAc3);
        EXPECT_EQ(out.result.status, 1);
        EXPECT_NE(out.result.out.find("\n\nERROR: You can not transcode a Dolby Audio source!\nLeaving...\n\n"),
                  std::string::npos);
        // The job fails after it has begun, so what it wrote up to then must still decode.
        EXPECT_EQ(test::FfmpegDecodeErrors(out.main), "");
    }
}

TEST(TranscodeJob, EngineFailuresEndTheJobWithDecodableOutputs) {
    test::ScratchDir root("sonvert-fail");
    struct Case {
        const char* engine;  // null: none beside the program
        const char* message;
    };
    const Case cases[] = {
        {nullptr, "Transcode ERROR: Could not open the Transcode DLL!\nPlease make sure it is in the same directory as "
                  "the EXE!\nLeaving...\n"},
        {"setup_fail", "Transcode ERROR: Setup() failed. Leaving...\n"},
        {"unknown_type", "Transcode ERROR: The engine returned an unknown audio type (first byte 0x42).\nLeaving...\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.engine != nullptr ? c.engine : "none");
        // The program alone in a directory, with or without an engine beside it.
        const fs::path bin = root / (std::string("bin-") + (c.engine != nullptr ? c.engine : "none"));
        fs::create_directories(bin);
        // The engine is looked for beside the program first, so a copy of the program in a
        // directory of its own decides which engine, if any, is found there.
        fs::copy_file(clitest::CliPath(), bin / "velmora-cli");
        if (c.engine != nullptr) fs::copy_file(transcodetest::FakeEngineDir(c.engine) / "libsonvert.so", bin / "libsonvert.so");
        JobOut out = RunJob(root.path(), "mux", 4, Rec::kDTivo48, {}, bin / "velmora-cli");
        EXPECT_EQ(out.result.status, 1);
        EXPECT_NE(out.result.out.find(c.message), std::string::npos) << out.result.out;
        // With no engine at all two messages appear: the loader's own line and the job's error.
        if (c.engine == nullptr) EXPECT_NE(out.result.out.find("Could not open the Sonvert.dll...\n"), std::string::npos);
        EXPECT_EQ(test::FfmpegDecodeErrors(out.main), "");
    }
}

TEST(TranscodeJob, RefusedBeforeTheJobStarts) {
    test::ScratchDir root("sonvert-refuse");
    for (const char* job : {"vob", "vob-new"}) {
        for (int mode : {1, 2, 3}) {
            JobOut out = RunJob(root.path(), job, mode, Rec::kDTivo48);
            // Status 2 marks a refusal before the start, where a job that fails while running ends
            // with 1. RunJob creates the directory itself, so it must be there but empty.
            EXPECT_EQ(out.result.status, 2) << job << " " << mode;
            EXPECT_NE(out.result.err.find("44.1 kHz"), std::string::npos) << out.result.err;
            EXPECT_TRUE(test::FilesIn(out.dir).empty());
        }
    }
    // 9 is the first value past the accepted range of 0 to 8.
    const CliResult bad = RunCli({"mux", "--transcode", "9", RecordingPath(Rec::kDTivo48).string()}, root.path());
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("invalid value for --transcode: '9' (0 to 8)"), std::string::npos) << bad.err;
}

TEST(TranscodeJob, TheModeComesFromThePreferencesFileToo) {
    test::ScratchDir root("sonvert-prefs");
    test::WriteText(root / "Velmora.ini", "TRANSCODE:4\n");
    const fs::path out = root / "out";
    fs::create_directories(out);
    // Called without --transcode and, unlike RunJob, without --no-preferences, so the mode can
    // come only from the file just written.
    const CliResult r = RunCli({"mux", "-o", out.string(), RecordingPath(Rec::kDTivo48).string()}, root.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(AudioCoding(out / (RecordingPath(Rec::kDTivo48).filename().string() + ".mpg")), Expected(4));
}

}  // namespace
}  // namespace velmora
