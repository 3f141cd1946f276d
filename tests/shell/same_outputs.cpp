/*
 * Checks that two directories hold the same job outputs, one written by the window and one by the
 * command line. The file lists must agree, and each file is then compared by bytes, by its media
 * content, or both. The media checks run ffprobe and ffmpeg through one helper, so those tools
 * must be installed.
 */
#include "same_outputs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/run_process.h"
#include "tests/support/media_check.h"
#include "tests/support/same_bytes.h"
#include "tests/support/test_files.h"

namespace velmora::test {

namespace {

namespace fs = std::filesystem;

std::string Run(std::vector<std::string> argv) {
    ProcessResult r = RunProcess(argv);
    // A failed tool is reported without stopping the test; the caller goes on with whatever output
    // there was.
    EXPECT_TRUE(r.Succeeded()) << argv.front() << ": " << r.Outcome() << r.err;
    return r.out;
}

// Every packet: stream, times, size and checksum.
std::string Packets(const fs::path& file) {
    // With "-c copy" the packets are hashed as stored, without decoding, and "-map 0" takes in
    // every stream.
    return Run({"ffmpeg", "-nostdin", "-v", "error", "-i", file.string(), "-map", "0", "-c", "copy", "-f",
                "framemd5", "-"});
}

std::string StreamsTitleChapters(const fs::path& file) {
    return Run({"ffprobe", "-v", "error", "-show_entries",
                "stream=codec_type,codec_name:format_tags=title:chapter=start_time,end_time", "-of", "compact",
                file.string()});
}

}  // namespace

void ExpectSameOutputs(const fs::path& gui, const fs::path& cli) {
    const std::vector<std::string> files = FilesIn(cli);
    // With no files the loop below would check nothing and pass.
    ASSERT_FALSE(files.empty()) << cli;
    EXPECT_EQ(FilesIn(gui), files);
    for (const std::string& f : files) {
        SCOPED_TRACE(f);
        if (!f.ends_with(".mkv") && !f.ends_with(".mp4")) {
            EXPECT_TRUE(SameBytes(ReadFile(gui / f), ReadFile(cli / f)));
            continue;
        }
        // MP4 must match byte for byte and also pass the media checks below; for Matroska only the
        // content is compared.
        if (f.ends_with(".mp4")) {
            EXPECT_TRUE(SameBytes(ReadFile(gui / f), ReadFile(cli / f)));
        }
        const std::string probe = StreamsTitleChapters(gui / f);
        EXPECT_NE(probe.find("codec_name=mpeg2video|codec_type=video"), std::string::npos) << probe;
        EXPECT_NE(probe.find("codec_type=audio"), std::string::npos) << probe;
        EXPECT_EQ(probe, StreamsTitleChapters(cli / f));
        const std::string packets = Packets(gui / f);
        EXPECT_NE(packets.find("#stream#"), std::string::npos);
        EXPECT_EQ(packets, Packets(cli / f));
        EXPECT_EQ(FfmpegDecodeErrors(gui / f), "");
    }
}

}  // namespace velmora::test
