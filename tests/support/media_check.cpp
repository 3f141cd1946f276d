/*
 * Builds the command lines for ffmpeg and ffprobe and runs them through RunProcess, with the
 * caller's extra arguments placed ahead of the file.
 */
#include "tests/support/media_check.h"

namespace velmora::test {

std::string FfmpegDecodeErrors(const std::filesystem::path& file, const std::vector<std::string>& inputArgs) {
    std::vector<std::string> argv{"ffmpeg", "-nostdin", "-v", "error"};
    // ffmpeg applies options to the file that follows them, so these must stand before -i to
    // affect the input.
    argv.insert(argv.end(), inputArgs.begin(), inputArgs.end());
    argv.insert(argv.end(), {"-i", file.string(), "-f", "null", "-"});
    ProcessResult r = RunProcess(argv);
    // Printed text counts even when the run succeeds, since ffmpeg can report decode errors and
    // still exit with 0.
    std::string text = r.out + r.err;
    if (!r.Succeeded() && text.empty()) return "ffmpeg: " + r.Outcome();
    return text;
}

ProcessResult FfprobeStreams(const std::filesystem::path& file, std::string_view entries,
                             const std::vector<std::string>& args) {
    std::vector<std::string> argv{"ffprobe", "-v", "error"};
    argv.insert(argv.end(), args.begin(), args.end());
    // p=0 drops the section name that would otherwise start each line.
    argv.insert(argv.end(), {"-show_entries", "stream=" + std::string(entries), "-of", "csv=p=0", file.string()});
    return RunProcess(argv);
}

}  // namespace velmora::test
