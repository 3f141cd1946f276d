// Where the chapter points of a cut file land in a written stream: each on
// the group start nearest to it (a player can only jump to a group start),
// at that picture's output time. The multiplexers' chapter file and the
// container writers' chapters both come from here.
#pragma once

#include <cstdint>
#include <vector>

#include "common/cut_file.h"
#include "common/mux_node.h"

namespace velmora {

class ChapterPoints {
public:
    // Run for every picture as it is queued, before its time stamp is
    // shifted; `shift` is the time the cuts removed so far. Appends to
    // `placed` the output times (before the stream's time base) of the
    // points this picture places.
    void Picture(const CutTables& cuts, const MuxNode& node, uint32_t shift, std::vector<uint32_t>& placed);

    // The next chapter-list entry to place.
    int nextChapter = 0;

private:
    uint32_t lastGroupPts_ = kNoPts;   // the last I-picture queued: its own time stamp
    uint32_t lastGroupTime_ = kNoPts;  // and its time in the output, before the base
};

}  // namespace velmora
