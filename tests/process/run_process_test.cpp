// Outside programs run with an argument vector: output capture without
// deadlock, exit status and signals, start errors, options, and the quoted
// line that is logged.
#include "common/run_process.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <thread>

#include "common/find_tool.h"

#include "tests/support/scratch_dir.h"
#include "tests/support/test_files.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// RunProcess itself uses no shell; sh is simply the program being run here, as a handy way to
// write to both streams and choose the exit status.
TEST(RunProcess, CapturesBothStreamsAndTheExitStatus) {
    ProcessResult r = RunProcess({"sh", "-c", "echo out; echo err >&2; exit 3"});
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_EQ(r.status, 3);
    // Zero means that no signal ended the program, so status holds its real exit status.
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.out, "out\n");
    EXPECT_EQ(r.err, "err\n");
    // A program that started and ended by itself still counts as failed when its status is not 0.
    EXPECT_FALSE(r.Succeeded());
    EXPECT_EQ(r.Outcome(), "exit status 3");
}

// Far more than a pipe holds on both streams at once: a runner that reads
// one stream to its end before the other would hang here.
TEST(RunProcess, LargeOutputOnBothStreams) {
    // Forty rounds of 65536 bytes make 2621440 bytes on each stream, written in turn, so the
    // program blocks as soon as either pipe fills up and is not drained.
    ProcessResult r = RunProcess(
        {"sh", "-c", "i=0; while [ $i -lt 40 ]; do head -c 65536 /dev/zero; head -c 65536 /dev/zero >&2; i=$((i+1)); done"});
    ASSERT_TRUE(r.Succeeded()) << r.Outcome();
    EXPECT_EQ(r.out.size(), 40u * 65536);
    EXPECT_EQ(r.err.size(), 40u * 65536);
    // Also fixes that the default output limit is large enough for this amount.
    EXPECT_FALSE(r.truncated);
}

TEST(RunProcess, OutputPastTheLimitIsDroppedButTheProgramFinishes) {
    ProcessOptions o;
    // The runner has to keep reading after the first 1000 bytes and throw the rest away. If it
    // stopped, head would block on a full pipe, and if it closed the pipe, head would fail instead
    // of ending with status 0.
    o.outputLimit = 1000;
    ProcessResult r = RunProcess({"head", "-c", "1000000", "/dev/zero"}, o);
    EXPECT_TRUE(r.Succeeded()) << r.Outcome();
    EXPECT_EQ(r.out.size(), 1000u);
    EXPECT_TRUE(r.truncated);
}

TEST(RunProcess, ReportsTheEndingSignal) {
    ProcessResult r = RunProcess({"sh", "-c", "kill -TERM $$"});
    ASSERT_TRUE(r.started) << r.error;
    // The value -1 stands for having no exit status, so it cannot be mistaken for a status the
    // program returned.
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.signal, SIGTERM);
    EXPECT_FALSE(r.Succeeded());
    // A search with rfind from position 0 succeeds only at the start, so this is a prefix test and
    // leaves the wording after the number open.
    EXPECT_EQ(r.Outcome().rfind("killed by signal 15", 0), 0u) << r.Outcome();
}

TEST(RunProcess, ProgramsThatCannotStartSayWhy) {
    test::ScratchDir dir;
    // The file has no execute bit at all, which the kernel refuses even to root, so the expected
    // error does not depend on who runs the tests.
    test::WriteText(dir / "not-executable", "#!/bin/sh\n");
    // With searchPath off, argv[0] is used as a path and not looked up in PATH. The empty vector
    // must be caught before argv[0] is read.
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
        // For a program that never started, Outcome hands back the start error unchanged, so
        // callers can log Outcome in every case.
        EXPECT_EQ(r.Outcome(), c.want);
    }
}

