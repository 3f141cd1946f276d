// Field entries and the frames they belong to. The frame editor lists a
// group's fields in display order, two for each frame and three for a frame
// that repeats its first field; a cut edge chosen there is a field entry,
// and the multiplexer's group decoder turns it back into frames with these
// functions, so both count alike.
//
// Rounding: a frame goes where its first field goes. A cut start at entry f
// keeps the frames whose first field comes before f (a frame whose second
// or third field is f is kept whole); a cut end whose last cut entry is d
// drops every frame whose first field is at or before d (a frame whose
// first field is cut is cut whole).
#pragma once

#include <cstdint>
#include <span>

namespace velmora {

// The frame (display order, from 0) that shows field entry `entry`; -1 when
// the entry lies outside the list. `fieldsPerFrame` holds 2 or 3 per frame.
inline int FrameOfField(std::span<const uint8_t> fieldsPerFrame, int entry) {
    if (entry < 0) return -1;
    int first = 0;
    for (size_t i = 0; i < fieldsPerFrame.size(); ++i) {
        first += fieldsPerFrame[i];
        if (entry < first) return static_cast<int>(i);
    }
    return -1;
}

// Frames kept before a cut that starts at field entry `entry`.
inline int FramesBeforeCutStart(std::span<const uint8_t> fieldsPerFrame, int entry) {
    if (entry <= 0) return 0;
    const int frame = FrameOfField(fieldsPerFrame, entry - 1);
    return frame < 0 ? static_cast<int>(fieldsPerFrame.size()) : frame + 1;
}

// The first frame kept after a cut whose last cut field entry is `entry`
// (the frame count when none is kept).
inline int FirstFrameAfterCutEnd(std::span<const uint8_t> fieldsPerFrame, int entry) {
    if (entry < 0) return 0;
    const int frame = FrameOfField(fieldsPerFrame, entry);
    return frame < 0 ? static_cast<int>(fieldsPerFrame.size()) : frame + 1;
}

}  // namespace velmora
