// quillcut --list and --save-bitmap, run as the built program.
#include <gtest/gtest.h>

#include "cli_run.h"
#include "common/clock_time.h"
#include "quillcut/core/key_frame_bitmap.h"
#include "quillcut_test_support.h"
#include "tests/support/test_files.h"

namespace velmora::quillcut::test {
namespace {

// Runs the built program as a separate process. Its own path goes first, as argv[0], and args
// follow; the result keeps exit status, standard output and standard error apart, so each can be
// checked alone.
clitest::CliResult Quillcut(const std::vector<std::string>& args) {
    std::vector<std::string> argv{velmora::test::BuiltProgram("quillcut").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return clitest::RunProgram(argv);
}

TEST(Headless, ListAndSaveBitmap) {
    velmora::test::ScratchDir dir("quillcut-headless");
    clitest::Recording rec;
    fs::path key;
    ASSERT_EQ(MakeKeyFile({"s2", tygen::Family::kSeries2, tygen::VideoRate::k25, {}}, 3, dir.path(), rec, key), "");

    // The wanted listing is computed from the same key file through KeyFrames, so the program is
    // held to what the library reads and not to fixed numbers.
    KeyFrames keys;
    std::string message;
    ASSERT_TRUE(keys.Open(key.string(), message));
    std::string want;
    // lastKeyFrame() is a number, not a count, so the loop includes it.
    for (int k = 0; k <= keys.lastKeyFrame(); ++k) {
        KeyRecordHeader h;
        ASSERT_TRUE(keys.Record(k, h));
        want += std::to_string(k) + " " + FormatClockTime(h.pts) + " " + std::to_string(h.length) + " " +
                std::to_string(h.chunkOffset()) + "\n";
    }
    clitest::CliResult r = Quillcut({"--list", key.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, want);

    const fs::path bmp = dir / "k1.bmp";
    r = Quillcut({"--save-bitmap", "1", bmp.string(), key.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    // The picture stays inside the decoder, so key frame 1 must be decoded before BitmapOf reads
    // it. The saved file has to match byte for byte.
    Mpeg2Decoder decoder;
    KeyRecordHeader h;
    ASSERT_TRUE(DecodeKeyFrame(keys, decoder, 1, h, message)) << message;
    EXPECT_TRUE(velmora::test::ReadFile(bmp) == BitmapOf(decoder.picture()));
    EXPECT_EQ(velmora::test::FfmpegDecodeErrors(bmp), "");

    // Never over a file that is there, never a frame that is not.
    velmora::test::WriteText(dir / "mine.bmp", "keep");
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* says;
    };
    // Status 1 is a well-formed request that cannot be met, 2 a command line that is itself wrong:
    // 999 is a number past the last key frame, while -1 is refused as a number.
    const Case cases[] = {
        {{"--save-bitmap", "0", (dir / "mine.bmp").string(), key.string()}, 1, "not overwritten"},
        {{"--save-bitmap", "999", (dir / "x.bmp").string(), key.string()}, 1, "key frames 0 to"},
        {{"--save-bitmap", "-1", (dir / "x.bmp").string(), key.string()}, 2, "not a key frame number"},
        {{"--list", (dir / "none.key").string()}, 1, "not found"},
        {{"--list"}, 2, "usage"},
    };
    for (const Case& c : cases) {
        r = Quillcut(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[0];
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    // Status and message do not show what happened on disk, so both targets are looked at after
    // the loop.
    EXPECT_EQ(velmora::test::ReadText(dir / "mine.bmp"), "keep");
    EXPECT_FALSE(fs::exists(dir / "x.bmp"));
}

}  // namespace
}  // namespace velmora::quillcut::test
