// velmora-cli dvd: the DVD build of the Make Menu dialog, headless. It draws
// with Qt's GUI library, so it is a program of its own (velmora-dvd, beside
// velmora-cli): the recording jobs then start without loading Qt.
#pragma once

#include <string>

namespace velmora {

// The build itself (velmora-dvd); argv[0] is skipped. Returns the process
// exit code.
int RunDvdCommand(int argc, char** argv);

// Runs velmora-dvd from velmora-cli's directory in place of this process
// with the arguments after "dvd" (argv[0]); returns only when it could not
// be started, with the exit code after saying why.
int StartDvdBuilder(int argc, char** argv);

std::string DvdHelpText();

}  // namespace velmora
