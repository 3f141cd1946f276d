// Commercial breaks as the detector reports them (seconds into the program
// stream it read) turned into the cuts of a cut file: each edge on a key
// frame of the recording, in the recording's own time stamps.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/cut_file.h"

namespace velmora {

struct AdBreak {
    double start = 0;  // seconds from the first picture shown
    double end = 0;
};

// The detector's EDL: one "START END ACTION" line per break, numbers
// separated by blanks or tabs. False with `error` naming the first line it
// cannot read (not two finite times with 0 <= START < END, in order).
bool ParseEdl(std::string_view text, std::vector<AdBreak>& breaks, std::string& error);

// Group-accurate cuts for the breaks. `keyPts` are the time stamps of the
// recording's key frames in order (the key file's); the detector's time 0 is
// the first of them, the first picture a decoder shows of the program stream
// made from the same recording. A cut begins at the key frame at or after a
// break's start and ends at (the stream resumes from) the key frame at or
// before its end, so no picture outside a break is cut; a cut from the first
// key frame is written with time stamp 1, one that runs past the last key
// frame with 0xFFFFFFFF (to the end). Breaks that hold no whole group give
// no cut; cuts that would touch are joined.
std::vector<CutFileCut> ProposeCuts(const std::vector<AdBreak>& breaks, const std::vector<uint32_t>& keyPts,
                                    uint32_t frameTicks);

// The detector's settings: `shipped` (our ini) with each key of `overrides`
// ("key", value) set, replacing its line or added at the end.
std::string ComposeIni(std::string_view shipped, const std::vector<std::pair<std::string, int>>& overrides);

// Where a proposal for `inputPath` goes: the cut file the multiplexers will
// read (in `outputDir` when set, else beside the input, NAME.cut), then
// NAME-proposed.cut, NAME-proposed-2.cut, ... in that order of preference.
std::string CutFileCandidate(const std::string& inputPath, const std::string& outputDir, int n);

}  // namespace velmora
