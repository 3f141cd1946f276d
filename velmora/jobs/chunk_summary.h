// velmora-cli's "summary" job: one line per chunk of a recording, so a user
// can see what a file holds before converting it.
#pragma once

#include <string>

namespace velmora {

struct JobContext;

// Lists every chunk of `name` (container or plain ty file) into the job
// log. False when the input cannot be read.
bool PrintChunkSummary(const std::string& name, JobContext& ctx);

}  // namespace velmora
