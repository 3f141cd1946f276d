// The jobs the worker runs for the main window's file commands.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "velmora/jobs/job_record.h"
#include "velmora/jobs/worker.h"

namespace velmora {

// A file job: every file of the record in order, each with its own copy of
// the record's settings (taken when the job was queued); Abort ends the
// running file at its next chunk, its outputs closed, and starts no more.
Worker::Job FileJob(JobRecord record);

// "Edit KeyFile(s)": the cut editor on each key file in turn, waited for;
// Abort ends the running editor and starts no more. `editor` is the
// program's path (empty: not found, which each item logs).
Worker::Job EditKeyFilesJob(std::vector<std::string> keyFiles, std::filesystem::path editor);

}  // namespace velmora
