// Independent readers of the Matroska and MP4 files: ffprobe for chapters
// and the title, mkvmerge for whether the Matroska file is one it takes.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "velmora/output/container_file.h"

namespace velmora::containertest {

// The audio codec ffprobe names for a track: MP4 describes Layer II as
// MPEG-1 audio, which ffprobe calls "mp3" (and decodes as Layer II).
inline std::string AudioCodecName(ContainerKind kind, bool ac3) {
    if (ac3) return "ac3";
    return kind == ContainerKind::kMp4 ? "mp3" : "mp2";
}

struct Chapters {
    std::vector<double> starts;  // seconds, in file order
    std::vector<double> ends;
    std::string title;           // the file's title tag
    std::string raw;
};
Chapters ProbeChapters(const std::filesystem::path& file);

// Empty when "mkvmerge -J FILE" recognises and supports the file without a
// warning; else what it said.
std::string MkvmergeComplaint(const std::filesystem::path& file);

}  // namespace velmora::containertest
