// The spuweave program itself: usage, exit codes and messages, files left behind.
#include <gtest/gtest.h>

#include <random>

#include "common/run_process.h"
#include "tests/spuweave/bmp_maker.h"
#include "tests/support/media_check.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_files.h"

namespace velmora {
namespace {

using test::MakeBmp8;
using test::ScratchDir;

const std::string kUsage = "USAGE: Spuweave <in.m2v> <in.bmp> <out.mpg>\n  Version: 1.02\n";
// A process status keeps the low 8 bits, so -1 is seen as 255 and -2 as 254.
constexpr int kExitMinus1 = 255;
constexpr int kExitMinus2 = 254;

// Gives each test its own input files and a path for the output that does not exist yet.
// GoogleTest builds a new fixture object for every test, so changes to the overlay or the output
// in one test do not reach the next.
class SpuweaveCli : public ::testing::Test {
protected:
    void SetUp() override {
        video = dir.File("in.m2v");
        overlay = dir.File("overlay.bmp");
        out = dir.File("out.mpg");
        // Any bytes serve as video here; the real chain test uses mpeg2enc output.
        test::WriteFile(video, std::vector<uint8_t>(5000, 0x42));
        // One plain rectangle keeps the runs long, so the coded picture stays far below the size
        // limit that the noise test goes past.
        test::WriteFile(overlay, MakeBmp8(720, 480, [](int x, int y) { return x > 100 && y > 100 ? 1 : 0; }));
    }
    // Puts the program path in front, so callers list the user's arguments alone. With /dev/null
    // as the default, an unexpected read from standard input ends at once and does not hang the
    // test.
    ProcessResult Run(std::vector<std::string> args, const std::string& stdinPath = "/dev/null") {
        args.insert(args.begin(), test::BuiltProgram("spuweave").string());
        ProcessOptions o;
        o.stdinPath = stdinPath;
        return RunProcess(args, o);
    }
    ScratchDir dir;
    std::string video, overlay, out;
};

TEST_F(SpuweaveCli, WrongArgumentCountPrintsUsageAndTouchesNothing) {
    // The lists have 0, 1, 2 and 4 arguments, on both sides of the 3 that are accepted. The status
    // is 0 and the text goes to standard output, so a caller cannot tell this from success by the
    // status.
    const std::vector<std::vector<std::string>> argLists = {
        {}, {video}, {video, overlay}, {video, overlay, out, dir.File("fourth.mpg")}};
    for (const auto& args : argLists) {
        const ProcessResult r = Run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, kUsage);
        EXPECT_EQ(r.err, "");
        EXPECT_FALSE(std::filesystem::exists(out));
        EXPECT_FALSE(std::filesystem::exists(dir.File("fourth.mpg")));
    }
}

TEST_F(SpuweaveCli, WritesWholePacks) {
    const ProcessResult r = Run({video, overlay, out});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(std::filesystem::file_size(out) % 2048, 0u);
}

TEST_F(SpuweaveCli, ReadsVideoFromStandardInput) {
    ASSERT_EQ(Run({video, overlay, out}).status, 0);
    const std::string fromStdin = dir.File("stdin.mpg");
    const ProcessResult r = Run({"stdin", overlay, fromStdin}, video);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // The two outputs must match byte for byte, so neither the input name nor the way it is read
    // may show in the stream.
    EXPECT_EQ(test::ReadFile(fromStdin), test::ReadFile(out));
}

// Only the video input named "stdin" is standard input; a bitmap or an
// output of that name is a file in the working directory.
TEST_F(SpuweaveCli, StdinNamesAFileExceptForTheVideo) {
    ASSERT_EQ(Run({video, overlay, out}).status, 0);
    const std::vector<uint8_t> expected = test::ReadFile(out);
    const std::string spuweave = test::BuiltProgram("spuweave").string();
    ProcessOptions inDir;
    // The bare names below are relative, so they resolve inside the scratch directory.
    inDir.workingDir = dir.path();
    inDir.stdinPath = video;  // must not be taken for the bitmap

    std::filesystem::copy_file(overlay, dir.File("stdin"));
    ProcessResult r = RunProcess({spuweave, video, "stdin", "from-file.mpg"}, inDir);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(test::ReadFile(dir.File("from-file.mpg")), expected);

    // An existing output is refused, so the copied bitmap has to go before the same name can be
    // used for the output.
    std::filesystem::remove(dir.File("stdin"));
    r = RunProcess({spuweave, video, overlay, "stdin"}, inDir);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(test::ReadFile(dir.File("stdin")), expected);
    EXPECT_EQ(r.out, "");

    // Standard input closed: the message goes to the standard output, once.
    r = RunProcess({"/bin/sh", "-c", "exec \"$0\" stdin \"$1\" \"$2\" <&-", spuweave, overlay, dir.File("closed.mpg")});
    // The shell closes descriptor 0 with <&- and exec replaces it with the program, which is $0
    // here, so the status is the program's own. Error 9 is EBADF. Comparing the whole output would
    // also catch a message printed twice.
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "errno = 9\nCannot open the input file: stdin\n");
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(std::filesystem::exists(dir.File("closed.mpg")));
}

