// Removing the files of an earlier DVD build from a DVD folder.
#pragma once

#include <filesystem>

#include "velmora/dvd/dvd_message.h"

namespace velmora {

// The files a build writes into the DVD folder itself.
bool IsDvdBuildFile(const std::string& name);

// Deletes the build's own files in `folder` (failures ignored), then empties
// its "VIDEO_TS" folder (kept itself). Symbolic links are removed, never
// followed. 0; -1 a folder cannot be listed (also when VIDEO_TS is missing);
// -2 a folder cannot be removed; -3 a file cannot be removed. Messages go
// to `message` with the texts the user sees.
int CleanDvdDir(const std::filesystem::path& folder, const MessageSink& message);

}  // namespace velmora
