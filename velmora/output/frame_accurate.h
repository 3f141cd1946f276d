// Making one cut edge exact to the picture: the group at the edge is
// decoded by the group decoder engine, the pictures that stay are
// re-encoded with mpeg2enc, and the re-encoded pictures come back as video
// nodes timed in display order, ready to splice in place of the group.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/mux_node.h"

namespace velmora {

struct JobContext;

enum class FrameEditOutcome {
    kSpliced,    // `pieces` holds the re-encoded pictures (none when no picture stays)
    kGroupEdge,  // this edge could not be made exact (said in the log): cut at the group edge
    kFailed,     // the engine failed (said in the log); the job cannot go on
};

struct FrameEditResult {
    FrameEditOutcome outcome = FrameEditOutcome::kGroupEdge;
    int status = 0;  // 0, or -1 (engine missing) .. -4 (re-encoded file unreadable) when failed
    int count = 0;   // pictures in `pieces`
    uint32_t ticks = 0;  // how long they are shown: their fields x half a frame duration
    std::string why;     // when not spliced: what went wrong
};

struct FrameEditRequest {
    const MuxQueue* group = nullptr;  // the group in decode order, from its I-picture
    int which = 0;                    // 0 cut start, 1 cut end
    int frameIndex = 0;               // the field entry chosen in the cut editor
    int cut = 0;                      // the cut's number, for the log
    uint32_t faeBase = 0;             // output time of the first re-encoded picture
    uint32_t frameDuration = 3003;    // ticks per picture
    std::string outputName;           // the writer's main file: names the temporary files
    const std::vector<std::filesystem::path>* engineDirs = nullptr;  // null: the usual places
    bool quiet = false;               // the caller logs what went wrong (`why`) itself
};

// Fills `pieces` (decode order). Each re-encoded picture shows the fields
// of the source picture it stands for (top_field_first and
// repeat_first_field copied from it, so a 3:2 pulldown group keeps its
// pattern) and is timed from them: pts = faeBase + the fields shown before
// it in display order x half a frame duration. The temporary files live in
// a private directory that is removed afterwards, so nothing beside the
// output is touched.
FrameEditResult FrameAccurate(JobContext& ctx, const FrameEditRequest& request, MuxQueue& pieces);

}  // namespace velmora
