/*
 * Turns the distance between two 90 kHz time stamps into a report line in whole milliseconds.
 */
#include "velmora/output/sync_report.h"

#include <cstdio>

namespace velmora {

void AppendSyncLine(std::string& report, int segment, uint32_t videoPts, uint32_t audioPts) {
    char line[160];
    // Comparing first keeps the unsigned subtraction from wrapping. Audio 9000 ticks ahead of
    // video gives 100 ms early.
    if (audioPts < videoPts) {
        unsigned d = (videoPts - audioPts) / 90;
        std::snprintf(line, sizeof line, "\nA/V Sync Offset segment %d: %ums (i.e. plays %ums early!)\n", segment, d, d);
    } else {
        unsigned d = (audioPts - videoPts) / 90;
        std::snprintf(line, sizeof line, "\nA/V Sync Offset segment %d: -%ums (i.e. plays %ums late!)\n", segment, d, d);
    }
    report.append(line);
}

}  // namespace velmora
