// The file processing driver: one recording on disk from end to end -
// open, detect the input kind, load its cut list, create the writer the job
// asks for, analyse, pump every chunk through the parser, close down with a
// summary in the job log.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "velmora/core/stream_info.h"
#include "velmora/jobs/job_record.h"

namespace velmora {

struct JobContext;

enum class ProcessStatus {
    kDone,            // every chunk went through (bad chunks are skipped, not failures)
    kNoInput,         // cannot open the input (missing, unreadable, a directory)
    kTooShort,        // fewer than 4 bytes
    kUnsupported,     // VOB/MPEG input or a job without its writer yet
    kBadCutFile,      // the cut file has a line it cannot read; nothing was written
    kNoOutput,        // the output files could not be created
    kAnalysisFailed,  // the start-up analysis failed; the files were still processed and closed
    kStopped,         // a Stop request ended the loop; the outputs were closed
    kReadError,       // the input failed in the middle; the outputs were closed
    kNothingLeft,     // the cuts leave nothing of this recording; no output file is left
};

const char* ProcessStatusText(ProcessStatus status);

// What the parser found, kept after it is gone (for callers that want more
// than the log).
struct ProcessDetails {
    std::vector<uint64_t> badChunks;  // offsets of skipped chunks, in file order
    RecorderFamily tivoType = RecorderFamily::kUnknown;
    AudioCoding audioType = AudioCoding::kLayerII;
    uint32_t frameDuration = 3003;
    bool is25Hz = false;
    uint32_t firstVidPTS = 0xFFFFFFFF;
    uint32_t firstAudPTS = 0xFFFFFFFF;
    uint32_t chunks = 0;  // the chunk counter at the end (starts at the ten analysis chunks)
    uint64_t bytes = 0;   // the byte counter at the end
};

// Processes one input for `job`. The context's parser and writer point to
// this file's objects while it runs and are cleared at the end.
ProcessStatus ProcessFile(const std::string& name, const JobRecord& job, JobContext& ctx,
                          ProcessDetails* details = nullptr);

}  // namespace velmora
