// Outside programs run with an argument vector: output capture without
// deadlock, exit status and signals, start errors, options, and the quoted
// line that is logged.
#include "common/run_process.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include "tests/support/scratch_dir.h"
#include "tests/support/test_files.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

TEST(RunProcess, CapturesBothStreamsAndTheExitStatus) {
    ProcessResult r = RunProcess({"sh", "-c", "echo out; echo err >&2; exit 3"});
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.out, "out\n");
    EXPECT_EQ(r.err, "err\n");
    EXPECT_FALSE(r.Succeeded());
    EXPECT_EQ(r.Outcome(), "exit status 3");
}

// Far more than a pipe holds on both streams at once: a runner that reads
// one stream to its end before the other would hang here.
TEST(RunProcess, LargeOutputOnBothStreams) {
    ProcessResult r = RunProcess(
        {"sh", "-c", "i=0; while [ $i -lt 40 ]; do head -c 65536 /dev/zero; head -c 65536 /dev/zero >&2; i=$((i+1)); done"});
    ASSERT_TRUE(r.Succeeded()) << r.Outcome();
    EXPECT_EQ(r.out.size(), 40u * 65536);
    EXPECT_EQ(r.err.size(), 40u * 65536);
    EXPECT_FALSE(r.truncated);
}

TEST(RunProcess, OutputPastTheLimitIsDroppedButTheProgramFinishes) {
    ProcessOptions o;
    o.outputLimit = 1000;
    ProcessResult r = RunProcess({"head", "-c", "1000000", "/dev/zero"}, o);
    EXPECT_TRUE(r.Succeeded()) << r.Outcome();
    EXPECT_EQ(r.out.size(), 1000u);
    EXPECT_TRUE(r.truncated);
}

TEST(RunProcess, ReportsTheEndingSignal) {
    ProcessResult r = RunProcess({"sh", "-c", "kill -TERM $$"});
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.signal, SIGTERM);
    EXPECT_FALSE(r.Succeeded());
    EXPECT_EQ(r.Outcome().rfind("killed by signal 15", 0), 0u) << r.Outcome();
}

TEST(RunProcess, ProgramsThatCannotStartSayWhy) {
    test::ScratchDir dir;
    test::WriteText(dir / "not-executable", "#!/bin/sh\n");
    struct Case {
        std::vector<std::string> argv;
        bool searchPath;
        std::string want;
    };
    const Case cases[] = {
        {{"velmora-no-such-program"}, true, "cannot start velmora-no-such-program: No such file or directory"},
        {{(dir / "missing").string()}, false, "cannot start " + (dir / "missing").string() + ": No such file or directory"},
        {{dir.File("not-executable")}, false, "cannot start " + dir.File("not-executable") + ": Permission denied"},
        {{}, true, "no program to run"},
    };
    for (const Case& c : cases) {
        ProcessOptions o;
        o.searchPath = c.searchPath;
        ProcessResult r = RunProcess(c.argv, o);
        EXPECT_FALSE(r.started) << c.want;
        EXPECT_EQ(r.error, c.want);
        EXPECT_EQ(r.Outcome(), c.want);
    }
}

TEST(RunProcess, ArgumentsReachTheProgramUnchanged) {
    const std::vector<std::string> args = {"a b", "$(touch x)", "it's", "", "*", "\"q\"", "line\nbreak"};
    std::vector<std::string> argv = {"printf", "[%s]"};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessResult r = RunProcess(argv);
    ASSERT_TRUE(r.Succeeded()) << r.Outcome() << r.err;
    EXPECT_EQ(r.out, "[a b][$(touch x)][it's][][*][\"q\"][line\nbreak]");
}

TEST(RunProcess, WorkingDirectoryAndRelativeProgramPath) {
    test::ScratchDir tools, work;
    test::WriteText(tools / "where.sh", "#!/bin/sh\npwd\n");
    fs::permissions(tools / "where.sh", fs::perms::owner_all);
    ProcessOptions o;
    o.workingDir = work.path();
    ProcessResult r = RunProcess({"pwd"}, o);
    ASSERT_TRUE(r.Succeeded()) << r.Outcome();
    EXPECT_EQ(r.out, fs::canonical(work.path()).string() + "\n");

    // A relative program path is taken from the caller's directory, not the program's.
    o.searchPath = false;
    r = RunProcess({fs::relative(tools / "where.sh").string()}, o);
    ASSERT_TRUE(r.Succeeded()) << r.Outcome();
    EXPECT_EQ(r.out, fs::canonical(work.path()).string() + "\n");

    o.workingDir = work / "missing";
    o.searchPath = true;
    r = RunProcess({"pwd"}, o);
    EXPECT_FALSE(r.started);
    EXPECT_NE(r.error.find("(in " + (work / "missing").string() + ")"), std::string::npos) << r.error;
}

