/*
 * Spawns a chain of programs, joins them by pipes and gathers their output and exit states.
 * RunPipeline checks the arguments, starts the programs in order and passes the pipe ends it keeps
 * to Supervise, which reaps, checks for a stop and polls in turn until no pipe is open and no
 * child is left. The readers point into the result vector, so that vector gets its final size
 * before the first spawn. RunProcess is a pipeline of one; the quoting functions play no part in
 * starting programs.
 */
#include "common/run_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstring>
#include <system_error>

extern char** environ;

namespace velmora {
namespace {

std::string ErrnoText(int code) { return std::generic_category().message(code); }

// Sole owner of one descriptor, with -1 for none. It moves but does not copy, so two objects never
// close the same number; a second close could hit a descriptor another thread has just been given.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { Close(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool open() const { return fd_ >= 0; }
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int Release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    Fd(Fd&& other) noexcept : fd_(other.Release()) {}
    void Reset(int fd) {
        Close();
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// Close-on-exec, so a program started by another thread at the same time
// does not inherit our ends and keep the pipe open.
bool MakePipe(Fd& readEnd, Fd& writeEnd) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    readEnd.Reset(fds[0]);
    writeEnd.Reset(fds[1]);
    return true;
}

class FileActions {
public:
    FileActions() { posix_spawn_file_actions_init(&actions_); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

// For "PATH=/bin" this is "PATH". Without a '=' find gives npos, and substr then returns the whole
// entry.
std::string_view EnvName(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// The inherited environment with the additions; an addition replaces an inherited value of the same name.
std::vector<std::string> Environment(const std::vector<std::string>& extra) {
    std::vector<std::string> env(extra);
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        std::string_view name = EnvName(*e);
        bool replaced = false;
        for (const std::string& x : extra) replaced = replaced || EnvName(x) == name;
        if (!replaced) env.emplace_back(*e);
    }
    return env;
}

// One pipe we read: a program's stdout or stderr, kept in its result and
// cut into lines for the callback.
struct Reader {
    Fd fd;
    size_t stage = 0;
    OutputStream stream = OutputStream::kOut;
    std::string* sink = nullptr;
    // Shared by the readers of one program's stdout and stderr, so it tells that a stream was cut,
    // not which one.
    bool* truncated = nullptr;
    std::string pending;  // the start of a line whose end has not come yet
};

// A line longer than this is handed over in pieces, so a program that never
// ends a line cannot make us hold all it prints.
constexpr size_t kLongestLine = 65536;

// Skipping an empty line makes "\r\n" count as one line end: the '\r' hands the line over and the
// '\n' finds nothing pending.
void EmitLine(Reader& r, const LineCallback& onLine) {
    if (!r.pending.empty()) onLine(r.stage, r.stream, r.pending);
    r.pending.clear();
}

void Take(Reader& r, const char* data, size_t size, size_t limit, const LineCallback& onLine) {
    std::string& sink = *r.sink;
    // With a limit of 10, 8 bytes held and 5 arriving, 2 are kept and the output is marked
    // truncated. The callback below still gets all 5.
    size_t keep = sink.size() < limit ? std::min(limit - sink.size(), size) : 0;
    sink.append(data, keep);
    if (keep < size) *r.truncated = true;
    if (!onLine) return;
    for (size_t i = 0; i < size; ++i) {
        char c = data[i];
        if (c == '\n' || c == '\r') {
            EmitLine(r, onLine);
            continue;
        }
        r.pending += c;
        if (r.pending.size() >= kLongestLine) EmitLine(r, onLine);
    }
}

// A pid of -1 marks a program that was never started. Once reaped is set, the number must not be
// signalled or waited for again, as the system may give it to another process.
struct Child {
    pid_t pid = -1;
    bool reaped = false;
};

// Ends the programs: through their process group while its leader (the
// first program) is not yet reaped, so its id cannot have been reused;
// else each program of ours that is still there.
void Signal(const std::vector<Child>& children, bool ownGroup, int sig) {
    if (ownGroup && !children.empty() && children[0].pid > 0 && !children[0].reaped) {
        ::kill(-children[0].pid, sig);
        return;
    }
    for (const Child& c : children)
        if (c.pid > 0 && !c.reaped) ::kill(c.pid, sig);
}

// Sets one field and leaves the other at its default, so a program killed by a signal keeps status
// -1 and does not count as succeeded.
void Record(int status, ProcessResult& r) {
    if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
}

// Reaps what has ended; with `block`, waits for every program.
void Reap(std::vector<Child>& children, std::vector<ProcessResult>& results, bool block) {
    for (size_t i = 0; i < children.size(); ++i) {
        Child& c = children[i];
        if (c.pid <= 0 || c.reaped) continue;
        int status = 0;
        pid_t got = ::waitpid(c.pid, &status, block ? 0 : WNOHANG);
        if (got == 0) continue;
        if (got < 0) {
            if (errno == EINTR) {
                // Makes the loop's ++i return to the same child. At index 0 the unsigned value
                // wraps round and comes back to 0.
                --i;
                continue;
            }
            results[i].error = "cannot wait for the program: " + ErrnoText(errno);
            // Nothing more can be learnt about this child. Counting it as reaped lets Supervise
            // finish instead of waiting for it without end.
            c.reaped = true;
            continue;
        }
        Record(status, results[i]);
        c.reaped = true;
    }
}

bool AnyOpen(const std::vector<Reader>& readers) {
    for (const Reader& r : readers)
        if (r.fd.open()) return true;
    return false;
}

bool AnyLeft(const std::vector<Child>& children) {
    for (const Child& c : children)
        if (c.pid > 0 && !c.reaped) return true;
    return false;
}

using Clock = std::chrono::steady_clock;
constexpr auto kWatchStep = std::chrono::milliseconds(100);
constexpr auto kTermGrace = std::chrono::seconds(2);  // SIGTERM, then SIGKILL
constexpr auto kKillGrace = std::chrono::seconds(1);  // then pipes still held by strays are given up

// Reads every pipe as data arrives (so a program that fills one while we
// wait on another cannot block), watches the run flag and the time limit,
// and reaps the programs.
void Supervise(std::vector<Reader>& readers, std::vector<Child>& children, std::vector<ProcessResult>& results,
               bool ownGroup, const ProcessOptions& options) {
    char buf[65536];
    const bool watching = options.running != nullptr || options.timeLimit.count() > 0;
    const Clock::time_point start = Clock::now();
    // Moves only forward, and each step restarts endingSince. With a limit of 5 s, SIGTERM goes
    // out at about 5 s and, if a program or pipe is still left, SIGKILL at about 7 s.
    enum class Ending { kNo, kTerm, kKill } ending = Ending::kNo;
    Clock::time_point endingSince{};
    bool stopped = false, timedOut = false;
    for (;;) {
        Reap(children, results, false);
        bool open = AnyOpen(readers);
        // Both tests are needed: a program may close its output and run on, and after it exits its
        // pipe may still hold unread bytes or be held open by a descendant.
        if (!open && !AnyLeft(children)) break;
        const Clock::time_point now = Clock::now();
        if (ending == Ending::kNo && watching) {
            // The run flag is looked at first, so a run where both have happened counts as
            // stopped, not as timed out.
            if (options.running != nullptr && !options.running->load()) stopped = true;
            else if (options.timeLimit.count() > 0 && now - start >= options.timeLimit) timedOut = true;
            if (stopped || timedOut) {
                Signal(children, ownGroup, SIGTERM);
                ending = Ending::kTerm;
                endingSince = now;
            }
        } else if (ending == Ending::kTerm && now - endingSince >= kTermGrace) {
            Signal(children, ownGroup, SIGKILL);
            ending = Ending::kKill;
            endingSince = now;
        } else if (ending == Ending::kKill && now - endingSince >= kKillGrace && !AnyLeft(children)) {
            for (Reader& r : readers) r.fd.Close();
            continue;
        }
        if (!open) {
            // With nothing to read and nothing to watch, a blocking wait delays no one. Otherwise
            // the loop sleeps one step at a time, so that the flag, the limit and the grace times
            // are still checked.
            if (!watching && ending == Ending::kNo) {
                Reap(children, results, true);
                continue;
            }
            ::poll(nullptr, 0, int(kWatchStep.count()));
            continue;
        }
        std::vector<pollfd> fds;
        std::vector<Reader*> owners;
        for (Reader& r : readers) {
            if (!r.fd.open()) continue;
            fds.push_back({r.fd.get(), POLLIN, 0});
            owners.push_back(&r);
        }
        int timeout = watching || ending != Ending::kNo ? int(kWatchStep.count()) : -1;
        if (::poll(fds.data(), fds.size(), timeout) < 0) {
            if (errno == EINTR) continue;
            results.back().error = "cannot read the program's output: " + ErrnoText(errno);
            for (Reader& r : readers) r.fd.Close();
            // SIGKILL at once, without the SIGTERM step, because the blocking Reap that follows
            // would otherwise wait for programs free to run on.
            Signal(children, ownGroup, SIGKILL);
            Reap(children, results, true);
            break;
        }
        for (size_t i = 0; i < fds.size(); ++i) {
            // Any event leads to a read, not just POLLIN: when the last writer has gone, poll may
            // report POLLHUP alone, and the read then returns 0 and closes the reader.
            if (fds[i].revents == 0) continue;
            Reader& r = *owners[i];
            ssize_t got = ::read(r.fd.get(), buf, sizeof buf);
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (got <= 0) {
                r.fd.Close();
                continue;
            }
            Take(r, buf, size_t(got), options.outputLimit, options.onLine);
        }
    }
    if (options.onLine)
        for (Reader& r : readers) EmitLine(r, options.onLine);
    for (size_t i = 0; i < results.size(); ++i) {
        // The marks go to each program that was started, also to one that had already exited by
        // itself when the stop came.
        if (!results[i].started) continue;
        results[i].stopped = stopped;
        results[i].timedOut = timedOut;
    }
}

class SpawnAttr {
public:
    SpawnAttr() { posix_spawnattr_init(&attr_); }
    ~SpawnAttr() { posix_spawnattr_destroy(&attr_); }
    SpawnAttr(const SpawnAttr&) = delete;
    SpawnAttr& operator=(const SpawnAttr&) = delete;
    posix_spawnattr_t* get() { return &attr_; }

private:
    posix_spawnattr_t attr_;
};

// A relative program path names a file from the caller's directory, also
// when the program is to start in another one.
std::string ProgramPath(const std::string& name, const ProcessOptions& options) {
    bool isPath = !options.searchPath || name.find('/') != std::string::npos;
    // Reading name[0] relies on RunPipeline having refused an empty argv[0]. Called from /home
    // with a working directory set, "bin/enc" becomes "/home/bin/enc", while a bare "enc" to be
    // looked up on PATH stays as it is.
    if (isPath && name[0] != '/' && !options.workingDir.empty()) {
        std::error_code ec;
        std::filesystem::path abs = std::filesystem::absolute(name, ec);
        if (!ec) return abs.string();
    }
    return name;
}

}  // namespace

std::string ProcessResult::Outcome() const {
    if (!started) return error;
    // Tested before the signal, since a program ended for the limit often shows signal 15 as well,
    // and that would hide the reason.
    if (timedOut) {
        char secs[32];
        std::snprintf(secs, sizeof secs, "%g", double(timeLimit.count()) / 1000.0);
        return std::string("stopped after the time limit of ") + secs + " s";
    }
    if (stopped) return "stopped";
    if (signal != 0) return "killed by signal " + std::to_string(signal) + " (" + strsignal(signal) + ")";
    return "exit status " + std::to_string(status);
}

PipelineResult RunPipeline(const std::vector<std::vector<std::string>>& argvs, const ProcessOptions& options) {
    PipelineResult pr;
    pr.stages.resize(std::max<size_t>(argvs.size(), 1));
    for (size_t i = 0; i < argvs.size(); ++i)
        if (argvs[i].empty() || argvs[i][0].empty()) {
            pr.stages[i].error = "no program to run";
            return pr;
        }
    if (argvs.empty()) {
        pr.stages[0].error = "no program to run";
        return pr;
    }
    for (ProcessResult& r : pr.stages) r.timeLimit = options.timeLimit;
    const size_t n = argvs.size();
    // A group of their own only when we may have to end them: otherwise the
    // programs share the terminal's Ctrl-C with us.
    const bool ownGroup = options.running != nullptr || options.timeLimit.count() > 0;

    Fd feed;  // what the next program reads
    if (!options.stdinPath.empty()) {
        // Opened here and not in the child, so a relative path counts from the caller's directory
        // and a file that cannot be opened fails the call before any program runs.
        feed.Reset(::open(options.stdinPath.c_str(), O_RDONLY | O_CLOEXEC));
        if (!feed.open()) {
            pr.stages[0].error = "cannot start " + argvs[0][0] + ": cannot open " + options.stdinPath.string() + ": " +
                                 ErrnoText(errno);
            return pr;
        }
    }
    std::vector<std::string> envStrings;
    std::vector<char*> env;
    char** envp = environ;
    if (!options.extraEnv.empty()) {
        envStrings = Environment(options.extraEnv);
        for (std::string& e : envStrings) env.push_back(e.data());
        env.push_back(nullptr);
        envp = env.data();
    }

    std::vector<Reader> readers;
    readers.reserve(2 * n);
    std::vector<Child> children(n);
    bool failed = false;
    for (size_t i = 0; i < n && !failed; ++i) {
        const std::vector<std::string>& argv = argvs[i];
        ProcessResult& r = pr.stages[i];
        const bool last = i + 1 == n;
        Fd outRead, outWrite, errRead, errWrite;
        // Only the last program can merge: the output of an earlier one is the next one's input,
        // and error text would mix into that data.
        const bool separateErr = !(last && options.mergeOutput);
        if (!MakePipe(outRead, outWrite) || (separateErr && !MakePipe(errRead, errWrite))) {
            r.error = "cannot start " + argv[0] + ": cannot make a pipe: " + ErrnoText(errno);
            failed = true;
            break;
        }
        FileActions actions;
        // The child carries out these actions in the order they are added. Each dup2 copy loses
        // the close-on-exec mark, so descriptors 0, 1 and 2 survive the exec while the pipe ends
        // they came from are closed by it.
        if (feed.open()) posix_spawn_file_actions_adddup2(actions.get(), feed.get(), 0);
        else posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(actions.get(), outWrite.get(), 1);
        posix_spawn_file_actions_adddup2(actions.get(), separateErr ? errWrite.get() : outWrite.get(), 2);
        if (!options.workingDir.empty()) posix_spawn_file_actions_addchdir_np(actions.get(), options.workingDir.c_str());
        SpawnAttr attr;
        if (ownGroup) {
            posix_spawnattr_setflags(attr.get(), POSIX_SPAWN_SETPGROUP);
            // Group 0 makes the first program the leader of a new group whose id is its own pid,
            // and the later ones join it. Nothing is reaped before Supervise runs, so the id stays
            // taken even if the leader has already exited.
            posix_spawnattr_setpgroup(attr.get(), i == 0 ? 0 : children[0].pid);
        }
        std::string program = ProgramPath(argv[0], options);
        std::vector<char*> args;
        args.reserve(argv.size() + 1);
        args.push_back(program.data());
        for (size_t a = 1; a < argv.size(); ++a) args.push_back(const_cast<char*>(argv[a].c_str()));
        args.push_back(nullptr);
        pid_t pid = -1;
        int rc = options.searchPath ? posix_spawnp(&pid, program.c_str(), actions.get(), attr.get(), args.data(), envp)
                                    : posix_spawn(&pid, program.c_str(), actions.get(), attr.get(), args.data(), envp);
        // Our copies of the write ends must go, or the pipes never report their end.
        outWrite.Close();
        errWrite.Close();
        feed.Close();
        if (rc != 0) {
            // The spawn functions return the error number itself, so errno is not consulted here.
            r.error = "cannot start " + argv[0] + ": " + ErrnoText(rc);
            if (!options.workingDir.empty()) r.error += " (in " + options.workingDir.string() + ")";
            failed = true;
            break;
        }
        r.started = true;
        children[i].pid = pid;
        // Only the last program's output is read by us. An earlier read end becomes the next
        // program's input, and Release keeps outRead from closing it when this pass ends.
        if (last) readers.push_back({std::move(outRead), i, OutputStream::kOut, &r.out, &r.truncated, {}});
        else feed.Reset(outRead.Release());
        if (separateErr) readers.push_back({std::move(errRead), i, OutputStream::kErr, &r.err, &r.truncated, {}});
    }
    // Still open here only when a pipe could not be made. Left open, it could block the program
    // before it, which would fill a pipe that no one reads.
    feed.Close();
    if (failed) {
        // The programs before the one that failed would wait for a reader or
        // a writer that never comes.
        Signal(children, ownGroup, SIGTERM);
    }
    // Also runs after a failed start, so that the programs already started are reaped and their
    // error output is collected.
    Supervise(readers, children, pr.stages, ownGroup, options);
    return pr;
}

ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
    return std::move(RunPipeline({argv}, options).stages[0]);
}

bool PipelineResult::Succeeded() const {
    if (stages.empty()) return false;
    for (const ProcessResult& r : stages)
        if (!r.Succeeded()) return false;
    return true;
}

std::string PipelineResult::Outcome(const std::vector<std::vector<std::string>>& argvs) const {
    // A program that could not start is the cause; the others were ended for it.
    for (const ProcessResult& r : stages)
        if (!r.started && !r.error.empty()) return r.error;
    for (size_t i = 0; i < stages.size(); ++i) {
        if (stages[i].Succeeded()) continue;
        std::string name = i < argvs.size() && !argvs[i].empty() ? argvs[i][0] : "program";
        // A start error already names the program.
        return stages[i].started ? name + ": " + stages[i].Outcome() : stages[i].Outcome();
    }
    return "exit status 0";
}

std::string QuoteArgument(std::string_view arg) {
    auto plain = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::strchr("@%+=:,./-_", c) != nullptr;
    };
    bool quote = arg.empty();
    // The NUL needs its own test because strchr also finds the terminator of its string, so plain
    // would accept it.
    for (char c : arg) quote = quote || c == '\0' || !plain(c);
    if (!quote) return std::string(arg);
    std::string out = "'";
    for (char c : arg) {
        // A single quote cannot stand inside single quotes, so it closes them, adds an escaped
        // quote and opens them again: it's becomes 'it'\''s'.
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

std::string QuoteCommandLine(const std::vector<std::string>& argv) {
    std::string line;
    for (const std::string& a : argv) {
        // Even an empty argument comes back as two quotes, so line is empty only before the first
        // one.
        if (!line.empty()) line += ' ';
        line += QuoteArgument(a);
    }
    return line;
}

std::string QuotePipeline(const std::vector<std::vector<std::string>>& argvs) {
    std::string line;
    for (const std::vector<std::string>& argv : argvs) {
        if (!line.empty()) line += " | ";
        line += QuoteCommandLine(argv);
    }
    return line;
}

}  // namespace velmora
