// Damaged chunks in every recorder family: each chunk of a recording zeroed
// in turn, or filled with random bytes, and sets of two and five damaged
// chunks. Every output must decode without a single error line, the job
// must succeed and name the damage, and no more may be lost than the
// damaged chunks' pictures up to the next I-picture and their audio frames.
// One test per family and kind of damage, so ctest runs them side by side.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "cli_run.h"
#include "recording_expect.h"

namespace velmora::clitest {
namespace {

namespace tg = velmora::tygen;

enum class Damage { kZero, kRandom, kSeveral };

struct SweepCase {
    const char* name;
    tg::Family family;
    tg::AudioCoding audio;
    tg::VideoRate rate;
    Damage damage;
};

// The jobs take turns, so every writer meets damage.
constexpr const char* kJobs[] = {"split", "mux", "vob", "mux-new", "vob-new"};

uint64_t Mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

struct Decoded {
    std::string errors;
    size_t video = 0, audio = 0;
    bool videoInOrder = true;  // presentation times of the decoded pictures only grow
};

// One ffmpeg run per output: its error lines, and the frames it decoded.
Decoded Decode(const fs::path& dir, const std::string& job, const tg::Manifest& m) {
    std::vector<std::string> argv{"ffmpeg", "-nostdin", "-v", "error"};
    if (job == "split") {
        argv.insert(argv.end(), {"-i", (dir / "x.ty.m2v").string(), "-f", m.audio == "ac3" ? "ac3" : "mp3", "-i",
                                 (dir / "x.ty.m2a").string(), "-map", "0:v", "-map", "1:a"});
    } else {
        const char* ext = job == "vob" || job == "vob-new" ? "vob" : "mpg";
        argv.insert(argv.end(), {"-i", (dir / ("x.ty." + std::string(ext))).string(), "-map", "0:v", "-map", "0:a"});
    }
    argv.insert(argv.end(), {"-f", "framecrc", "-"});
    ProcessResult r = RunProcess(argv);
    Decoded d;
    d.errors = r.err;
    if (!r.Succeeded() && d.errors.empty()) d.errors = "ffmpeg: " + r.Outcome();
    // framecrc lines: "stream, dts, pts, duration, size, crc".
    std::istringstream lines(r.out);
    long long lastPts = 0;
    bool first = true;
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        int stream = -1;
        long long dts = 0, pts = 0;
        if (std::sscanf(line.c_str(), "%d, %lld, %lld", &stream, &dts, &pts) != 3) continue;
        // The maps make video stream 0 and audio stream 1.
        if (stream == 0) {
            ++d.video;
            if (job != "split" && !first && pts <= lastPts) d.videoInOrder = false;
            lastPts = pts;
            first = false;
        } else {
            ++d.audio;
        }
    }
    return d;
}

class DamageSweep : public ::testing::TestWithParam<SweepCase> {
protected:
    void SetUp() override {
        const SweepCase& c = GetParam();
        ASSERT_EQ(GenerateRecording({c.family, c.audio, c.rate, 8}, dir_ / "rec.ty", rec_), "");
        bytes_ = ReadFile(dir_ / "rec.ty");
        ASSERT_EQ(bytes_.size() % tg::kChunkSize, 0u);
        chunks_ = bytes_.size() / tg::kChunkSize;
        RunSettings rs;
        rs.patchAudio = false;  // velmora-cli's default
        clean_ = Expect(rec_, rs);
        ASSERT_FALSE(clean_.video.empty());
    }

