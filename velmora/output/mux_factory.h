// Creating the multiplexer a job asks for (program stream, VOB, GOP
// scheduled, or one file per kept stretch).
#pragma once

#include <cstdint>
#include <memory>

#include "velmora/core/settings.h"
#include "velmora/output/output_writer.h"

namespace velmora {

struct MuxRequest {
    bool splitMux = false;   // one program stream per kept stretch
    bool newFormat = false;  // GOP scheduling
    bool vob = false;        // VOB packing, ".vob" and its chapter file
    uint32_t packSize = kStandardPackSize;  // kVcdPackSize for VCD/SVCD
    bool ulead = false;      // keep the leading B-pictures of later stretches
};

std::unique_ptr<OutputWriter> MakeMuxWriter(JobContext& ctx, const MuxRequest& request);

}  // namespace velmora
