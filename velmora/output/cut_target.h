// What the cut states hand the pictures and audio frames they keep to, and
// what they ask of it: a multiplexer, or a container writer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/mux_node.h"

namespace velmora {

class CutTarget {
public:
    virtual ~CutTarget() = default;
    // The chapter check on the source time stamp (unless the picture is
    // re-encoded), then `shift` removed.
    virtual void QueueVideo(MuxNodePtr node, uint32_t shift, bool chapterCheck) = 0;
    void QueueVideo(MuxNodePtr node, uint32_t shift) { QueueVideo(std::move(node), shift, true); }
    virtual void QueueAudio(MuxNodePtr node, uint32_t shift) = 0;
    // Pictures whose time stamps are already shifted.
    virtual void AppendVideo(MuxQueue& nodes) = 0;
    // The last cut runs to the end of the recording: reading stops.
    virtual void MarkRanOut() = 0;
    // A frame-accurate cut edge failed: the reading stops, the output ends
    // at the cut and the job is not reported as done.
    virtual void FailAtCut() = 0;
    // For the frame-accurate edit: the output it belongs to, and the frame period.
    virtual std::string EditOutputName() const = 0;
    virtual uint32_t frameDuration() const = 0;

    // Where the group decoder engine of frame-accurate cuts is looked for (empty: the usual places).
    std::vector<std::filesystem::path> engineDirs;
};

}  // namespace velmora
