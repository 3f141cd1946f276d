// This machine's IPv4 addresses, for the call-back address of the
// two-connection stream mode. Taken from the system's interfaces, never from
// a host-name lookup (which gives 127.0.1.1 on Debian).
#pragma once

#include <string>
#include <vector>

namespace velmora {

constexpr size_t kMaxLocalAddresses = 10;

// Dotted quads of the interfaces that are up, non-loopback first, each once,
// at most kMaxLocalAddresses.
std::vector<std::string> LocalAddresses();

}  // namespace velmora
