// velmora-cli as a user runs it: help, command-line errors, bad inputs and
// their messages and exit status.
#include <unistd.h>

#include <gtest/gtest.h>

#include "cli_run.h"
#include "tests/support/unprivileged.h"

namespace velmora::clitest {
namespace {

TEST(CliHelp, ListsJobsAndEveryOption) {
    CliResult r = RunCli({"--help"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The words are matched letter for letter as the help prints them: job names, their titles,
    // options and some option values.
    for (const char* word : {"split", "summary", "Split File(s)", "Mulitplex File(s)", "--output-dir", "--verbose", "--text-files",
                             "--start-chunk", "--chunk-limit", "--patch-audio", "--no-patch-audio",
                             "--audio-ext", "m2a", "mpa", "--jobs", "mux", "vob", "mux-new", "vob-new",
                             "split-mux", "key", "--pack-size", "--vcd", "--ulead"})
        EXPECT_NE(r.out.find(word), std::string::npos) << word;
    // Menu mnemonics and indents belong to the window.
    EXPECT_EQ(r.out.find('&'), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("(the \" "), std::string::npos) << r.out;
    // Help after a job name is also a success, although `split` without files is an error.
    EXPECT_EQ(RunCli({"split", "--help"}).status, 0);
}

TEST(CliHelp, BadCommandLinesExitWithUsageStatus) {
    ScratchDir dir;
    // A file that exists, so that cases naming it fail for their options and not for a missing
    // input.
    WriteText(dir / "x.ty", "abcdef");
    // Covers no arguments, an unknown job, no files, values out of range or not numbers, an
    // unknown option and an option whose value is missing. 99999999999 does not fit in 32 bits and
    // must be refused rather than cut down to some other chunk number.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate", "x.ty"},
        {"split"},
        {"split", "--verbose", "4", "x.ty"},
        {"split", "--verbose", "x", "x.ty"},
        {"split", "--audio-ext", "wav", "x.ty"},
        {"split", "--jobs", "0", "x.ty"},
        {"split", "--chunk-limit", "-3", "x.ty"},
        {"split", "--start-chunk=99999999999", "x.ty"},
        {"split", "--output-dir", "no-such-dir", "x.ty"},
        {"split", "--bogus", "x.ty"},
        {"split", "x.ty", "--jobs"},
        {"mux", "--pack-size", "2000", "x.ty"},
    };
    // The folder is the working directory, which makes x.ty and no-such-dir relative to it. Status
    // 2 marks a wrong command line; a job that started and failed gives 1.
    for (const auto& args : cases) {
        CliResult r = RunCli(args, dir.path());
        std::string shown;
        for (const auto& a : args) shown += a + " ";
        EXPECT_EQ(r.status, 2) << shown;
        EXPECT_NE(r.err.find("velmora-cli: "), std::string::npos) << shown;
    }
    // Nothing was written by any of them.
    EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"x.ty"});
}

// The DVD build is a program beside velmora-cli; without it "dvd" says so.
TEST(CliDvd, BuilderIsTheOneBesideTheProgram) {
    CliResult r = RunCli({"dvd", "--help"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("--template"), std::string::npos) << r.out;
    // The line is checked before any build starts: a missing list of VOB files is a usage error,
    // status 2.
    r = RunCli({"dvd", "-o", "x"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("velmora-cli: dvd: no VOB files given"), std::string::npos) << r.err;

    ScratchDir dir;
    // The copy stands alone in an empty folder. It must look for velmora-dvd there and fail, even
    // though the builder lies beside the original program. The command line is good, so the status
    // is 1, not 2.
    fs::copy_file(CliPath(), dir / "velmora-cli");
    r = RunProgram({(dir / "velmora-cli").string(), "dvd", "--help"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("velmora-cli: cannot start the DVD builder " + (dir / "velmora-dvd").string()),
              std::string::npos)
        << r.err;
}

// Inputs that cannot be processed: the message, a failing status, no output.
TEST(CliBadInput, MessagesAndStatus) {
    // A missing file, a folder and a file too short to recognise. The errno values are those of
    // Linux: 2 for no such file, 21 for a directory.
    ScratchDir dir;
    WriteText(dir / "three.ty", "abc");
    fs::create_directory(dir / "folder.ty");
    struct Case {
        const char* file;
        std::string expected;
    } cases[] = {
        {"missing.ty", "errno = 2\nCannot open the input file: missing.ty\n"},
        {"folder.ty", "errno = 21\nCannot open the input file: folder.ty\n"},
        {"three.ty", "ERROR: Not enough data in the file to detect type...\n"},
        {"missing.TmF", "errno = 2\nCannot open the input file: missing.TmF\n"},
    };
    for (const Case& c : cases) {
        CliResult r = RunCli({"split", c.file}, dir.path());
        EXPECT_EQ(r.status, 1) << c.file;
        // The job's log goes to the standard output and the closing list of unprocessed files to
        // the error output, so the two are searched separately.
        EXPECT_NE(r.out.find(c.expected), std::string::npos) << c.file << "\n" << r.out;
        EXPECT_NE(r.err.find(std::string("not processed: ") + c.file), std::string::npos) << r.err;
    }
    // FilesIn does not list folder.ty, as it is a directory; what counts is that no output file
    // joined three.ty.
    EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"three.ty"});
}

TEST(CliBadInput, UnreadableFile) {
    ScratchDir dir;
    WriteText(dir / "locked.ty", std::string(200000, 'x'));
    // Root ignores permission bits, so this would not stop a test run as root from reading the
    // file; that is why the program is started through AsUnprivileged.
    fs::permissions(dir / "locked.ty", fs::perms::none);
    // As root the run drops to nobody, who may enter the folder but not read the file.
    fs::permissions(dir.path(), fs::perms::others_exec, fs::perm_options::add);
    CliResult r = RunProgram(test::AsUnprivileged({CliPath().string(), "split", "locked.ty"}), dir.path());
    EXPECT_EQ(r.status, 1);
    // 13 is permission denied: the file is there, unlike the missing one with errno 2.
    EXPECT_NE(r.out.find("errno = 13\nCannot open the input file: locked.ty\n"), std::string::npos) << r.out;
}

// A program stream is recognised by its first bytes, whatever its name,
// and split by the program stream parser.
TEST(CliProgramStream, SplitWhateverItsName) {
    ScratchDir dir;
    // Four seconds of test picture and tone as an MPEG-2 program stream, given the .ty name of a
    // recording on purpose.
    CliResult made = RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                 "testsrc=size=720x480:rate=30000/1001", "-f", "lavfi", "-i",
                                 "sine=frequency=1000:sample_rate=48000", "-t", "4", "-c:v", "mpeg2video",
                                 "-b:v", "4M", "-c:a", "mp2", "-b:a", "192k", "-ac", "2", "-f", "vob",
                                 (dir / "show.ty").string()});
    ASSERT_EQ(made.status, 0) << made.err;
    CliResult r = RunCli({"split", "show.ty"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Done with 'show.ty'..."), std::string::npos);
    EXPECT_EQ(DecodeErrors(dir / "show.ty.m2v"), "");
    // The format is named because ffmpeg reads Layer II sound with its mp3 demuxer.
    EXPECT_EQ(DecodeErrors(dir / "show.ty.m2a", "mp3"), "");
    // An empty file could decode without an error too. Four seconds at about 4 Mbit/s are near 2
    // MB, so 100000 bytes is a low floor.
    EXPECT_GT(fs::file_size(dir / "show.ty.m2v"), 100000u);
}

// A cut file line that cannot be read ends that file's job before any
// output exists; the status says so.
TEST(CliBadInput, UnknownCutLineStopsBeforeOutput) {
    ScratchDir dir;
    // Filler and no real recording: the job has to stop at the cut file.
    WriteText(dir / "show.ty", std::string(1000, '\x11'));
    // A good cut comes first, to show that one bad line ends the job even after others were read.
    WriteText(dir / "show.ty.cut", "# cuts\n00:00:01.000   00:00:02.000\nthis is no cut\n");
    CliResult r = RunCli({"split", "show.ty"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("ERROR PARSING CUT FILE: Unknown line format: 'this is no cut'\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(FilesIn(dir.path()), (std::vector<std::string>{"show.ty", "show.ty.cut"}));
}

// Several bad files with -j: every file reports, each log stays whole.
TEST(CliBadInput, ParallelLogsStayWhole) {
    ScratchDir dir;
    std::vector<std::string> args{"split", "-j", "4"};
    // Even files hold two bytes and odd ones do not exist, so neighbouring jobs fail with
    // different messages and a mixed-up log would show.
    for (int i = 0; i < 8; ++i) {
        std::string name = "f" + std::to_string(i) + ".ty";
        if (i % 2 == 0) WriteText(dir / name, "ab");
        args.push_back(name);
    }
    CliResult r = RunCli(args, dir.path());
    EXPECT_EQ(r.status, 1);
    size_t pos = 0;
    for (int i = 0; i < 8; ++i) {
        std::string name = "f" + std::to_string(i) + ".ty";
        std::string block = "\nSplitting (with cuts): " + name + "\n" +
                            (i % 2 == 0 ? std::string("ERROR: Not enough data in the file to detect type...\n")
                                        : "errno = 2\nCannot open the input file: " + name + "\n");
        // The search starts where the previous block ended, so the logs must appear in the order
        // of the arguments, whichever job finished first. The title and its message are one
        // string, so a line from another job between them fails the test.
        size_t at = r.out.find(block, pos);
        ASSERT_NE(at, std::string::npos) << name << "\n" << r.out;
        pos = at + block.size();
    }
}

}  // namespace
}  // namespace velmora::clitest
