// What `velmora --check-install` prints: where the programs and engines the
// window starts are found (or that they are not), one line each.
#pragma once

#include <string>

namespace velmora {

// The report; `complete` tells whether every one of our own pieces was found.
std::string InstallationReport(bool& complete);

}  // namespace velmora
