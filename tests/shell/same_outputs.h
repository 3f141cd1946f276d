// The window's outputs against velmora-cli's for the same job.
#pragma once

#include <filesystem>

namespace velmora::test {

// `gui` holds the files `cli` holds (at least one), byte for byte. A
// Matroska file draws its segment id at random each time it is written, so
// Matroska and MP4 files are compared by what ffmpeg and ffprobe read
// instead: the same packets (ffmpeg's framemd5), the same streams, title
// and chapters; both with a video and an audio stream, decoding cleanly.
void ExpectSameOutputs(const std::filesystem::path& gui, const std::filesystem::path& cli);

}  // namespace velmora::test
