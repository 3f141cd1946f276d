// The A/V sync report of the split writer: how far each segment's audio
// starts before or after its video.
#pragma once

#include <cstdint>
#include <string>

namespace velmora {

// Appends the line of segment `segment` whose first picture has time stamp
// `videoPts` and first audio frame `audioPts`.
void AppendSyncLine(std::string& report, int segment, uint32_t videoPts, uint32_t audioPts);

}  // namespace velmora
