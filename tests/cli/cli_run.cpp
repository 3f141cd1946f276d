/*
 * Runs programs for the tests and examines what they leave: RunCli puts the executable's path
 * before the arguments and goes through RunProgram.
 */
#include "cli_run.h"

namespace velmora::clitest {

fs::path CliPath() { return test::BuiltProgram("velmora-cli"); }

// On a failed start `error` replaces `err`, so tests need only print `err`.
CliResult RunProgram(const std::vector<std::string>& argv, const fs::path& cwd) {
    ProcessOptions options;
    options.workingDir = cwd;
    CliResult r = RunProcess(argv, options);
    if (!r.started) r.err = r.error;
    return r;
}

CliResult RunCli(const std::vector<std::string>& args, const fs::path& cwd) {
    std::vector<std::string> argv{CliPath().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, cwd);
}

// "aaa" holds "aa" once; an empty `needle` would loop forever, as the position never advances.
size_t CountOf(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + needle.size())) ++n;
    return n;
}

// An empty `format` adds no -f, so ffmpeg detects the format itself.
std::string DecodeErrors(const fs::path& file, const std::string& format) {
    return test::FfmpegDecodeErrors(file, format.empty() ? std::vector<std::string>{} : std::vector<std::string>{"-f", format});
}

}  // namespace velmora::clitest
