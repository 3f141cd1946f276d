// Cut files that leave nothing, or hold lines that cannot apply: every job
// that takes cuts says what it did with them, and a recording cut away
// whole fails with no output file left.
#include <gtest/gtest.h>

#include <climits>

#include "cli_run.h"
#include "common/clock_time.h"
#include "recording_expect.h"

namespace velmora::clitest {
namespace {


constexpr const char* kCutJobs[] = {"split", "mux", "vob", "vob-new", "split-mux"};

constexpr int64_t kAtZero = INT64_MIN;  // "00:00:00.000"
constexpr int64_t kToEnd = INT64_MAX;   // "13:15:21.858", the end of the recording

struct CutCase {
    const char* name;
    int64_t startMs, endMs;  // from the first picture, or one of the two above
    int status;
    const char* line;        // expected in the log; %s is the cut line's two times
    bool outputs;            // the outputs exist afterwards
};

class CutCases : public ::testing::TestWithParam<CutCase> {
protected:
    static void SetUpTestSuite() { shared_ = new SuiteRecording; }
    static void TearDownTestSuite() {
        delete shared_;
        shared_ = nullptr;
    }
    static std::string Clock(int64_t msFromFirst) {
        if (msFromFirst == kAtZero) return FormatClockTime(1);
        if (msFromFirst == kToEnd) return FormatClockTime(0xFFFFFFFFu);
        const uint32_t first = shared_->rec.m.pictures.front().pts / 90 * 90;
        return FormatClockTime(first + static_cast<uint32_t>(msFromFirst * 90));
    }

    static SuiteRecording* shared_;
};

SuiteRecording* CutCases::shared_ = nullptr;

TEST_P(CutCases, EveryCutJobSaysWhatItDidWithTheCuts) {
    ASSERT_EQ(shared_->error, "");
    const CutCase& c = GetParam();
    const std::string times = Clock(c.startMs) + "   " + Clock(c.endMs);
    for (const char* job : kCutJobs) {
        SCOPED_TRACE(job);
        ScratchDir dir;
        fs::copy_file(shared_->path, dir / "x.ty");
        WriteText(dir / "x.ty.cut", "# cuts\n" + times + "\n");
        CliResult r = RunCli({job, "x.ty"}, dir.path());
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        std::string want = c.line;
        if (size_t at = want.find("%s"); at != std::string::npos) want.replace(at, 2, times);
        EXPECT_EQ(CountOf(r.out, want), 1u) << want << "\n" << r.out;
        const std::vector<std::string> files = FilesIn(dir.path());
        if (c.outputs) {
            EXPECT_GT(files.size(), 2u);
        } else {
            EXPECT_EQ(files, (std::vector<std::string>{"x.ty", "x.ty.cut"}));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, CutCases,
    ::testing::Values(
        // The whole recording, and from just before its first picture to past its end.
        CutCase{"whole", kAtZero, kToEnd, 1, "ERROR: the cuts leave nothing of this recording\n", false},
        CutCase{"before_the_first_picture_to_past_the_end", -1, 60000, 1,
                "ERROR: the cuts leave nothing of this recording\n", false},
        CutCase{"end_before_start", 3000, 1000, 0, "Cut line '%s' ignored: its end lies before its start.\n", true},
        // Pictures lie every 33.4 ms: none from 1002 to 1010 ms.
        CutCase{"between_pictures", 1002, 1010, 0, "Cut line '%s' ignored: ", true},
        CutCase{"after_the_end", 60000, 70000, 0,
                "Cut line '%s' ignored: no picture of the recording lies in it.\n", true}),
    [](const ::testing::TestParamInfo<CutCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace velmora::clitest
