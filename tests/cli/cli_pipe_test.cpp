// A recording read from a pipe or a FIFO gives the same outputs as the file
// itself, for every job: pipe reads come in pieces and are gathered into
// whole chunks.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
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

TEST(CliPipe, PipeAndFifoGiveTheFilesOutputs) {
    const fs::path rec = fs::path(VELMORA_SOURCE_DIR) / "samples" / "series2.ty";
    for (const char* job : {"split", "mux", "vob", "mux-new", "vob-new", "split-mux", "key"}) {
        SCOPED_TRACE(job);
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

        auto want = Outputs(byFile, "series2.ty");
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

}  // namespace
}  // namespace velmora::clitest