TEST(RunProcess, ArgumentsReachTheProgramUnchanged) {
    const std::vector<std::string> args = {"a b", "$(touch x)", "it's", "", "*", "\"q\"", "line\nbreak"};
    // printf repeats its format for each argument, which puts every argument in its own brackets.
    // A split, joined, expanded or dropped argument would change the brackets, and the empty one
    // must still show as [].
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
    // The path is made canonical because the scratch directory may lie behind a symbolic link,
    // while pwd prints the resolved path.
    EXPECT_EQ(r.out, fs::canonical(work.path()).string() + "\n");

    // A relative program path is taken from the caller's directory, not the program's.
    o.searchPath = false;
    // The path is relative to the test's own directory, so it has to be resolved before the child
    // changes to workingDir. The expected output is still the work folder, because only the lookup
    // uses the caller's directory.
    r = RunProcess({fs::relative(tools / "where.sh").string()}, o);
    ASSERT_TRUE(r.Succeeded()) << r.Outcome();
    EXPECT_EQ(r.out, fs::canonical(work.path()).string() + "\n");

    o.workingDir = work / "missing";
    // Back on, since pwd is a bare name again; otherwise the lookup could fail and hide the error
    // about the folder.
    o.searchPath = true;
    r = RunProcess({"pwd"}, o);
    EXPECT_FALSE(r.started);
    // The message names the folder, as otherwise a missing folder would read like a missing
    // program.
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
    // An input file that cannot be opened counts as a start error, so cat never runs.
    r = RunProcess({"cat"}, o);
    EXPECT_FALSE(r.started);
    EXPECT_EQ(r.error, "cannot start cat: cannot open " + (dir / "missing.txt").string() + ": No such file or directory");
}

TEST(RunProcess, EnvironmentAdditionsReplaceInheritedValues) {
    ASSERT_EQ(setenv("VELMORA_RUN_TEST_KEEP", "kept", 1), 0);
    ASSERT_EQ(setenv("VELMORA_RUN_TEST_SET", "old", 1), 0);
    ProcessOptions o;
    o.extraEnv = {"VELMORA_RUN_TEST_SET=new", "VIDEO_FORMAT=NTSC"};
    // Checks three things at once: an inherited variable stays, an inherited one is replaced, and
    // a new one is added. The count from grep shows that the replaced name stands in the
    // environment once and not beside its old value.
    ProcessResult r = RunProcess({"sh", "-c", "echo $VELMORA_RUN_TEST_KEEP $VELMORA_RUN_TEST_SET $VIDEO_FORMAT; env | grep -c '^VELMORA_RUN_TEST_SET='"}, o);
    // Removed before the first check that can end the test, so a failure does not leave them set
    // for later tests.
    unsetenv("VELMORA_RUN_TEST_KEEP");
    unsetenv("VELMORA_RUN_TEST_SET");
    ASSERT_TRUE(r.Succeeded()) << r.Outcome() << r.err;
    EXPECT_EQ(r.out, "kept new NTSC\n1\n");
}

TEST(RunProcess, MergedOutputKeepsTheOrderWritten) {
    ProcessOptions o;
    // This order can only be relied on when both streams write into the same pipe; two pipes read
    // separately carry no order between them. The text all goes to out, and err stays empty.
    o.mergeOutput = true;
    ProcessResult r = RunProcess({"sh", "-c", "echo a; echo b >&2; echo c"}, o);
    ASSERT_TRUE(r.Succeeded()) << r.Outcome();
    EXPECT_EQ(r.out, "a\nb\nc\n");
    EXPECT_EQ(r.err, "");
}

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// One recorded call of onLine, comparable as a whole. The stage is 0 for a single program and the
// position in the pipeline otherwise.
struct Line {
    size_t stage;
    OutputStream stream;
    std::string text;
    bool operator==(const Line&) const = default;
};

// The program waits for a file that the callback makes when the first line
// arrives: a runner that held the lines back until the end would hang (the
// time limit ends it then).
TEST(RunProcess, LinesArriveAsTheyArePrinted) {
    test::ScratchDir dir;
    const fs::path flag = dir / "seen";
    std::vector<Line> lines;
    ProcessOptions o;
    o.timeLimit = 20s;
    o.onLine = [&](size_t stage, OutputStream stream, std::string_view text) {
        // The text arrives as a view, so it is copied to outlive the call.
        lines.push_back({stage, stream, std::string(text)});
        if (text == "one") test::WriteText(flag, "");
    };
    // The argument after the script becomes $0 in the shell, which brings the path of the flag
    // file in without any quoting inside the script.
    ProcessResult r = RunProcess({"sh", "-c",
                                  "echo one; while [ ! -e \"$0\" ]; do sleep 0.02; done; "
                                  "printf 'two\\rthree\\r\\n\\nerr\\n' >&2; printf 'four'",
                                  flag.string()},
                                 o);
    ASSERT_TRUE(r.Succeeded()) << r.Outcome();
    // CR, LF and CR LF each end a line and empty lines are not reported, so the bytes on the error
    // stream give two, three and err. The last line has no line end and is delivered when the
    // stream closes.
    const std::vector<Line> want = {{0, OutputStream::kOut, "one"},
                                    {0, OutputStream::kErr, "two"},
                                    {0, OutputStream::kErr, "three"},
                                    {0, OutputStream::kErr, "err"},
                                    {0, OutputStream::kOut, "four"}};
    EXPECT_EQ(lines, want);
    // The captured text keeps the bytes as they came, without a line end added after four.
    EXPECT_EQ(r.out, "one\nfour");  // captured as well
}

