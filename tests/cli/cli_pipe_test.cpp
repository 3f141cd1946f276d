// A recording read from a pipe or a FIFO gives the same outputs as the file
// itself, for every job: pipe reads come in pieces and are gathered into
// whole chunks. A stop signal while one is read ends the job cleanly.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <map>
#include <thread>

#include "cli_run.h"

namespace velmora::clitest {
namespace {

// The outputs of one run, by the part of their name after the input's name.
std::map<std::string, std::vector<uint8_t>> Outputs(const fs::path& dir, const std::string& stem) {
    std::map<std::string, std::vector<uint8_t>> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        std::string name = e.path().filename().string();
        if (name.rfind(stem, 0) == 0) out[name.substr(stem.size())] = ReadFile(e.path());
    }
    return out;
}

// A file's pictures go to the multiplexers pointing into its map; a pipe's
// are copied: both families whose pictures are lent so.
TEST(CliPipe, PipeAndFifoGiveTheFilesOutputs) {
    for (const char* sample : {"series2", "dtivo"}) {
        const fs::path rec = fs::path(VELMORA_SOURCE_DIR) / "samples" / (std::string(sample) + ".ty");
        for (const char* job : {"split", "mux", "vob", "mux-new", "vob-new", "split-mux", "key"}) {
            SCOPED_TRACE(std::string(sample) + " " + job);
            ScratchDir dir;
            const fs::path byFile = dir / "file", byPipe = dir / "pipe", byFifo = dir / "fifo";
            for (const fs::path& d : {byFile, byPipe, byFifo}) fs::create_directory(d);

            CliResult f = RunCli({job, "-o", byFile.string(), rec.string()});
            ASSERT_EQ(f.status, 0) << f.out << f.err;
            PipelineResult p = RunPipeline({{"cat", rec.string()}, {CliPath().string(), job, "-o", byPipe.string(), "stdin"}});
            ASSERT_TRUE(p.Succeeded()) << p.stages.back().out << p.stages.back().err;

            const fs::path fifo = dir / "rec.fifo";
            ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
            std::thread feed([&] {
                std::vector<uint8_t> bytes = ReadFile(rec);
                std::ofstream(fifo, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                            static_cast<std::streamsize>(bytes.size()));
            });
            CliResult q = RunCli({job, "-o", byFifo.string(), fifo.string()});
            feed.join();
            ASSERT_EQ(q.status, 0) << q.out << q.err;

            auto want = Outputs(byFile, rec.filename().string());
            ASSERT_FALSE(want.empty());
            for (auto [got, how] : {std::pair{Outputs(byPipe, "stdin"), "pipe"}, std::pair{Outputs(byFifo, "rec.fifo"), "fifo"}}) {
                ASSERT_EQ(got.size(), want.size()) << how;
                for (const auto& [ext, bytes] : want) {
                    if (ext != ".key") {
                        EXPECT_TRUE(got[ext] == bytes) << how << " " << ext;
                        continue;
                    }
                    // A key file ends in its source's path: the same up to that record.
                    const std::string path = rec.string();
                    const size_t at = static_cast<size_t>(std::search(bytes.begin(), bytes.end(), path.begin(), path.end()) - bytes.begin());
                    ASSERT_LT(at, bytes.size());
                    ASSERT_GE(at, 32u);
                    ASSERT_GE(got[ext].size(), at - 32);
                    EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(at - 32), got[ext].begin())) << how;
                }
            }
        }
    }
}

// SIGTERM while a recording comes through a pipe (a run flag dropped, or
// the user's kill): the job stops, its stream is closed so that it decodes
// cleanly, and velmora-cli says so and exits with 1. Also when the feed
// stalls after the stop: the job must not wait for the pipe's next bytes.
TEST(CliPipe, AStopSignalEndsTheJobWithItsOutputClosed) {
    constexpr size_t kChunk = 131072;
    std::signal(SIGPIPE, SIG_IGN);  // the feed may outlive the reader
    const std::vector<uint8_t> bytes = ReadFile(fs::path(VELMORA_SOURCE_DIR) / "samples" / "dtivo.ty");
    ASSERT_GT(bytes.size(), 16 * kChunk);
    for (const bool stalls : {false, true}) {
        SCOPED_TRACE(stalls ? "the feed stalls after the stop" : "the feed keeps coming");
        ScratchDir dir;
        const fs::path fifo = dir / "rec.fifo";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        std::atomic<bool> running{true};
        std::atomic<bool> jobEnded{false};
        std::thread feed([&] {
            const int fd = ::open(fifo.c_str(), O_WRONLY);
            if (fd < 0) return;
            // A chunk every 50 ms; the stop comes after the sixth. Then the
            // chunks keep coming, more slowly, as a live capture's would; or
            // nothing comes, with the pipe held open, until the job is over
            // (30 s at most, far past the SIGKILL that follows an unheeded stop).
            for (size_t at = 0, k = 0; at < bytes.size(); at += kChunk, ++k) {
                const size_t n = std::min(kChunk, bytes.size() - at);
                if (::write(fd, bytes.data() + at, n) != static_cast<ssize_t>(n)) break;
                if (k == 5) running = false;
                if (!running && stalls) {
                    for (int i = 0; i < 3000 && !jobEnded; ++i)
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(running ? 50 : 100));
            }
            ::close(fd);
        });
        ProcessOptions o;
        o.searchPath = false;
        o.stdinPath = fifo;
        o.running = &running;
        const ProcessResult r = RunProcess({CliPath().string(), "mux", "-o", dir.path().string(), "stdin"}, o);
        jobEnded = true;
        feed.join();
        // Ended by itself, before the SIGKILL that follows a SIGTERM not heeded.
        EXPECT_EQ(r.signal, 0) << r.Outcome();
        EXPECT_EQ(r.status, 1) << r.Outcome() << "\n" << r.err;
        EXPECT_NE(r.err.find("velmora-cli: stopped\n"), std::string::npos) << r.err;
        const fs::path mpg = dir / "stdin.mpg";
        ASSERT_TRUE(fs::exists(mpg)) << r.out;
        EXPECT_EQ(DecodeErrors(mpg), "");
        const ProcessResult probe = test::FfprobeStreams(mpg, "codec_name");
        EXPECT_NE(probe.out.find("mpeg2video"), std::string::npos) << probe.out << probe.err;
    }
}

}  // namespace
}  // namespace velmora::clitest
