// Several files of one job at once (JobRunner), each with its read-ahead
// and background writes, and a stop request from a worker thread while
// they run. Run under ThreadSanitizer (VELMORA_TSAN) as well.
#include "velmora/jobs/job_runner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/trace.h"
#include "tests/support/media_check.h"
#include "tests/support/same_bytes.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_files.h"
#include "tygen/generator.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Four small recordings, made once for every test of the run.
struct Inputs {
    Inputs() {
        const tygen::Family families[] = {tygen::Family::kDTivo, tygen::Family::kSeries2,
                                          tygen::Family::kStandalone, tygen::Family::kDTivo};
        for (size_t i = 0; i < std::size(families); ++i) {
            tygen::GenOptions o;
            o.family = families[i];
            o.seconds = 6;
            o.seed = 30 + i;
            if (i == 3) o.faults.push_back({tygen::FaultKind::kPtsReset, 3, -1});
            o.out = dir / ("in" + std::to_string(i) + ".ty");
            tygen::Manifest m;
            if (!tygen::ResolveOptions(o, &error) || !tygen::Generate(o, m, &error)) return;
            files.push_back(o.out.string());
        }
    }
    test::ScratchDir dir{"velmora-runner"};
    std::vector<std::string> files;
    std::string error;
};

Inputs& Recordings() {
    static Inputs in;
    return in;
}

// Stops the whole job the first time this file reports progress.
class StoppingReport : public StringReport {
public:
    StoppingReport(JobRunner& runner, std::atomic<bool>& fired) : runner_(runner), fired_(fired) {}
    void Progress(uint64_t, uint64_t) override {
        if (!fired_.exchange(true)) runner_.Stop();
    }

private:
    JobRunner& runner_;
    std::atomic<bool>& fired_;
};

// Holds its file at the first progress report until the stop has been
// asked for (at most 10 s), so that on a loaded machine no other file can
// run to its end before the first one has even begun.
class WaitingReport : public StringReport {
public:
    explicit WaitingReport(const std::atomic<bool>& fired) : fired_(fired) {}
    void Progress(uint64_t, uint64_t) override {
        if (waited_) return;
        waited_ = true;
        for (int i = 0; i < 10000 && !fired_.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

private:
    const std::atomic<bool>& fired_;
    bool waited_ = false;
};

struct RunResult {
    size_t failed = 0;
    std::vector<int> ok;
    bool stopped = false;
};

// Runs `kind` over the recordings, `parallel` at a time, into `out`; with
// `stopFirst` the first file's first progress report stops the job.
RunResult RunJob(JobKind kind, int parallel, const fs::path& out, bool stopFirst) {
    Settings s;
    s.outputDir = out.string();
    JobRecord job = MakeJobRecord(kind, s, Recordings().files);
    JobRunner runner(job);
    std::vector<std::unique_ptr<StringReport>> reports;
    std::atomic<bool> fired{false};
    for (size_t i = 0; i < job.fileList.size(); ++i) {
        if (i == 0 && stopFirst)
            reports.push_back(std::make_unique<StoppingReport>(runner, fired));
        else if (stopFirst)
            reports.push_back(std::make_unique<WaitingReport>(fired));
        else
            reports.push_back(std::make_unique<StringReport>());
    }
    RunResult r;
    r.ok.assign(job.fileList.size(), -1);
    r.failed = runner.Run(
        parallel, [&](size_t i) -> JobReport* { return reports[i].get(); },
        [&](size_t i, bool good) { r.ok[i] = good ? 1 : 0; });
    r.stopped = runner.stopped();
    return r;
}

class RunnerOverlap : public ::testing::TestWithParam<JobKind> {
protected:
    void SetUp() override { ASSERT_EQ(Recordings().files.size(), 4u) << Recordings().error; }
    test::ScratchDir dir{"velmora-runner-out"};
};

TEST_P(RunnerOverlap, FilesSideBySideWriteWhatEachWritesAlone) {
    const fs::path alone = dir / "alone", together = dir / "together";
    fs::create_directories(alone);
    fs::create_directories(together);
    RunResult one = RunJob(GetParam(), 1, alone, false);
    RunResult four = RunJob(GetParam(), 4, together, false);
    EXPECT_EQ(one.failed, 0u);
    EXPECT_EQ(four.failed, 0u);
    EXPECT_EQ(four.ok, std::vector<int>(4, 1));
    const std::vector<std::string> names = test::FilesIn(alone);
    ASSERT_GE(names.size(), 4u);
    EXPECT_EQ(test::FilesIn(together), names);
    for (const std::string& n : names) {
        EXPECT_TRUE(test::SameBytes(test::ReadFile(together / n), test::ReadFile(alone / n))) << n;
        if (n.ends_with(".mpg") || n.ends_with(".vob")) {
            EXPECT_EQ(test::FfmpegDecodeErrors(together / n), "") << n;
        }
    }
}

TEST_P(RunnerOverlap, StopFromAWorkerEndsEveryFileAndStartsNoMore) {
    RunResult r = RunJob(GetParam(), 2, dir.path(), true);
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.ok[0], 0);  // stopped at its first chunk
    // Every file was answered; only those run to the end before the stop count as done.
    size_t notOk = 0;
    for (int v : r.ok) {
        EXPECT_NE(v, -1);
        if (v != 1) ++notOk;
    }
    EXPECT_EQ(r.failed, notOk);
    // The other worker's file waited for the stop: no file ran to its end.
    EXPECT_EQ(notOk, r.ok.size());
    // What a stopped file wrote was closed properly: a decoder reads it.
    for (const std::string& n : test::FilesIn(dir.path())) {
        if (n.ends_with(".mpg") || n.ends_with(".vob")) {
            EXPECT_EQ(test::FfmpegDecodeErrors(dir / n), "") << n;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Jobs, RunnerOverlap, ::testing::Values(JobKind::kSplit, JobKind::kMux, JobKind::kVobNew),
                         [](const auto& p) {
                             switch (p.param) {
                                 case JobKind::kSplit: return std::string("split");
                                 case JobKind::kMux: return std::string("mux");
                                 default: return std::string("vob_new");
                             }
                         });

}  // namespace
}  // namespace velmora
