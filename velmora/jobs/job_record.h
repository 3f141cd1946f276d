// What a job is: which operation runs over which files, with the flags the
// file driver reads. The window and velmora-cli both fill one of these.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velmora/core/settings.h"
#include "velmora/output/container_file.h"

namespace velmora {

// The file jobs. Split runs now; the others join as their writers land.
enum class JobKind : int {
    kSplit,    // "Split &File(s)": video and audio elementary streams
    kSummary,  // velmora-cli only: chunk-by-chunk listing, writes nothing
    kMux,      // "  &Mulitplex File(s)"
    kVob,      // "  V&OB-Mux File(s)"
    kMuxNew,   // "Multiplex (New Format) &2"
    kVobNew,   // "VOB-Mux (New Format) &1"
    kSplitMux, // "    &Split Multiplex File(s)"
    kKey,      // "  Make &Key File(s)"
    kMkv,      // "Matroska File(s) &3": Matroska with chapters
    kMp4,      // "MP4 File(s) &5": MP4 with chapters
    kAdBreaks, // commercial breaks found by comskip, proposed as a cut file
};

struct JobInfo {
    JobKind kind;
    const char* cliName;   // velmora-cli command word
    const char* menuText;  // the window's menu entry; null for console-only jobs
    const char* itemLog;   // logged before each file ("%s" = file name); null for none
    const char* help;      // one line for --help
    bool available;        // false until the job's writer exists
};

// The table of jobs, in --help order.
const std::vector<JobInfo>& AllJobs();
// Null when no job has that command word.
const JobInfo* FindJob(const std::string& cliName);
const JobInfo& JobInfoOf(JobKind kind);

// Detector settings of an adbreaks job; a negative value keeps the value of
// the detector settings shipped beside the program.
struct AdBreakOptions {
    int methods = -1;       // comskip's detection methods (1 black frames, 64 silence, ...)
    int blackLevel = -1;    // average brightness at or below which a frame is black
    int silenceLevel = -1;  // volume at or below which a frame is silent
    bool exactEdges = false;  // cut edges at the break's own pictures, not on key frames
};

// Flags of one job as the file driver reads them.
struct JobRecord {
    JobKind operation = JobKind::kSplit;
    std::vector<std::string> fileList;
    Settings settings;
    bool multiplex = false;   // 1 = a multiplexed stream, 0 = split output
    bool vob = false;         // VOB packing
    bool keyFile = false;     // the driver writes a key file
    bool newFormat = false;   // GOP-scheduled multiplexing
    bool splitMultiplex = false;
    uint32_t packSize = kStandardPackSize;  // the settings' pack size
    std::optional<ContainerKind> container;  // Matroska or MP4 instead of a program stream
    AdBreakOptions adBreaks;
};

// A JobRecord for `kind` with the per-item flags the worker sets for it.
JobRecord MakeJobRecord(JobKind kind, const Settings& settings, std::vector<std::string> files);

// Why `job` must not start (one sentence, no line end), or null. A 44.1 kHz
// transcoding mode with VOB output would make a stream no DVD player takes.
const char* JobRefusal(const JobRecord& job);

}  // namespace velmora
