// A file job run in this process, as the worker runs it, for the tests of
// whole jobs: what it ended with and what it logged.
#pragma once

#include <filesystem>
#include <string>

#include "velmora/core/settings.h"
#include "velmora/jobs/job_record.h"
#include "velmora/jobs/process_file.h"

namespace velmora::test {

struct JobRun {
    ProcessStatus status = ProcessStatus::kNoInput;
    std::string log;
    ProcessDetails details;  // what the driver found (family, bad chunks, ...)
};

// Audio holes patched, as the tests' expectations assume.
Settings PatchingSettings();

// `kind` over `input`, the outputs written into `outDir` (empty: beside the input).
JobRun RunFileJob(const std::filesystem::path& input, JobKind kind, const std::filesystem::path& outDir,
                  Settings s = PatchingSettings());

}  // namespace velmora::test
