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

// The detector's frame list (its CSV: a "sep=," line, a header naming the
// columns, one line per picture numbered from 1): which pictures it found
// black, in display order from 0. False with `error` when it cannot be read.
bool ParseFrameArray(std::string_view text, std::vector<bool>& black, std::string& error);

// The detector puts a break's edges inside the black run between show and
// advertising; the advertising is cut up to the show's own pictures, so each
// edge moves out over the black pictures next to it (at most `limit`).
// `frameSeconds` is one picture's duration.
void WidenOverBlack(std::vector<AdBreak>& breaks, const std::vector<bool>& black, double frameSeconds, int limit);

// Group-accurate cuts for the breaks. `keyPts` are the time stamps of the
// recording's key frames in order (the key file's); the detector's time 0 is
// the first of them, the first picture a decoder shows of the program stream
// made from the same recording. A cut begins at the key frame at or after a
// break's start and ends at (the stream resumes from) the key frame at or
// before its end, so no picture outside a break is cut; a cut from the first
// key frame is written with time stamp 1, one that runs past the last key
// frame with 0xFFFFFFFF (to the end). Breaks that hold no whole group give
// no cut; cuts that would touch are joined.
//
// With `exact`, each edge is the picture at the break's edge itself: a cut
// begins in the group that shows the break's first picture, at its field
// entry (2 x its picture number after the group's key frame; none when that
// is the key frame), and ends in the group that shows the first picture
// after the break, its last cut entry the second field of the picture
// before. Every picture is taken as two fields, as in a recording with no
// repeated fields. A break whose edges fall in one group gives no cut. A
// cut to the end that would start on a key frame starts after the last
// field of the group before, so the pictures shown before that key frame
// (sent after it) stay.
std::vector<CutFileCut> ProposeCuts(const std::vector<AdBreak>& breaks, const std::vector<uint32_t>& keyPts,
                                    uint32_t frameTicks, bool exact = false);

// The detector's settings: `shipped` (our ini) with each key of `overrides`
// ("key", value) set, replacing its line or added at the end.
std::string ComposeIni(std::string_view shipped, const std::vector<std::pair<std::string, int>>& overrides);

// Where a proposal for `inputPath` goes: the cut file the multiplexers will
// read (in `outputDir` when set, else beside the input, NAME.cut), then
// NAME-proposed.cut, NAME-proposed-2.cut, ... in that order of preference.
std::string CutFileCandidate(const std::string& inputPath, const std::string& outputDir, int n);

}  // namespace velmora
