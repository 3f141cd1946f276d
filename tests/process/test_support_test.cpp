// The shared test helpers: scratch directories go away whatever a test left
// in them, and the ffmpeg checks tell clean files from broken ones.
#include <gtest/gtest.h>

#include "tests/support/media_check.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_files.h"
#include "tests/support/unprivileged.h"

namespace velmora::test {
namespace {

namespace fs = std::filesystem;

// As root every folder can be removed whatever its permissions, so the
// check runs as nobody: only a scratch directory that restores write
// permission on its folders can remove them.
TEST(ScratchDir, FreshAndRemovedWithReadOnlyContents) {
    EXPECT_TRUE(InUnprivilegedChild([] {
        fs::path kept;
        {
            ScratchDir a("velmora-support"), b("velmora-support");
            if (a.path() == b.path() || !fs::is_directory(a.path()) || !fs::is_empty(a.path())) return false;
            if (a.File("x") != (a.path() / "x").string()) return false;
            if (ReadText(a.Write("w.txt", "written")) != "written") return false;
            fs::create_directories(a / "sub" / "deeper");
            WriteText(a / "sub" / "deeper" / "f.txt", "text");
            fs::permissions(a / "sub" / "deeper", fs::perms::owner_read | fs::perms::owner_exec);
            fs::permissions(a / "sub", fs::perms::owner_read | fs::perms::owner_exec);
            kept = a.path();
        }
        return !fs::exists(kept);
    }));
}

TEST(TestFiles, RoundTripAndListing) {
    ScratchDir dir;
    WriteFile(dir / "b.bin", {0, 1, 2, 255});
    WriteText(dir / "a.txt", std::string("x\0y", 3));
    fs::create_directory(dir / "folder");
    EXPECT_EQ(ReadFile(dir / "b.bin"), (std::vector<uint8_t>{0, 1, 2, 255}));
    EXPECT_EQ(ReadText(dir / "a.txt"), std::string("x\0y", 3));
    EXPECT_TRUE(ReadFile(dir / "missing").empty());
    EXPECT_EQ(FilesIn(dir.path()), (std::vector<std::string>{"a.txt", "b.bin"}));
    EXPECT_THROW(WriteText(dir / "no" / "such" / "folder", "x"), std::runtime_error);
}

TEST(MediaCheck, CleanStreamsPassBrokenOnesDoNot) {
    ScratchDir dir;
    const fs::path m2v = dir / "clip.m2v";
    ProcessResult enc = RunProcess({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                    "testsrc=size=176x144:rate=25", "-frames:v", "5", "-c:v", "mpeg2video",
                                    "-f", "mpeg2video", m2v.string()});
    ASSERT_TRUE(enc.Succeeded()) << enc.Outcome() << enc.err;
    EXPECT_EQ(FfmpegDecodeErrors(m2v), "");
    EXPECT_EQ(FfmpegDecodeErrors(m2v, {"-f", "mpegvideo"}), "");

    ProcessResult probe = FfprobeStreams(m2v, "codec_name,codec_type,width,nb_read_frames", {"-count_frames"});
    ASSERT_TRUE(probe.Succeeded()) << probe.err;
    EXPECT_EQ(probe.out.rfind("mpeg2video,video,176,5", 0), 0u) << probe.out;

    WriteText(dir / "junk.m2v", std::string(4096, 'x'));
    EXPECT_NE(FfmpegDecodeErrors(dir / "junk.m2v"), "");
    EXPECT_NE(FfmpegDecodeErrors(dir / "missing.m2v"), "");
    EXPECT_FALSE(FfprobeStreams(dir / "missing.m2v", "codec_name").Succeeded());
}

}  // namespace
}  // namespace velmora::test
