// What one job's parser, intake and writer share: its settings, its trace,
// the run flag and the cut and chapter tables. What would otherwise be
// process-wide lives here, so jobs can run side by side. The stream facts
// travel to the writer as a value (stream_info.h), packets through a
// PacketSink; neither side reaches the other through this context.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "common/cut_file.h"
#include "common/trace.h"
#include "velmora/core/settings.h"

namespace velmora {

struct JobContext {
    explicit JobContext(const Settings& s, JobReport* report = nullptr)
        : settings(s), trace(report, s.verbose) {}
    JobContext(const JobContext&) = delete;
    JobContext& operator=(const JobContext&) = delete;

    Settings settings;
    Trace trace;

    // Cleared by a Stop request; tested once per chunk.
    std::atomic<bool> running{true};

    CutTables cuts;  // cutTable and chapterTable of the current input

    std::string currentFile;
};

}  // namespace velmora
