// velmora-cli's jobs with the TiVo: list, get, get-parts, delete,
// start-server, addresses. Each takes --tivo HOST and --port N.
#pragma once

#include <string>

namespace velmora {

// True for the command words handled here.
bool IsNetCommand(const std::string& word);

// Runs argv[1] with its options; the process exit status (0 done, 1 failed,
// 2 bad command line).
int RunNetCommand(int argc, const char* const* argv);

// The jobs' lines of velmora-cli --help.
std::string NetHelpText();

}  // namespace velmora