    // Damages `chunks` (zeros, or random bytes), runs `job` and checks the outputs.
    void Check(const std::set<uint64_t>& damaged, bool random, const std::string& job) {
        std::string what = job + " with damaged chunks";
        for (uint64_t k : damaged) what += " " + std::to_string(k);
        SCOPED_TRACE(what);
        const fs::path run = dir_ / "run";
        fs::remove_all(run);
        fs::create_directory(run);
        std::vector<uint8_t> copy = bytes_;
        for (uint64_t k : damaged) {
            uint8_t* p = copy.data() + k * tg::kChunkSize;
            for (size_t i = 0; i < tg::kChunkSize; i += 8) {
                const uint64_t v = random ? Mix(k * tg::kChunkSize + i + uint64_t(GetParam().family) * 977) : 0;
                std::memcpy(p + i, &v, 8);
            }
        }
        WriteFile(run / "x.ty", copy);

        CliResult r = RunCli({job, "x.ty"}, run);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        // Each damaged chunk, or the first of a run of them, is named in the log.
        for (uint64_t k : damaged) {
            if (k > 0 && damaged.count(k - 1)) continue;
            const std::string line = "Damaged chunk at offset " + std::to_string(k * tg::kChunkSize) + " skipped";
            EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
        }

        Decoded d = Decode(run, job, rec_.m);
        EXPECT_EQ(d.errors, "");
        EXPECT_TRUE(d.videoInOrder);

        // What may go: the pictures from the one being assembled to the next
        // I-picture, the audio frames the chunks carried and the one being
        // gathered; and when the first group is lost, the audio before the
        // first picture that is still written.
        const DamageLoss loss = LossAround(rec_.m, damaged);
        size_t early = 0;
        const auto& pics = rec_.m.pictures;
        size_t firstKept = 0;
        while (firstKept < pics.size() && (pics[firstKept].type != 'I' || loss.pictures.count(pics[firstKept].index)))
            ++firstKept;
        if (firstKept < pics.size() && pics[firstKept].pts != clean_.video.front().pts) {
            const uint32_t half = (rec_.m.audio == "ac3" ? 1536u : 1152u) * 90000u / rec_.m.sampleRate / 2;
            for (const auto& f : rec_.m.audioFrames)
                if (!loss.audioFrames.count(f.index) && f.pts + half < pics[firstKept].pts) ++early;
        }
        EXPECT_LE(d.video, clean_.video.size());
        EXPECT_GE(d.video + loss.pictures.size(), clean_.video.size());
        EXPECT_LE(d.audio, clean_.audio.size());
        EXPECT_GE(d.audio + loss.audioFrames.size() + early, clean_.audio.size());
    }

    test::ScratchDir dir_{"velmora-damage"};
    Recording rec_;
    std::vector<uint8_t> bytes_;
    uint64_t chunks_ = 0;
    ExpectedRun clean_;
};

TEST_P(DamageSweep, EveryOutputDecodesAndKeepsTheRest) {
    const SweepCase& c = GetParam();
    if (c.damage != Damage::kSeveral) {
        for (uint64_t k = 0; k < chunks_; ++k) {
            Check({k}, c.damage == Damage::kRandom, kJobs[k % std::size(kJobs)]);
            if (HasFatalFailure()) return;
        }
        return;
    }
    // Two and five damaged chunks: next to each other and spread out.
    const uint64_t n = chunks_;
    const std::vector<std::set<uint64_t>> sets = {
        {3, 4}, {n / 2, n / 2 + 2}, {5, n - 4}, {2, 3, 4, 5, 6}, {4, 9, 13, 17, n - 3}, {1, n / 3, n / 2, n / 2 + 1, n - 2},
    };
    size_t i = 0;
    for (const auto& s : sets) {
        Check(s, i % 2 == 1, kJobs[i % std::size(kJobs)]);
        if (HasFatalFailure()) return;
        ++i;
    }
}

using F = tg::Family;
using A = tg::AudioCoding;
using R = tg::VideoRate;
std::vector<SweepCase> Cases() {
    struct Rec {
        const char* name;
        F family;
        A audio;
        R rate;
    };
    const Rec recs[] = {{"standalone", F::kStandalone, A::kLayerII, R::k2997},
                        {"standalone_25", F::kStandalone, A::kLayerII, R::k25},
                        {"dtivo", F::kDTivo, A::kLayerII, R::k2997},
                        {"dtivo_ac3_25", F::kDTivo, A::kAc3, R::k25},
                        {"series2_25", F::kSeries2, A::kLayerII, R::k25},
                        {"series2_ac3", F::kSeries2, A::kAc3, R::k2997}};
    std::vector<SweepCase> out;
    for (const Rec& r : recs) {
        out.push_back({r.name, r.family, r.audio, r.rate, Damage::kZero});
        out.push_back({r.name, r.family, r.audio, r.rate, Damage::kRandom});
        out.push_back({r.name, r.family, r.audio, r.rate, Damage::kSeveral});
    }
    return out;
}

std::string CaseName(const ::testing::TestParamInfo<SweepCase>& p) {
    static const char* const kKind[] = {"zeroed", "random", "several"};
    return std::string(p.param.name) + "_" + kKind[static_cast<int>(p.param.damage)];
}

INSTANTIATE_TEST_SUITE_P(Families, DamageSweep, ::testing::ValuesIn(Cases()), CaseName);

}  // namespace
}  // namespace velmora::clitest
