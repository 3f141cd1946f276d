// Decoding times of pictures that arrive in decode order with only their
// presentation times: a B-picture decodes when it is shown; an I- or
// P-picture when the I- or P-picture before it is shown, which is three
// frame periods before its own time in the usual two-B pattern and stays
// right when a group ends early or has fewer B-pictures.
#pragma once

#include <cstdint>

#include "common/mux_node.h"

namespace velmora {

class DecodeTimes {
public:
    // `type` 1 I, 2 P, 3 B (anything else counts as a reference picture).
    // A picture without a time stamp has no decoding time either (kNoPts).
    uint32_t Next(int type, uint32_t pts, uint32_t frameDuration) {
        if (pts == kNoPts) return kNoPts;
        if (type == 3) return pts;
        const bool before = lastAnchor_ != kNoPts && static_cast<int32_t>(lastAnchor_ - pts) < 0;
        const uint32_t dts = before ? lastAnchor_ : pts - 3 * frameDuration;
        lastAnchor_ = pts;
        return dts;
    }

private:
    uint32_t lastAnchor_ = kNoPts;
};

}  // namespace velmora
