// Running outside programs (encoder, DVD builder, our own helper programs)
// with argument vectors: no shell ever reads an argument. Output is captured
// and can be handed over line by line as it arrives; a job's run flag or a
// time limit ends the programs; one program's output can feed the next.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

enum class OutputStream { kOut, kErr };

// One line of a program's output, without its end ("\n", "\r\n" or a lone
// "\r", which encoders use for progress); empty lines are not passed.
// `stage` is the program's index in a pipeline (0 for RunProcess).
using LineCallback = std::function<void(size_t stage, OutputStream stream, std::string_view line)>;

struct ProcessOptions {
    // true: argv[0] is looked up on PATH unless it holds a '/'; false: argv[0] is the program's path.
    bool searchPath = true;
    std::filesystem::path workingDir;   // empty: the caller's directory
    std::filesystem::path stdinPath;    // empty: /dev/null
    std::vector<std::string> extraEnv;  // "NAME=value", replacing an inherited NAME
    bool mergeOutput = false;           // stderr goes into `out` too, in the order written (last program of a pipeline)
    size_t outputLimit = size_t{64} << 20;  // bytes kept per stream; the rest is read and dropped
    LineCallback onLine;                    // called on the caller's thread as lines arrive
    // When it reads false, the programs are ended: SIGTERM to their process
    // group, SIGKILL a moment later. Checked about ten times a second.
    const std::atomic<bool>* running = nullptr;
    std::chrono::milliseconds timeLimit{0};  // 0: none; else ended like a stop when it passes
};

struct ProcessResult {
    bool started = false;  // false: see `error`
    int status = -1;       // exit status, or -1 when it did not exit normally
    int signal = 0;        // the signal that ended it, else 0
    std::string out;
    std::string err;
    bool truncated = false;  // output passed outputLimit
    bool stopped = false;    // ended because the run flag dropped
    bool timedOut = false;   // ended because the time limit passed
    std::chrono::milliseconds timeLimit{0};  // the limit it ran under
    std::string error;       // why it could not be started or waited for

    bool Succeeded() const { return started && status == 0 && !stopped && !timedOut; }
    // "exit status 3", "killed by signal 9 (Killed)", "stopped", "stopped
    // after the time limit of 5 s", or the start error.
    std::string Outcome() const;
};

ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// Programs run at once, each one's standard output feeding the next one's
// standard input; the first reads options.stdinPath, the last one's output
// is captured. Every program's standard error is captured in its own result.
// When one cannot be started, the ones already started are ended.
struct PipelineResult {
    std::vector<ProcessResult> stages;

    bool Succeeded() const;
    // The outcome of the first program that did not succeed, named by its
    // argv[0] ("mpeg2enc: exit status 1"); "exit status 0" when all did.
    std::string Outcome(const std::vector<std::vector<std::string>>& argvs) const;
};

PipelineResult RunPipeline(const std::vector<std::vector<std::string>>& argvs, const ProcessOptions& options = {});

// One argument as a POSIX shell reads it back: unchanged when it holds only
// characters no shell treats specially, else in single quotes.
std::string QuoteArgument(std::string_view arg);
// The argument vector as the one line that is logged and recorded.
std::string QuoteCommandLine(const std::vector<std::string>& argv);
// A pipeline as one line: the programs' lines joined by " | ".
std::string QuotePipeline(const std::vector<std::vector<std::string>>& argvs);

}  // namespace velmora
