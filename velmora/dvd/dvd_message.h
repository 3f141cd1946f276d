// Messages of the DVD authoring parts: the user sees them in warning boxes
// (the dialog) or on the terminal (velmora-cli).
#pragma once

#include <functional>
#include <string>

namespace velmora {

using MessageSink = std::function<void(const std::string&)>;

// printf into a string, of any length.
std::string Formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace velmora