// Gone, or a zombie that nobody reaps (the init of a container may not).
bool Gone(pid_t pid) {
    // Asks up to 100 times with 20 ms between, about 2 s, because a killed process does not vanish
    // at once.
    for (int i = 0; i < 100; ++i) {
        // Signal 0 sends nothing and only asks whether the process exists; ESRCH means that it
        // does not.
        if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
        std::string stat = test::ReadText("/proc/" + std::to_string(pid) + "/stat");
        // The state letter follows the program name, which stands in parentheses and may itself
        // contain ") ", so the last one is searched. In "12 (sleep) Z 1" it is found at 9 and the
        // state is at 11.
        size_t paren = stat.rfind(") ");
        if (paren != std::string::npos && stat.compare(paren + 2, 1, "Z") == 0) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// The run flag drops while the program runs: it and what it started end,
// also a program that ignores SIGTERM.
TEST(RunProcess, DroppingTheRunFlagEndsTheProgramAndItsGroup) {
    // Each script prints the process number of its background sleep and then waits for it. In the
    // second, the ignored SIGTERM is inherited by sleep as well, so neither ends until SIGKILL is
    // sent, and the longer limit leaves time for that step.
    struct Case {
        std::string script;
        std::chrono::milliseconds within;
    };
    const Case cases[] = {
        {"sleep 30 & echo $!; wait", 1500ms},
        {"trap '' TERM; sleep 30 & echo $!; wait; wait", 4500ms},
    };
    for (const Case& c : cases) {
        std::atomic<bool> running{true};
        pid_t grandchild = 0;
        ProcessOptions o;
        o.running = &running;
        o.onLine = [&](size_t, OutputStream, std::string_view text) {
            grandchild = std::stoi(std::string(text));
            // Dropping the flag from the callback makes sure that the background process already
            // exists when the stop begins.
            running = false;
        };
        Clock::time_point t0 = Clock::now();
        ProcessResult r = RunProcess({"sh", "-c", c.script}, o);
        // Both limits are far below the 30 s of sleep. It holds the output pipes open too, so a
        // runner that ended only the shell and read on to the end would miss them.
        EXPECT_LT(Clock::now() - t0, c.within) << c.script;
        EXPECT_TRUE(r.started);
        EXPECT_TRUE(r.stopped);
        EXPECT_FALSE(r.Succeeded());
        EXPECT_EQ(r.Outcome(), "stopped");
        // Must hold before Gone is called: kill with 0 would ask about the test's own process
        // group.
        ASSERT_GT(grandchild, 0) << c.script;
        EXPECT_TRUE(Gone(grandchild)) << c.script;
    }
}

TEST(RunProcess, TimeLimit) {
    ProcessOptions o;
    o.timeLimit = 200ms;
    Clock::time_point t0 = Clock::now();
    ProcessResult r = RunProcess({"sleep", "30"}, o);
    EXPECT_LT(Clock::now() - t0, 1500ms);
    // Kept apart from stopped, which reports a dropped run flag.
    EXPECT_TRUE(r.timedOut);
    EXPECT_FALSE(r.Succeeded());
    EXPECT_EQ(r.Outcome(), "stopped after the time limit of 0.2 s");

    r = RunProcess({"true"}, o);  // a limit that does not pass changes nothing
    EXPECT_TRUE(r.Succeeded()) << r.Outcome();
}

TEST(RunPipeline, EachProgramFeedsTheNext) {
    const std::vector<std::vector<std::string>> ok = {
        {"sh", "-c", "printf 'a\\nb\\n'; echo first >&2"}, {"tr", "a-z", "A-Z"}, {"sh", "-c", "cat; echo last >&2"}};
    std::vector<Line> lines;
    ProcessOptions o;
    // The callback receives lines from all the programs, and the stage index tells them apart.
    o.onLine = [&](size_t stage, OutputStream stream, std::string_view text) {
        lines.push_back({stage, stream, std::string(text)});
    };
    PipelineResult r = RunPipeline(ok, o);
    ASSERT_TRUE(r.Succeeded()) << r.Outcome(ok);
    ASSERT_EQ(r.stages.size(), 3u);
    EXPECT_EQ(r.stages[2].out, "A\nB\n");
    EXPECT_EQ(r.stages[0].err, "first\n");
    EXPECT_EQ(r.stages[2].err, "last\n");
    // Lines are counted and not compared in order, because the programs run at the same time and
    // their lines can arrive in any sequence.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), Line{0, OutputStream::kErr, "first"}), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), Line{2, OutputStream::kOut, "B"}), 1);
    // A quote inside a quoted word is written by closing the quotes, adding \' and opening them
    // again, which gives '\''.
    EXPECT_EQ(QuotePipeline(ok), "sh -c 'printf '\\''a\\nb\\n'\\''; echo first >&2' | tr a-z A-Z | sh -c 'cat; echo last >&2'");

    const std::vector<std::vector<std::string>> failing = {{"printf", "x"}, {"sh", "-c", "cat >/dev/null; exit 4"}};
    r = RunPipeline(failing);
    EXPECT_FALSE(r.Succeeded());
    // Outcome takes the commands as well, so that it can name the program that failed; printf
    // succeeded and is not mentioned.
    EXPECT_EQ(r.Outcome(failing), "sh: exit status 4");

    // The second cannot start: the first, which would wait for ever, is ended.
    const std::vector<std::vector<std::string>> broken = {{"sleep", "30"}, {"velmora-no-such-program"}};
    Clock::time_point t0 = Clock::now();
    r = RunPipeline(broken);
    EXPECT_LT(Clock::now() - t0, 5s);
    EXPECT_FALSE(r.Succeeded());
    // The start error is reported and not the signal that ended sleep, since that signal only
    // followed from it.
    EXPECT_EQ(r.Outcome(broken), "cannot start velmora-no-such-program: No such file or directory");
    // sleep writes nothing and so would never notice a broken pipe; the runner has to end it
    // itself.
    EXPECT_EQ(r.stages[0].signal, SIGTERM);
}

TEST(FindTool, ToolsFolderThenPathAndAClearMessage) {
    test::ScratchDir tools, onPath;
    auto program = [](const fs::path& p) {
        test::WriteText(p, "#!/bin/sh\n");
        fs::permissions(p, fs::perms::owner_all);
    };
    program(tools / "velmora-tool-a");
    program(onPath / "velmora-tool-a");
    program(onPath / "velmora-tool-b");
    test::WriteText(tools / "velmora-tool-b", "not executable");
    // Copied into a string, because the pointer from getenv may no longer hold the old value after
    // setenv.
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    // The scratch folder goes in front, so its programs are found before any others of the same
    // name.
    ASSERT_EQ(setenv("PATH", (onPath.path().string() + ":" + oldPath).c_str(), 1), 0);
    FoundTool a = FindTool("velmora-tool-a", tools.path());
    FoundTool b = FindTool("velmora-tool-b", tools.path());
    FoundTool aWithoutTools = FindTool("velmora-tool-a");
    FoundTool missing = FindTool("velmora-tool-c", tools.path());
    // Joined and shortened, this folder and name would lead back to the program in the tools
    // folder, yet the lookup must find nothing.
    FoundTool escape = FindTool("../velmora-tool-a", tools / "sub");
    // Put back before the results are checked; they are already stored and no longer depend on
    // PATH.
    setenv("PATH", oldPath.c_str(), 1);
    EXPECT_EQ(a.path, tools / "velmora-tool-a");
    EXPECT_EQ(b.path, onPath / "velmora-tool-b");  // not executable there: skipped
    EXPECT_EQ(aWithoutTools.path, onPath / "velmora-tool-a");
    EXPECT_FALSE(missing);
    EXPECT_EQ(missing.error, "cannot find velmora-tool-c");
    EXPECT_FALSE(escape);
    EXPECT_EQ(escape.error, "cannot find ../velmora-tool-a");
}

TEST(QuoteCommandLine, PlainWordsStayQuotedOnesComeBackWhole) {
    struct Case {
        // The plain words hold no character that the shell treats specially and must stay
        // unquoted, so that the log is easy to read. The empty argument needs its quotes, or it
        // would vanish from the line.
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
