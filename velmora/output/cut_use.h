// Which cuts of the loaded list met a picture of the recording. A cut that
// met none is ignored; the writer names it in the log when it closes.
#pragma once

#include <array>

#include "common/cut_file.h"

namespace velmora {

class Trace;

class CutUse {
public:
    void Met(int cut) {
        if (cut >= 0 && cut < kMaxCuts) met_[static_cast<size_t>(cut)] = true;
    }
    // "Cut line '...' ignored: ..." for every cut not met yet; each once.
    void ReportUnmet(const CutTables& cuts, Trace& trace);
    // The same line with another reason, for one cut.
    void Report(const CutTables& cuts, int cut, const char* why, Trace& trace);

private:
    std::array<bool, kMaxCuts> met_{};
};

}  // namespace velmora
