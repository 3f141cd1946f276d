// Finding and loading libsonvert.so: full paths only, the three failure
// messages on the standard output, nothing left loaded after a failure.
#include <gtest/gtest.h>

#include "common/find_tool.h"
#include "tests/support/scratch_dir.h"
#include "tests/transcode/fake_engines.h"
#include "velmora/output/transcode_library.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using transcodetest::FakeEngineDir;

std::string LoadOutput(TranscodeLibrary& lib, const std::vector<fs::path>& dirs, bool& ok) {
    ::testing::internal::CaptureStdout();
    ok = lib.Load(dirs);
    return ::testing::internal::GetCapturedStdout();
}

TEST(TranscodeLibraryTest, SearchesTheProgramDirectoryFirst) {
    std::vector<fs::path> dirs = TranscodeLibraryDirs();
    ASSERT_GE(dirs.size(), 2u);
    EXPECT_EQ(dirs[0], ProgramDirectory());
    for (const fs::path& d : dirs) EXPECT_TRUE(d.is_absolute()) << d;

    TranscodeLibrary lib;
    ASSERT_TRUE(lib.Load());
    EXPECT_EQ(lib.path(), ProgramDirectory() / "libsonvert.so");
    lib.Unload();
    EXPECT_FALSE(lib.loaded());
    EXPECT_EQ(lib.sendData, nullptr);
}

TEST(TranscodeLibraryTest, FailuresSayWhatWentWrong) {
    test::ScratchDir empty("sonvert-none");
    struct Case {
        std::vector<fs::path> dirs;
        const char* firstLine;
    };
    const Case cases[] = {
        {{empty.path()}, "Could not open the Sonvert.dll...\n"},
        // A relative directory is never tried, even when it holds the engine.
        {{fs::relative(ProgramDirectory())}, "Could not open the Sonvert.dll...\n"},
        {{FakeEngineDir("no_flush")}, "Error in locating worker functions in the DLL!!!!\n"},
        {{FakeEngineDir("bad_version")}, "Version Error: Leaving!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dirs.front().string());
        TranscodeLibrary lib;
        bool ok = true;
        std::string out = LoadOutput(lib, c.dirs, ok);
        EXPECT_FALSE(ok);
        EXPECT_FALSE(lib.loaded());
        EXPECT_EQ(out.substr(0, std::string(c.firstLine).size()), c.firstLine) << out;
    }
    // A directory without the engine is passed over for the next one.
    TranscodeLibrary lib;
    bool ok = false;
    LoadOutput(lib, {empty.path(), ProgramDirectory()}, ok);
    EXPECT_TRUE(ok);
}

}  // namespace
}  // namespace velmora
