// Writing a whole small file so that a failure never leaves it half
// written: the bytes go to a temporary file beside it, which then takes
// its name.
#pragma once

#include <string>
#include <string_view>

namespace velmora {

enum class ExistingFile { kReplace, kKeep };

// True when `path` holds exactly `bytes`. With kKeep an existing file is
// left alone and the call fails. On failure `error` says why and any file
// of that name is as it was.
bool WriteWholeFile(const std::string& path, std::string_view bytes, ExistingFile existing, std::string& error);

}  // namespace velmora
