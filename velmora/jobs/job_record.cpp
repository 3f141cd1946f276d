/*
 * Keeps one table that ties a job kind to its command word, menu text and log line, and turns a
 * kind into the flags the file driver reads. FindJob and JobInfoOf search that table by word or by
 * kind. MakeJobRecord fills a record for the chosen kind, and JobRefusal judges a filled record
 * before its job starts.
 */
#include "velmora/jobs/job_record.h"

#include <utility>

#include "velmora/output/transcode_modes.h"

namespace velmora {

// Built on the first call and never changed, so the pointers and references that FindJob and
// JobInfoOf return stay valid while the program runs.
const std::vector<JobInfo>& AllJobs() {
    static const std::vector<JobInfo> jobs = {
        {JobKind::kSplit, "split", "Split &File(s)", "\nSplitting (with cuts): %s\n",
         "video and audio elementary streams (.m2v and .m2a/.mpa)", true},
        {JobKind::kSummary, "summary", nullptr, nullptr,
         "one line per chunk: offset, records, good/bad, kinds, first seqStamps", true},
        {JobKind::kMux, "mux", "  &Mulitplex File(s)", "\nMux'ing (with cuts): %s\n",
         "MPEG-2 program stream (.mpg)", true},
        {JobKind::kVob, "vob", "  V&OB-Mux File(s)", "\nMux'ing (with cuts): %s\n",
         "DVD-style VOB stream with its chapter file (.vob, .vob.chp)", true},
        {JobKind::kMuxNew, "mux-new", "Multiplex (New Format) &2", "\nMux'ing (with cuts): %s\n",
         "program stream, GOP scheduling (New Format)", true},
        {JobKind::kVobNew, "vob-new", "VOB-Mux (New Format) &1", "\nMux'ing (with cuts): %s\n",
         "VOB stream, GOP scheduling (New Format)", true},
        {JobKind::kSplitMux, "split-mux", "    &Split Multiplex File(s)", "\nMux'ing (with cuts): %s\n",
         "one program stream per stretch kept between cuts", true},
        {JobKind::kKey, "key", "  Make &Key File(s)", "Generating KeyFrame File: %s\n",
         "key file (.key) of the I-pictures, for the cut editor", true},
        {JobKind::kAdBreaks, "adbreaks", "  Find &Commercials", "\nFinding commercial breaks: %s\n",
         "commercial breaks found by comskip, proposed as a cut file (NAME.cut,\n"
         "              or NAME-proposed.cut when NAME.cut exists) to check in quillcut", true},
        {JobKind::kMkv, "mkv", "Matroska File(s) &3", "\nMatroska (with cuts): %s\n",
         "Matroska (.mkv): the repaired video and audio as they are, cuts applied, chapters", true},
        {JobKind::kMp4, "mp4", "MP4 File(s) &5", "\nMP4 (with cuts): %s\n",
         "MP4 (.mp4): the repaired video and audio as they are, cuts applied, chapters", true},
    };
    return jobs;
}

// The match is exact and case-sensitive: "mux" finds its row, while "Mux" gives null.
const JobInfo* FindJob(const std::string& cliName) {
    for (const JobInfo& j : AllJobs())
        if (cliName == j.cliName) return &j;
    return nullptr;
}

const JobInfo& JobInfoOf(JobKind kind) {
    for (const JobInfo& j : AllJobs())
        if (j.kind == kind) return j;
    // A kind without a row falls back to the first one, split, so the returned reference is always
    // valid. Moving another row to the front would change this fallback.
    return AllJobs().front();
}

JobRecord MakeJobRecord(JobKind kind, const Settings& settings, std::vector<std::string> files) {
    JobRecord job;
    job.operation = kind;
    job.settings = settings;
    job.fileList = std::move(files);
    // Copied at this moment: a later change to job.settings does not reach packSize.
    job.packSize = settings.packSize();
    // The flags add up. kVobNew, for example, sets multiplex, newFormat and vob, while kSplit and
    // kSummary keep the defaults. For kMkv and kMp4 multiplex is set as well, and container tells
    // them from a program stream. adBreaks is left at its defaults for the caller to fill.
    switch (kind) {
        case JobKind::kSplit:
        case JobKind::kSummary:
            break;
        case JobKind::kMux: job.multiplex = true; break;
        case JobKind::kVob: job.multiplex = true; job.vob = true; break;
        case JobKind::kMuxNew: job.multiplex = true; job.newFormat = true; break;
        case JobKind::kVobNew: job.multiplex = true; job.newFormat = true; job.vob = true; break;
        case JobKind::kSplitMux: job.multiplex = true; job.splitMultiplex = true; break;
        case JobKind::kKey: job.multiplex = true; job.keyFile = true; break;
        case JobKind::kMkv: job.multiplex = true; job.container = ContainerKind::kMatroska; break;
        case JobKind::kMp4: job.multiplex = true; job.container = ContainerKind::kMp4; break;
        case JobKind::kAdBreaks: break;  // runs a mux and a key pass of its own
    }
    return job;
}

// The result is a string literal, so the caller frees nothing. Mode 2 is refused for kVob and
// kVobNew but passes for kMux, because the test needs the vob flag.
const char* JobRefusal(const JobRecord& job) {
    if (job.vob && TranscodeModeIs44100(job.settings.transcodeMode)) {
        return "transcoding modes 1 to 3 make 44.1 kHz audio, which no DVD player takes in a VOB: choose mode 0 or "
               "a 48 kHz mode (4 to 8)";
    }
    return nullptr;
}

}  // namespace velmora
