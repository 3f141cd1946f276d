/*
 * Sheds root in two ways: a command prefix for a program about to be started, and a forked child
 * for a check made in this process. A caller that is not root keeps its identity in both.
 */
#include "tests/support/unprivileged.h"

#include <sys/wait.h>
#include <unistd.h>

#include <grp.h>

namespace velmora::test {

namespace {
constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;
}  // namespace

std::vector<std::string> AsUnprivileged(std::vector<std::string> argv) {
    if (::geteuid() != 0) return argv;
    // These ids repeat kNobody and kNogroup and must be kept in step with them.
    std::vector<std::string> out{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    out.insert(out.end(), argv.begin(), argv.end());
    return out;
}

bool InUnprivilegedChild(const std::function<bool()>& check) {
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        // The user id goes last: once it is dropped, the process may no longer change its groups.
        bool dropped = ::geteuid() != 0 ||
                       (::setgroups(0, nullptr) == 0 && ::setgid(kNogroup) == 0 && ::setuid(kNobody) == 0);
        ::_exit(dropped && check() ? 0 : 1);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return false;
    // A child killed by a signal has no exit status and counts as false.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace velmora::test
