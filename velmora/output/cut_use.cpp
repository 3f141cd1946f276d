/*
 * Formats the log lines for ignored cuts; the sweep over unmet cuts prints through the same
 * single-cut report.
 */
#include "velmora/output/cut_use.h"

#include <algorithm>

#include "common/clock_time.h"
#include "common/trace.h"

namespace velmora {

void CutUse::Report(const CutTables& cuts, int cut, const char* why, Trace& trace) {
    // An index of -1, or one at or past kMaxCuts, prints nothing and leaves met_ untouched.
    if (cut < 0 || cut >= std::min(cuts.cutCount, kMaxCuts)) return;
    const CutEntry& c = cuts.cutTable[static_cast<size_t>(cut)];
    trace.Print("Cut line '%s   %s' ignored: %s.\n", FormatClockTime(c.start).c_str(), FormatClockTime(c.end).c_str(),
                why);
    // Flagged although no picture was met, so a later ReportUnmet does not name this cut again.
    met_[static_cast<size_t>(cut)] = true;
}

void CutUse::ReportUnmet(const CutTables& cuts, Trace& trace) {
    const int count = std::min(cuts.cutCount, kMaxCuts);
    for (int i = 0; i < count; ++i)
        if (!met_[static_cast<size_t>(i)]) Report(cuts, i, "no picture of the recording lies in it", trace);
}

}  // namespace velmora
