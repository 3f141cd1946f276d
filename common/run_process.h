// Running an outside program (encoder, DVD builder, our own helper programs)
// with an argument vector: no shell ever reads an argument. Standard output
// and error are captured; the exit status or the ending signal is reported.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

struct ProcessOptions {
    // true: argv[0] is looked up on PATH unless it holds a '/'; false: argv[0] is the program's path.
    bool searchPath = true;
    std::filesystem::path workingDir;   // empty: the caller's directory
    std::filesystem::path stdinPath;    // empty: /dev/null
    std::vector<std::string> extraEnv;  // "NAME=value", replacing an inherited NAME
    bool mergeOutput = false;           // stderr goes into `out` too, in the order written
    size_t outputLimit = size_t{64} << 20;  // bytes kept per stream; the rest is read and dropped
};

struct ProcessResult {
    bool started = false;  // false: see `error`
    int status = -1;       // exit status, or -1 when it did not exit normally
    int signal = 0;        // the signal that ended it, else 0
    std::string out;
    std::string err;
    bool truncated = false;  // output passed outputLimit
    std::string error;       // why it could not be started or waited for

    bool Succeeded() const { return started && status == 0; }
    // "exit status 3", "killed by signal 9 (Killed)", or the start error.
    std::string Outcome() const;
};

ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// One argument as a POSIX shell reads it back: unchanged when it holds only
// characters no shell treats specially, else in single quotes.
std::string QuoteArgument(std::string_view arg);
// The argument vector as the one line that is logged and recorded.
std::string QuoteCommandLine(const std::vector<std::string>& argv);

}  // namespace velmora
