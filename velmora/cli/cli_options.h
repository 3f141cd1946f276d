// velmora-cli's command line: a job word, options, input files.
#pragma once

#include <string>
#include <vector>

#include "velmora/jobs/job_record.h"

namespace velmora {

struct CliCommand {
    bool help = false;
    const JobInfo* job = nullptr;
    Settings settings;
    int parallel = 1;
    std::vector<std::string> files;
};

// Fills `cmd`; false with `error` set for a command line that cannot run.
bool ParseCommandLine(int argc, const char* const* argv, CliCommand& cmd, std::string& error);

std::string HelpText();

}  // namespace velmora
