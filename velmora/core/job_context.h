// Everything one job shares between its parser, its intake and its writer.
// What would otherwise be process-wide (current parser and writer, frame
// duration, run flag, cut and chapter tables, settings) lives here, so jobs
// can run side by side.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "common/cut_file.h"
#include "common/trace.h"
#include "velmora/core/settings.h"

namespace velmora {

class OutputWriter;

// What the output side reads of the current parser: its recorder family and
// the chunks it skipped. A plain base of every parser, so writers read it
// without knowing the parser classes.
struct ParserFacts {
    int32_t tivoType = -1;            // 0 Standalone, 1 DTivo, 2 Series2, 3 VOB/MPEG, -1 unknown
    std::vector<uint64_t> badChunks;  // offsets of skipped chunks, in file order
};

struct JobContext {
    explicit JobContext(const Settings& s, JobReport* report = nullptr)
        : settings(s), trace(report, s.verbose) {}
    JobContext(const JobContext&) = delete;
    JobContext& operator=(const JobContext&) = delete;

    Settings settings;
    Trace trace;

    // Set by the stream analysis: 3003 ticks at 29.97 Hz, 3600 at 25 Hz.
    uint32_t frameDuration = 3003;
    bool is25Hz = false;

    // Cleared by a Stop request; tested once per chunk.
    std::atomic<bool> running{true};

    CutTables cuts;  // cutTable and chapterTable of the current input

    ParserFacts* parser = nullptr;   // the current parser, while a file is processed
    OutputWriter* writer = nullptr;  // the active writer
    std::string currentFile;
};

}  // namespace velmora
