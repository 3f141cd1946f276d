#include "common/run_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

extern char** environ;

namespace velmora {
namespace {

std::string ErrnoText(int code) { return std::generic_category().message(code); }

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

// Reads both pipes as data arrives, so a program that fills one of them
// while we wait on the other cannot block.
void Drain(Fd& outFd, Fd& errFd, size_t limit, ProcessResult& r) {
    char buf[65536];
    while (outFd.open() || errFd.open()) {
        pollfd fds[2];
        Fd* owners[2];
        std::string* sinks[2];
        nfds_t n = 0;
        if (outFd.open()) {
            fds[n] = {outFd.get(), POLLIN, 0};
            owners[n] = &outFd;
            sinks[n++] = &r.out;
        }
        if (errFd.open()) {
            fds[n] = {errFd.get(), POLLIN, 0};
            owners[n] = &errFd;
            sinks[n++] = &r.err;
        }
        if (::poll(fds, n, -1) < 0) {
            if (errno == EINTR) continue;
            r.error = "cannot read the program's output: " + ErrnoText(errno);
            return;
        }
        for (nfds_t i = 0; i < n; ++i) {
            if (fds[i].revents == 0) continue;
            ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (got <= 0) {
                owners[i]->Close();
                continue;
            }
            std::string& sink = *sinks[i];
            size_t keep = sink.size() < limit ? std::min(limit - sink.size(), size_t(got)) : 0;
            sink.append(buf, keep);
            if (keep < size_t(got)) r.truncated = true;
        }
    }
}

}  // namespace

std::string ProcessResult::Outcome() const {
    if (!started) return error;
    if (signal != 0) return "killed by signal " + std::to_string(signal) + " (" + strsignal(signal) + ")";
    return "exit status " + std::to_string(status);
}

ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
    ProcessResult r;
    if (argv.empty() || argv[0].empty()) {
        r.error = "no program to run";
        return r;
    }
    // A relative program path names a file from the caller's directory, also
    // when the program is to start in another one.
    std::string program = argv[0];
    bool isPath = !options.searchPath || program.find('/') != std::string::npos;
    if (isPath && program[0] != '/' && !options.workingDir.empty()) {
        std::error_code ec;
        std::filesystem::path abs = std::filesystem::absolute(program, ec);
        if (!ec) program = abs.string();
    }

    Fd stdinFd;
    if (!options.stdinPath.empty()) {
        stdinFd.Reset(::open(options.stdinPath.c_str(), O_RDONLY | O_CLOEXEC));
        if (!stdinFd.open()) {
            r.error = "cannot start " + argv[0] + ": cannot open " + options.stdinPath.string() + ": " + ErrnoText(errno);
            return r;
        }
    }
    Fd outRead, outWrite, errRead, errWrite;
    if (!MakePipe(outRead, outWrite) || (!options.mergeOutput && !MakePipe(errRead, errWrite))) {
        r.error = "cannot start " + argv[0] + ": cannot make a pipe: " + ErrnoText(errno);
        return r;
    }

    FileActions actions;
    if (stdinFd.open()) posix_spawn_file_actions_adddup2(actions.get(), stdinFd.get(), 0);
    else posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(actions.get(), outWrite.get(), 1);
    posix_spawn_file_actions_adddup2(actions.get(), options.mergeOutput ? outWrite.get() : errWrite.get(), 2);
    if (!options.workingDir.empty()) posix_spawn_file_actions_addchdir_np(actions.get(), options.workingDir.c_str());

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    args.push_back(program.data());
    for (size_t i = 1; i < argv.size(); ++i) args.push_back(const_cast<char*>(argv[i].c_str()));
    args.push_back(nullptr);
    std::vector<std::string> envStrings;
    std::vector<char*> env;
    char** envp = environ;
    if (!options.extraEnv.empty()) {
        envStrings = Environment(options.extraEnv);
        for (std::string& e : envStrings) env.push_back(e.data());
        env.push_back(nullptr);
        envp = env.data();
    }

    pid_t pid = -1;
    int rc = options.searchPath ? posix_spawnp(&pid, program.c_str(), actions.get(), nullptr, args.data(), envp)
                                : posix_spawn(&pid, program.c_str(), actions.get(), nullptr, args.data(), envp);
    // Our copies of the write ends must go, or the pipes never report their end.
    outWrite.Close();
    errWrite.Close();
    stdinFd.Close();
    if (rc != 0) {
        r.error = "cannot start " + argv[0] + ": " + ErrnoText(rc);
        if (!options.workingDir.empty()) r.error += " (in " + options.workingDir.string() + ")";
        return r;
    }
    r.started = true;

    Drain(outRead, errRead, options.outputLimit, r);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            r.error = "cannot wait for " + argv[0] + ": " + ErrnoText(errno);
            return r;
        }
    }
    if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    return r;
}

std::string QuoteArgument(std::string_view arg) {
    auto plain = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::strchr("@%+=:,./-_", c) != nullptr;
    };
    bool quote = arg.empty();
    for (char c : arg) quote = quote || c == '\0' || !plain(c);
    if (!quote) return std::string(arg);
    std::string out = "'";
    for (char c : arg) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

std::string QuoteCommandLine(const std::vector<std::string>& argv) {
    std::string line;
    for (const std::string& a : argv) {
        if (!line.empty()) line += ' ';
        line += QuoteArgument(a);
    }
    return line;
}

}  // namespace velmora
