// What a failed job leaves behind: nothing, when it failed before a picture
// was kept (the next good run then gets the plain names); what it wrote,
// named as incomplete in its last log line, when it failed later.
#include <gtest/gtest.h>

#include "cli_run.h"
#include "recording_expect.h"

namespace velmora::clitest {
namespace {


struct FailCase {
    const char* name;
    const char* job;
    const char* input;        // "random", "short" or "recording"
    long fileSizeLimit;       // bytes a process may write to one file; 0 = none
    std::vector<std::string> left;  // files in the directory afterwards
    const char* lastLine;     // the last line of the log, "" = not checked
};

class FailedJob : public ::testing::TestWithParam<FailCase> {
protected:
    static void SetUpTestSuite() { shared_ = new SuiteRecording; }
    static void TearDownTestSuite() {
        delete shared_;
        shared_ = nullptr;
    }
    static SuiteRecording* shared_;
};

SuiteRecording* FailedJob::shared_ = nullptr;

TEST_P(FailedJob, LeavesNoFileUnderAFinalNameUnlessItWrotePictures) {
    ASSERT_EQ(shared_->error, "");
    const FailCase& c = GetParam();
    ScratchDir dir;
    const std::string input = c.input;
    if (input == "recording") {
        fs::copy_file(shared_->path, dir / "x.ty");
    } else {
        std::vector<uint8_t> bytes(input == "short" ? 3 : 3 * 131072 + 100);
        uint64_t v = 88172645463325252ull;
        for (uint8_t& b : bytes) {
            v ^= v << 13;
            v ^= v >> 7;
            v ^= v << 17;
            b = static_cast<uint8_t>(v);
        }
        WriteFile(dir / "x.ty", bytes);
    }
    CliResult r;
    if (c.fileSizeLimit > 0) {
        // A full disk: writes beyond the limit fail (EFBIG) once the signal
        // that would end the process is ignored, which exec keeps.
        r = RunProgram({"bash", "-c", "trap '' XFSZ; exec prlimit --fsize=" + std::to_string(c.fileSizeLimit) +
                                          " \"$0\" \"$1\" x.ty",
                        CliPath().string(), c.job},
                       dir.path());
    } else {
        r = RunCli({c.job, "x.ty"}, dir.path());
    }
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(FilesIn(dir.path()), c.left) << r.out;
    if (c.lastLine[0] != '\0') {
        std::string out = r.out;
        while (!out.empty() && out.back() == '\n') out.pop_back();
        EXPECT_EQ(out.substr(out.rfind('\n') + 1), c.lastLine) << r.out;
    }
    // The next good run takes the plain names.
    if (input != "recording") {
        fs::remove(dir / "x.ty");
        fs::copy_file(shared_->path, dir / "x.ty");
        CliResult good = RunCli({c.job, "x.ty"}, dir.path());
        EXPECT_EQ(good.status, 0) << good.out;
        const std::string job = c.job;
        const std::string ext = job == "split" ? "m2v" : job == "vob" ? "vob" : job == "mkv" || job == "mp4" ? job : "mpg";
        EXPECT_TRUE(fs::exists(dir / ("x.ty." + ext)));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, FailedJob,
    ::testing::Values(FailCase{"random_split", "split", "random", 0, {"x.ty"}, ""},
                      FailCase{"random_mux", "mux", "random", 0, {"x.ty"}, ""},
                      FailCase{"random_vob", "vob", "random", 0, {"x.ty"}, ""},
                      FailCase{"short_mux", "mux", "short", 0, {"x.ty"}, ""},
                      FailCase{"full_disk_mux", "mux", "recording", 300000, {"x.ty", "x.ty.mpg"},
                               "ERROR: x.ty.mpg is incomplete."},
                      FailCase{"random_mkv", "mkv", "random", 0, {"x.ty"}, ""},
                      FailCase{"short_mp4", "mp4", "short", 0, {"x.ty"}, ""},
                      FailCase{"full_disk_mkv", "mkv", "recording", 300000, {"x.ty", "x.ty.mkv"},
                               "ERROR: x.ty.mkv is incomplete."},
                      FailCase{"full_disk_mp4", "mp4", "recording", 300000, {"x.ty", "x.ty.mp4"},
                               "ERROR: x.ty.mp4 is incomplete."}),
    [](const ::testing::TestParamInfo<FailCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace velmora::clitest