TEST(RunProcess, StandardInputFromAFileOrEmpty) {
    test::ScratchDir dir;
    test::WriteText(dir / "in.txt", "fed through stdin\n");
    ProcessOptions o;
    o.stdinPath = dir / "in.txt";
    ProcessResult r = RunProcess({"cat"}, o);
    ASSERT_TRUE(r.Succeeded()) << r.Outcome();
    EXPECT_EQ(r.out, "fed through stdin\n");

    r = RunProcess({"cat"});  // /dev/null: never waits on the caller's terminal
    ASSERT_TRUE(r.Succeeded()) << r.Outcome();
    EXPECT_EQ(r.out, "");

    o.stdinPath = dir / "missing.txt";
    r = RunProcess({"cat"}, o);
    EXPECT_FALSE(r.started);
    EXPECT_EQ(r.error, "cannot start cat: cannot open " + (dir / "missing.txt").string() + ": No such file or directory");
}

TEST(RunProcess, EnvironmentAdditionsReplaceInheritedValues) {
    ASSERT_EQ(setenv("VELMORA_RUN_TEST_KEEP", "kept", 1), 0);
    ASSERT_EQ(setenv("VELMORA_RUN_TEST_SET", "old", 1), 0);
    ProcessOptions o;
    o.extraEnv = {"VELMORA_RUN_TEST_SET=new", "VIDEO_FORMAT=NTSC"};
    ProcessResult r = RunProcess({"sh", "-c", "echo $VELMORA_RUN_TEST_KEEP $VELMORA_RUN_TEST_SET $VIDEO_FORMAT; env | grep -c '^VELMORA_RUN_TEST_SET='"}, o);
    unsetenv("VELMORA_RUN_TEST_KEEP");
    unsetenv("VELMORA_RUN_TEST_SET");
    ASSERT_TRUE(r.Succeeded()) << r.Outcome() << r.err;
    EXPECT_EQ(r.out, "kept new NTSC\n1\n");
}

TEST(RunProcess, MergedOutputKeepsTheOrderWritten) {
    ProcessOptions o;
    o.mergeOutput = true;
    ProcessResult r = RunProcess({"sh", "-c", "echo a; echo b >&2; echo c"}, o);
    ASSERT_TRUE(r.Succeeded()) << r.Outcome();
    EXPECT_EQ(r.out, "a\nb\nc\n");
    EXPECT_EQ(r.err, "");
}

TEST(QuoteCommandLine, PlainWordsStayQuotedOnesComeBackWhole) {
    struct Case {
        std::string arg, want;
    };
    const Case cases[] = {
        {"mpeg2enc", "mpeg2enc"},
        {"-o", "-o"},
        {"/home/u/DVD/menu.m2v", "/home/u/DVD/menu.m2v"},
        {"VIDEO_FORMAT=NTSC", "VIDEO_FORMAT=NTSC"},
        {"", "''"},
        {"My Show.vob", "'My Show.vob'"},
        {"it's", "'it'\\''s'"},
        {"$HOME", "'$HOME'"},
        {"~/x", "'~/x'"},
        {"a;rm -rf b", "'a;rm -rf b'"},
        {"#1", "'#1'"},
        {"*.vob", "'*.vob'"},
    };
    std::vector<std::string> all;
    for (const Case& c : cases) {
        EXPECT_EQ(QuoteArgument(c.arg), c.want);
        all.push_back(c.arg);
    }
    EXPECT_EQ(QuoteCommandLine({"dvdauthor", "-o", "My DVD", "-x", "dvd.xml"}), "dvdauthor -o 'My DVD' -x dvd.xml");
    // A real shell reads the logged line back into the same arguments.
    ProcessResult r = RunProcess({"sh", "-c", "printf '[%s]' " + QuoteCommandLine(all)});
    ASSERT_TRUE(r.Succeeded()) << r.Outcome() << r.err;
    std::string want;
    for (const std::string& a : all) want += "[" + a + "]";
    EXPECT_EQ(r.out, want);
}

}  // namespace
}  // namespace velmora
