// ffmpeg and ffprobe as the independent judges of what we write.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/run_process.h"

namespace velmora::test {

// What "ffmpeg -nostdin -v error [inputArgs] -i FILE -f null -" prints: empty
// when the file decodes cleanly. A failed run that printed nothing still
// gives a text, so it never passes for clean.
std::string FfmpegDecodeErrors(const std::filesystem::path& file, const std::vector<std::string>& inputArgs = {});

// "ffprobe -v error [args] -show_entries stream=ENTRIES -of csv=p=0 FILE":
// one line per stream in `out`, e.g. "mpeg2video,video".
ProcessResult FfprobeStreams(const std::filesystem::path& file, std::string_view entries,
                             const std::vector<std::string>& args = {});

}  // namespace velmora::test