TEST_F(SpuweaveCli, VideoInputErrors) {
    const std::string missing = dir.File("missing.m2v");
    ProcessResult r = Run({missing, overlay, out});
    EXPECT_EQ(r.status, kExitMinus1);
    EXPECT_EQ(r.out, "errno = 2\nCannot open the input file: " + missing + "\n");
    // A directory cannot be read as video either.
    r = Run({dir.path().string(), overlay, out});
    EXPECT_EQ(r.status, kExitMinus1);
    // Error 21 is EISDIR. Linux lets a directory be opened for reading and fails on the read, so a
    // successful open is not enough to accept the input.
    EXPECT_EQ(r.out, "errno = 21\nCannot open the input file: " + dir.path().string() + "\n");
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(SpuweaveCli, BitmapErrors) {
    struct Case {
        const char* name;
        std::vector<uint8_t> file;  // empty: no file at all
        std::string err;            // the specific message
        std::string out;            // before the common line
    };
    auto notDib = MakeBmp8(720, 480, [](int, int) { return 0; });
    notDib[0] = 'X';
    auto truncated = MakeBmp8(720, 480, [](int, int) { return 0; });
    // A row of 720 one-byte pixels needs no padding, so this cuts off exactly one row.
    truncated.resize(truncated.size() - 720);
    const Case cases[] = {
        {"missing", {}, "", "Failed to open the file!\n"},
        {"not a DIB", notDib, "ERROR: It is not a DIB bitmap file!\n", ""},
        {"24-bit", test::MakeBmp24(720, 480, [](int, int) { return 0u; }), "ERROR: Only 8bit BMPs are supported!\n", ""},
        {"too small", MakeBmp8(640, 480, [](int, int) { return 0; }),
         "ERROR: The bitmap must be at least 720x480 pixels, stored bottom-up!\n", ""},
        {"truncated rows", truncated, "ERROR: The bitmap file ends before its header or pixel rows do!\n", ""},
    };
    for (const Case& c : cases) {
        const std::string bmp = dir.File("bad.bmp");
        // Clears the file of the case before, so that an empty entry really means a missing file.
        // Removing a file that is not there is no error.
        std::filesystem::remove(bmp);
        if (!c.file.empty()) test::WriteFile(bmp, c.file);
        const ProcessResult r = Run({video, bmp, out});
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
        // The common line goes to standard output and the specific one to standard error, except
        // for the missing file, where both are on standard output.
        EXPECT_EQ(r.out, c.out + "ERROR: Reading the bitmap file!\n") << c.name;
        EXPECT_FALSE(std::filesystem::exists(out)) << c.name;
    }
}

TEST_F(SpuweaveCli, OverlayTooBusyForASubPicture) {
    // A fixed seed makes the noise the same on every run. About 360 runs a line at half a byte or
    // more come to some 86000 bytes over 478 lines, too many for the two-byte size at the head of
    // a unit.
    std::mt19937 random(11);
    test::WriteFile(overlay, MakeBmp8(720, 480, [&](int, int) { return uint8_t(random() & 1); }));
    const ProcessResult r = Run({video, overlay, out});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: RLE Image data too large!\n");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(SpuweaveCli, ExistingOutputIsNeverReplaced) {
    test::WriteFile(out, {1, 2, 3});
    const ProcessResult r = Run({video, overlay, out});
    EXPECT_EQ(r.status, kExitMinus2);
    // Error 17 is EEXIST. The three bytes checked next show that the refused run did not truncate
    // the file.
    EXPECT_EQ(r.out, "errno = 17\nCannot open the output file: " + out + "\n");
    EXPECT_EQ(test::ReadFile(out), (std::vector<uint8_t>{1, 2, 3}));
    const std::string noFolder = dir.File("no/such/folder.mpg");
    // A folder that does not exist ends with the same status as an existing output.
    EXPECT_EQ(Run({video, overlay, noFolder}).status, kExitMinus2);
}

}  // namespace
}  // namespace velmora
