// The adbreaks job: the repaired program stream of a recording goes through
// the commercial detector (comskip, an outside program), and the breaks it
// reports come back as a proposed cut file for the cut editor.
#pragma once

#include <string>

#include "velmora/jobs/job_record.h"

namespace velmora {

struct JobContext;

// The detector's settings shipped beside the programs.
constexpr const char* kAdBreaksIniName = "velmora-comskip.ini";

// For one recording: writes its program stream and key frames into a
// private directory beside where the cut file goes, runs comskip on the
// stream with our settings (and the job's overrides), maps the breaks onto
// key frames of the recording and writes them as a cut file, never over an
// existing one. False, with the reason logged and no cut file written,
// when the detector is missing, fails or reports nothing readable.
bool FindAdBreaks(const std::string& input, const JobRecord& job, JobContext& ctx);

}  // namespace velmora
