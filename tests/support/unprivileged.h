// Root reads and removes every file, so checks of what permissions refuse
// run as the unprivileged user "nobody" when the tests run as root.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace velmora::test {

// `argv` run through setpriv as nobody when this process is root; as it is otherwise.
std::vector<std::string> AsUnprivileged(std::vector<std::string> argv);

// Runs `check` in a forked child that has dropped to nobody (when root);
// true when it returned true there.
bool InUnprivilegedChild(const std::function<bool()>& check);

}  // namespace velmora::test
