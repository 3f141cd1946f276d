// velmora-cli split and summary on real recordings: options reach the job,
// several files at once, failures of one file leave the others alone.
#include <gtest/gtest.h>

#include "cli_run.h"
#include "recording_expect.h"

namespace velmora::clitest {
namespace {

namespace tg = velmora::tygen;

class CliSplit : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        store_ = new ScratchDir;
        tg::GenOptions o;
        o.family = tg::Family::kDTivo;
        o.seconds = 4;
        Recording rec;
        error_ = MakeRecording(o, *store_ / "a.ty", rec);
        if (error_.empty()) {
            o.family = tg::Family::kSeries2;
            o.audio = tg::AudioCoding::kAc3;
            error_ = MakeRecording(o, *store_ / "b.ty", rec);
        }
    }
    static void TearDownTestSuite() {
        delete store_;
        store_ = nullptr;
    }
    void SetUp() override {
        ASSERT_EQ(error_, "");
        fs::copy_file(*store_ / "a.ty", dir_ / "a.ty");
        fs::copy_file(*store_ / "b.ty", dir_ / "b.ty");
    }

    static ScratchDir* store_;
    static std::string error_;
    ScratchDir dir_;
};

ScratchDir* CliSplit::store_ = nullptr;
std::string CliSplit::error_;

