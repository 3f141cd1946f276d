// Output names: never overwriting, "-N" counters, output directory, audio extension.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_media.h"
#include "tests/support/case_name.h"
#include "velmora/core/job_context.h"
#include "velmora/output/split_writer.h"

namespace velmora {
namespace {

using test::Exists;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// File names here are bare: the test puts the chosen output directory before each of them, so one
// table serves both runs beside the input and runs with an output directory.
struct NamingCase {
    const char* title;
    std::vector<std::string> existing;  // files made before Open
    bool textFiles;
    const char* audioExt;
    bool useOutputDir;
    const char* wantMain;
    const char* wantSecond;
    const char* wantLog;  // "" when no text file
};
// GoogleTest finds this by argument-dependent lookup and prints the title for a failing case
// instead of a dump of the struct.
void PrintTo(const NamingCase& c, std::ostream* os) { *os << c.title; }


class NamingTest : public ::testing::TestWithParam<NamingCase> {};

TEST_P(NamingTest, PicksTheFirstFreeNameAndKeepsExistingFiles) {
    const NamingCase& c = GetParam();
    TempDir in;
    TempDir out;
    const std::string& outDir = c.useOutputDir ? out.path() : in.path();
    // The four known bytes let the check at the end tell an untouched file from one that was
    // truncated or replaced.
    for (const std::string& f : c.existing) WriteFile(outDir + "/" + f, {'k', 'e', 'e', 'p'});

    Settings s;
    s.makeTextFiles = c.textFiles;
    s.audioExt = c.audioExt;
    if (c.useOutputDir) s.outputDir = out.path();
    StringReport report;
    JobContext ctx(s, &report);
    {
        SplitWriter w(ctx);
        // The input itself is never created: Open needs its path just to derive the output names.
        ASSERT_EQ(w.Open(in / "show.ty"), 0) << report.log;
        EXPECT_EQ(w.mainName(), outDir + "/" + c.wantMain);
        EXPECT_EQ(w.secondName(), outDir + "/" + c.wantSecond);
        EXPECT_EQ(w.logName(), *c.wantLog ? outDir + "/" + c.wantLog : std::string());
        // Printed between Open and Close, because the text file has to receive it while the writer
        // has it open.
        ctx.trace.Print("a logged line\n");
        w.Close();
    }
    // No packet was added, so these checks also show that both files come into being without any
    // media.
    EXPECT_TRUE(Exists(outDir + "/" + c.wantMain));
    EXPECT_TRUE(Exists(outDir + "/" + c.wantSecond));
    if (*c.wantLog) {
        std::string text = [&] {
            auto b = ReadFile(outDir + "/" + c.wantLog);
            return std::string(b.begin(), b.end());
        }();
        EXPECT_NE(text.find("a logged line\n"), std::string::npos);
    }
    for (const std::string& f : c.existing) EXPECT_EQ(ReadFile(outDir + "/" + f), (test::Bytes{'k', 'e', 'e', 'p'})) << f;
    if (c.useOutputDir) EXPECT_FALSE(Exists(in / "show.ty.m2v"));
}

// One counter serves the whole set of names. With only show.ty.m2a taken, the video moves to
// show.ty-1.m2v as well, so files of one recording keep the same stem. The text file counts too
// when it is wanted. An audio extension of "../x" falls back to m2a and so cannot steer the path.
INSTANTIATE_TEST_SUITE_P(
    Names, NamingTest,
    ::testing::Values(
        NamingCase{"plain", {}, false, "m2a", false, "show.ty.m2v", "show.ty.m2a", ""},
        NamingCase{"taken", {"show.ty.m2v"}, true, "m2a", false, "show.ty-1.m2v", "show.ty-1.m2a", "show.ty-1.txt"},
        NamingCase{"taken twice", {"show.ty.m2v", "show.ty-1.m2v"}, false, "m2a", false, "show.ty-2.m2v",
                   "show.ty-2.m2a", ""},
        NamingCase{"audio file alone taken", {"show.ty.m2a"}, false, "m2a", false, "show.ty-1.m2v", "show.ty-1.m2a", ""},
        NamingCase{"text file alone taken", {"show.ty.txt"}, true, "m2a", false, "show.ty-1.m2v", "show.ty-1.m2a",
                   "show.ty-1.txt"},
        NamingCase{"mpa", {}, false, "mpa", false, "show.ty.m2v", "show.ty.mpa", ""},
        NamingCase{"unknown extension setting", {}, false, "../x", false, "show.ty.m2v", "show.ty.m2a", ""},
        NamingCase{"output directory", {}, true, "m2a", true, "show.ty.m2v", "show.ty.m2a", "show.ty.txt"},
        NamingCase{"output directory taken", {"show.ty.m2v"}, false, "m2a", true, "show.ty-1.m2v", "show.ty-1.m2a",
                   ""}),
    [](const ::testing::TestParamInfo<NamingCase>& info) { return test::CaseName(info.param.title); });

// The directory "missing" is never made, so creating the video file fails with the system's "No
// such file or directory". The expected path also shows that only the last part of the input path
// is used once an output directory is set.
TEST(NamingTest, UncreatableFileIsReportedAndLeavesNothing) {
    TempDir dir;
    Settings s;
    s.outputDir = dir / "missing";
    StringReport report;
    JobContext ctx(s, &report);
    SplitWriter w(ctx);
    EXPECT_EQ(w.Open("/anywhere/show.ty"), -1);
    EXPECT_TRUE(w.failed());
    EXPECT_NE(report.log.find("Failed to open file " + dir.path() + "/missing/show.ty.m2v: No such file or directory\n"),
              std::string::npos)
        << report.log;
}

}  // namespace
}  // namespace velmora
