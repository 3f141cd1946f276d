// Live transfers against the simulator: the same files as split and mux of
// the stored recording for every family, clean and damaged; the length
// limit; a stop; an output that cannot be made.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/run_process.h"
#include "common/trace.h"
#include "sim_fixture.h"
#include "tests/support/media_check.h"
#include "velmora/core/job_context.h"
#include "velmora/jobs/job_runner.h"
#include "velmora/jobs/live_transfer.h"

namespace velmora::nettest {
namespace {

namespace tg = velmora::tygen;

// Runs live transfers from the simulator and holds their outputs against those of the file jobs on
// the same recording. `Serve` publishes a recording and fills in the matching show record, `Job`
// describes a transfer to the running simulator, and `Run` carries it out and hands back the
// result and log. `FileJob` makes the reference files next to the recording. `Serve` has to come
// before `Job`, which reads the simulator's port.
class Live : public SimFixture {
protected:
    // `rec` into the simulator's directory as FSID 1234, and the show as listed.
    void Serve(const fs::path& rec, const tivosim::Faults& faults = {}) {
        // `copy_file` refuses an existing target, so a second `Serve` in one test needs the
        // directory emptied first.
        fs::copy_file(rec, dir_ / "show.ty");
        // The size is given in whole megabytes, rounded to the nearest by adding half of one
        // before the shift: 1,600,000 bytes give 2, and 1,500,000 give 1.
        test::WriteText(dir_ / "show.ty.show", "Title=Show\nFSID=1234\nTotalSize=" +
                                                   std::to_string((fs::file_size(rec) + 524288) >> 20) + "\n");
        StartSim(faults);
        show_.Title = "Show";
        show_.TotalSize = std::to_string((fs::file_size(rec) + 524288) >> 20);
    }
    TransferJob Job(NetworkMode mode, SocketMode sockets = SocketMode::kOneConnection) {
        TransferJob job;
        job.mode = mode;
        job.request.server = {"127.0.0.1", sim_.port(), 2};
        job.request.fsids = "1234";
        // The trailing slash is needed because the output name is appended to this text as it
        // stands.
        job.request.outputDir = out_.path().string() + "/";
        job.request.stream.mode = sockets;
        job.request.stream.localAddress = "127.0.0.1";
        return job;
    }
    // `stop` is a running flag despite its name: the transfer goes on while it is true and ends
    // once it turns false. Without one, a local flag that stays true is used. The log is replaced
    // at each call, so it holds the latest transfer only.
    TransferResult Run(const TransferJob& job, std::string* log = nullptr, const std::atomic<bool>* stop = nullptr) {
        StringReport report;
        std::atomic<bool> running{true};
        TransferResult r = LiveTransfer(job, show_, &report, stop != nullptr ? *stop : running);
        if (log != nullptr) *log = report.log;
        return r;
    }
    // The file job on the stored recording, its outputs beside it.
    void FileJob(JobKind kind, const fs::path& rec, uint32_t chunkLimit = 0) {
        Settings s;
        s.chunkLimit = chunkLimit;
        StringReport report;
        JobContext ctx(s, &report);
        ASSERT_TRUE(RunItem(MakeJobRecord(kind, s, {rec.string()}), rec.string(), ctx)) << report.log;
    }
    // Two empty files don't count as the same, so a live transfer and a file job that both wrote
    // nothing can't pass.
    static bool Same(const fs::path& a, const fs::path& b) {
        std::vector<uint8_t> x = test::ReadFile(a), y = test::ReadFile(b);
        return !x.empty() && x == y;
    }
    ShowRecord show_;
    test::ScratchDir recs_{"net-live-rec"};
};

// Covers three recorder families, each clean and damaged, with both socket modes spread over the
// cases. The outputs have to match byte for byte, damage included, so the live path must repair a
// stream just as the file jobs do.
TEST_F(Live, SameFilesAsSplitAndMuxOfTheStoredRecording) {
    struct Case {
        const char* name;
        clitest::RecordingSpec spec;
        SocketMode sockets;
    } cases[] = {
        {"standalone", {.family = tg::Family::kStandalone, .seconds = 4}, SocketMode::kOneConnection},
        {"dtivo", {.family = tg::Family::kDTivo, .seconds = 4}, SocketMode::kTwoConnections},
        {"series2-ac3", {.family = tg::Family::kSeries2, .audio = tg::AudioCoding::kAc3, .seconds = 4},
         SocketMode::kOneConnection},
        {"standalone-damaged",
         {.family = tg::Family::kStandalone, .seconds = 4, .faults = {"bad-chunk", "audio-hole"}},
         SocketMode::kTwoConnections},
        {"dtivo-damaged", {.family = tg::Family::kDTivo, .seconds = 4, .faults = {"pts-reset", "repeat-chunk"}},
         SocketMode::kOneConnection},
        {"series2-damaged",
         {.family = tg::Family::kSeries2, .seconds = 4, .faults = {"bad-chunk", "split-start-code"}},
         SocketMode::kTwoConnections},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path rec = recs_ / (std::string(c.name) + ".ty");
        clitest::Recording made;
        ASSERT_EQ(clitest::GenerateRecording(c.spec, rec, made), "");
        FileJob(JobKind::kSplit, rec);
        FileJob(JobKind::kMux, rec);
        // The simulator is stopped before its directory is emptied and filled anew; on the first
        // pass none has been started yet.
        sim_.Stop();
        fs::remove_all(dir_.path());
        fs::create_directories(dir_.path());
        Serve(rec);
        std::string log;
        TransferResult split = Run(Job(NetworkMode::kVSplit, c.sockets), &log);
        EXPECT_EQ(split.status, TransferStatus::kDone) << log;
        // Damaged chunks count too: the total is what came over the network, not what was written
        // out.
        EXPECT_EQ(split.bytesReceived, fs::file_size(rec));
        TransferResult mux = Run(Job(NetworkMode::kMultiplex, c.sockets), &log);
        EXPECT_EQ(mux.status, TransferStatus::kDone) << log;
        EXPECT_TRUE(Same(out_ / "Show.m2v", rec.string() + ".m2v"));
        // The audio extension depends on the recording, `.ac3` for AC-3 and `.m2a` otherwise, so
        // one matching pair is enough.
        EXPECT_TRUE(Same(out_ / "Show.m2a", rec.string() + ".m2a") || Same(out_ / "Show.ac3", rec.string() + ".ac3"));
        EXPECT_TRUE(Same(out_ / "Show.mpg", rec.string() + ".mpg"));
        EXPECT_EQ(test::FfmpegDecodeErrors(out_ / "Show.mpg"), "");
        // Removes the outputs so that the next case writes `Show.*` again and can't pass on files
        // left by this one.
        for (const auto& e : fs::directory_iterator(out_.path())) fs::remove(e.path());
    }
}

// Compares codec names and decoded frame counts rather than bytes. The damaged recording is used
// so that both paths have a timestamp reset and a repeated chunk to deal with.
TEST_F(Live, MatroskaAndMp4AsTheyArriveHoldWhatTheFileJobsWrite) {
    fs::path rec = recs_ / "dtivo-damaged.ty";
    clitest::Recording made;
    ASSERT_EQ(clitest::GenerateRecording(
                  {.family = tg::Family::kDTivo, .seconds = 4, .faults = {"pts-reset", "repeat-chunk"}}, rec, made),
              "");
    FileJob(JobKind::kMkv, rec);
    FileJob(JobKind::kMp4, rec);
    Serve(rec);
    const struct {
        ContainerKind kind;
        const char* ext;
    } cases[] = {{ContainerKind::kMatroska, "mkv"}, {ContainerKind::kMp4, "mp4"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ext);
        TransferJob job = Job(NetworkMode::kMultiplex);
        job.container = c.kind;
        std::string log;
        TransferResult r = Run(job, &log);
        EXPECT_EQ(r.status, TransferStatus::kDone) << log;
        const fs::path live = out_ / (std::string("Show.") + c.ext);
        EXPECT_EQ(test::FfmpegDecodeErrors(live), "");
        const ProcessResult got = test::FfprobeStreams(live, "codec_name,nb_read_frames", {"-count_frames"});
        const ProcessResult want =
            test::FfprobeStreams(rec.string() + "." + c.ext, "codec_name,nb_read_frames", {"-count_frames"});
        // Without this check, two probes that both failed with no output would compare equal.
        EXPECT_FALSE(got.out.empty());
        EXPECT_EQ(got.out, want.out);
        // The show's title, not the file name.
        const ProcessResult title = RunProcess(
            {"ffprobe", "-v", "error", "-show_entries", "format_tags=title", "-of", "csv=p=0", live.string()});
        EXPECT_EQ(title.out, "Show\n");
    }
}

TEST_F(Live, LengthLimitStopsAtTheFiftiethChunk) {
    fs::path rec = recs_ / "long.ty";
    clitest::Recording made;
    ASSERT_EQ(clitest::GenerateRecording({.family = tg::Family::kDTivo, .seconds = 24}, rec, made), "");
    // At 131072 bytes a chunk, more than 60 chunks are needed for a limit of 50 to cut the
    // recording short.
    ASSERT_GT(fs::file_size(rec), 60u * 131072);
    FileJob(JobKind::kMux, rec, 50);
    Serve(rec);
    TransferJob job = Job(NetworkMode::kMultiplex);
    job.settings.chunkLimit = 50;
    // The chunk lines that are searched for below are printed at this verbosity.
    job.settings.verbose = 1;
    std::string log;
    TransferResult r = Run(job, &log);
    EXPECT_EQ(r.status, TransferStatus::kLimitReached) << log;
    // Chunks are numbered from 0, so the fiftieth and last one is 49, and 50 must not show up.
    EXPECT_NE(log.find("??? Parsing chunk #   49..."), std::string::npos);
    EXPECT_EQ(log.find("??? Parsing chunk #   50..."), std::string::npos);
    EXPECT_TRUE(Same(out_ / "Show.mpg", rec.string() + ".mpg"));
}

// The first transfer is stopped from another thread midway and still has to leave a playable file.
// The second asks for a directory that doesn't exist and must report that, with the simulator
// still running.
TEST_F(Live, StopClosesTheOutputsAndAnOutputThatCannotBeMadeEndsOnlyThatTransfer) {
    tivosim::Faults slow;
    // The rate has to keep the transfer going beyond the 2.5 seconds of the stopper thread, or it
    // would finish before it could be stopped.
    slow.rate = 1 << 20;
    fs::path rec = recs_ / "slow.ty";
    clitest::Recording made;
    ASSERT_EQ(clitest::GenerateRecording({.family = tg::Family::kSeries2, .seconds = 8}, rec, made), "");
    Serve(rec, slow);
    std::atomic<bool> running{true};
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        running = false;
    });
    std::string log;
    TransferResult r = Run(Job(NetworkMode::kMultiplex), &log, &running);
    // The thread writes to `running` by reference, so it is joined while that variable still
    // exists.
    stopper.join();
    EXPECT_EQ(r.status, TransferStatus::kStopped) << log;
    EXPECT_GT(fs::file_size(out_ / "Show.mpg"), 0u);
    EXPECT_EQ(test::FfmpegDecodeErrors(out_ / "Show.mpg"), "");

    TransferJob bad = Job(NetworkMode::kVSplit);
    bad.request.outputDir = out_.File("missing") + "/";
    EXPECT_EQ(Run(bad, &log).status, TransferStatus::kNoOutput);
    // The message names the path without an extension, since a split has more than one output. The
    // spelling is the program's own and has to match.
    EXPECT_NE(log.find("Cannout open the output file(s): " + bad.request.outputDir + "Show\n"), std::string::npos)
        << log;
}

}  // namespace
}  // namespace velmora::nettest
