// velmora-cli dvd: the DVD build of the Make Menu dialog, headless.
#pragma once

#include <string>

namespace velmora {

// argv[0] is "dvd". Returns the process exit code.
int RunDvdCommand(int argc, char** argv);

std::string DvdHelpText();

}  // namespace velmora
