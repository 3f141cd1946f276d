/*
 * Runs one file job in this process: the output folder goes into the settings, a StringReport
 * collects the log, and status, details and log text come back together in a JobRun.
 */
#include "tests/support/job_run.h"

#include "common/trace.h"
#include "velmora/core/job_context.h"

namespace velmora::test {

Settings PatchingSettings() {
    Settings s;
    s.patchAudio = true;
    return s;
}

JobRun RunFileJob(const std::filesystem::path& input, JobKind kind, const std::filesystem::path& outDir, Settings s) {
    // Must come before the context and the job record are built, as both are made from s.
    s.outputDir = outDir.string();
    StringReport report;
    JobContext ctx(s, &report);
    const JobRecord job = MakeJobRecord(kind, s, {input.string()});
    JobRun r;
    r.status = ProcessFile(input.string(), job, ctx, &r.details);
    r.log = report.log;
    return r;
}

}  // namespace velmora::test