TEST_F(CliSplit, TwoFilesAtOnceLogsWholeAndNothingOnStderr) {
    CliResult r = RunCli({"split", "-j", "2", "a.ty", "b.ty"}, dir_.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");  // no progress line when stderr is no terminal
    size_t a = r.out.find("\nSplitting (with cuts): a.ty\n"), b = r.out.find("\nSplitting (with cuts): b.ty\n");
    ASSERT_NE(a, std::string::npos);
    ASSERT_NE(b, std::string::npos);
    ASSERT_LT(a, b);
    // a's log, from its first line to its sync report, lies before b's first line.
    size_t aDone = r.out.find("Done with 'a.ty'...");
    size_t aSync = r.out.find("A/V Sync Offset segment 1", aDone);
    EXPECT_LT(aSync, b);
    EXPECT_NE(r.out.find("Detected Tivo Type: Series2\n", b), std::string::npos);
    EXPECT_EQ(r.out.find("Detected Tivo Type: Series2\n"), r.out.find("Detected Tivo Type: Series2\n", b));
    for (const char* f : {"a.ty.m2v", "a.ty.m2a", "b.ty.m2v", "b.ty.m2a"}) {
        EXPECT_TRUE(fs::file_size(dir_ / f) > 0) << f;
    }
    EXPECT_EQ(DecodeErrors(dir_ / "b.ty.m2a", "ac3"), "");
}

TEST_F(CliSplit, OptionsReachTheJob) {
    fs::create_directory(dir_ / "out");
    CliResult r = RunCli({"split", "--output-dir", "out", "--audio-ext", "mpa", "--text-files", "-v", "1", "a.ty"},
                         dir_.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(FilesIn(dir_ / "out"), (std::vector<std::string>{"a.ty.m2v", "a.ty.mpa", "a.ty.txt"}));
    EXPECT_NE(r.out.find("??? Parsing chunk #"), std::string::npos);  // verbose level 1
    std::vector<uint8_t> txt = ReadFile(dir_ / "out" / "a.ty.txt");
    std::string text(txt.begin(), txt.end());
    EXPECT_NE(text.find("Detected Tivo Type: DTivo"), std::string::npos);
    // Same run with the defaults: m2a, no text file, no verbose lines.
    r = RunCli({"split", "-o", "out/", "a.ty"}, dir_.path());
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find("??? Parsing chunk #"), std::string::npos);
    EXPECT_TRUE(fs::exists(dir_ / "out" / "a.ty-1.m2a"));
    EXPECT_FALSE(fs::exists(dir_ / "out" / "a.ty-1.txt"));
}

// Velmora.ini of the current directory gives the settings the command line
// leaves out; options given win, and --preferences names another file.
TEST_F(CliSplit, PreferencesFileGivesDefaultsOptionsWin) {
    fs::create_directory(dir_ / "out");
    WriteText(dir_ / "Velmora.ini", "OUTDIR:" + (dir_ / "out").string() + "\nAUDEXT:mpa\nMTXT:ON\n");
    CliResult r = RunCli({"split", "a.ty"}, dir_.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(FilesIn(dir_ / "out"), (std::vector<std::string>{"a.ty.m2v", "a.ty.mpa", "a.ty.txt"}));

    ScratchDir other;
    r = RunCli({"split", "-a", "m2a", "--no-text-files", "-o", other.path().string(), "a.ty"}, dir_.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(FilesIn(other.path()), (std::vector<std::string>{"a.ty.m2a", "a.ty.m2v"}));

    ScratchDir named;
    WriteText(named / "prefs.ini", "AUDEXT:mpa\n");
    r = RunCli({"split", "--preferences", named.File("prefs.ini"), "a.ty"}, dir_.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(dir_ / "a.ty.mpa"));
    r = RunCli({"split", "--no-preferences", "a.ty"}, dir_.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(dir_ / "a.ty-1.m2a"));  // a.ty.m2v of the run before is kept
    r = RunCli({"split", "--preferences", named.File("none.ini"), "a.ty"}, dir_.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("cannot read the preferences file"), std::string::npos) << r.err;
}

// Existing outputs are never overwritten: each run takes the next "-N" names.
TEST_F(CliSplit, ExistingOutputsAreKept) {
    WriteText(dir_ / "a.ty.m2v", "mine");
    CliResult r = RunCli({"split", "a.ty"}, dir_.path());
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(ReadFile(dir_ / "a.ty.m2v"), (std::vector<uint8_t>{'m', 'i', 'n', 'e'}));
    EXPECT_TRUE(fs::file_size(dir_ / "a.ty-1.m2v") > 0);
    EXPECT_TRUE(fs::file_size(dir_ / "a.ty-1.m2a") > 0);
    ASSERT_EQ(RunCli({"split", "a.ty"}, dir_.path()).status, 0);
    EXPECT_EQ(ReadFile(dir_ / "a.ty-2.m2v"), ReadFile(dir_ / "a.ty-1.m2v"));
}

// One file with a broken cut file: its job ends before any output, the
// other files are processed, the status reports the failure.
TEST_F(CliSplit, BrokenCutFileFailsOnlyItsFile) {
    WriteText(dir_ / "a.ty.cut", "00:00:01.000   00:00:02.000\nnonsense\n");
    for (const char* j : {"1", "2"}) {
        CliResult r = RunCli({"split", "-j", j, "a.ty", "b.ty"}, dir_.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find("ERROR PARSING CUT FILE: Unknown line format: 'nonsense'\n"), std::string::npos);
        EXPECT_NE(r.err.find("not processed: a.ty"), std::string::npos);
        EXPECT_EQ(r.err.find("not processed: b.ty"), std::string::npos);
        EXPECT_FALSE(fs::exists(dir_ / "a.ty.m2v"));
    }
    EXPECT_TRUE(fs::exists(dir_ / "b.ty.m2v"));
    EXPECT_TRUE(fs::exists(dir_ / "b.ty-1.m2v"));
}

// Every job word of velmora-cli runs its writer through the driver.
TEST_F(CliSplit, EveryJobWritesItsFiles) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> files;  // besides the recordings
    } cases[] = {
        {{"mux"}, {"a.ty.mpg"}},
        {{"mux-new", "--vcd"}, {"a.ty.mpg"}},
        {{"vob"}, {"a.ty.vob", "a.ty.vob.chp"}},
        {{"vob-new"}, {"a.ty.vob", "a.ty.vob.chp"}},
        {{"split-mux", "--ulead"}, {"a.ty.mpg"}},
        {{"key"}, {"a.ty.key"}},
    };
    for (const Case& c : cases) {
        ScratchDir out;
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-o", out.path().string(), "a.ty"});
        CliResult r = RunCli(args, dir_.path());
        EXPECT_EQ(r.status, 0) << c.args[0] << "\n" << r.out << r.err;
        EXPECT_EQ(FilesIn(out.path()), c.files) << c.args[0];
        const std::string& main = c.files.front();
        if (main.ends_with(".mpg") || main.ends_with(".vob")) {
            EXPECT_EQ(DecodeErrors(out / main), "") << c.args[0];
        }
    }
}

TEST_F(CliSplit, SummaryListsEveryChunk) {
    CliResult r = RunCli({"summary", "a.ty"}, dir_.path());
    ASSERT_EQ(r.status, 0) << r.err;
    uint64_t chunks = fs::file_size(dir_ / "a.ty") / 131072;
    EXPECT_NE(r.out.find(std::to_string(chunks) + " chunks: "), std::string::npos) << r.out;
    EXPECT_EQ(CountOf(r.out, " good "), chunks - 1);  // the part header chunk is no record chunk
    EXPECT_TRUE(FilesIn(dir_.path()) == (std::vector<std::string>{"a.ty", "b.ty"}));
}

}  // namespace
}  // namespace velmora::clitest
