// Runs one job over its list of files, a given number at a time. Every
// file gets its own JobContext (settings copy, trace, run flag, parser and
// writer), so files processed side by side share nothing.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

#include "velmora/jobs/job_record.h"

namespace velmora {

class JobReport;
struct JobContext;

// One file of a job: logs the job's item line and runs the job on it.
// True when the file was processed.
bool RunItem(const JobRecord& job, const std::string& file, JobContext& ctx);

class JobRunner {
public:
    // Report for file `index`; owned by the caller and alive until itemDone.
    using ReportFor = std::function<JobReport*(size_t index)>;
    using ItemDone = std::function<void(size_t index, bool ok)>;

    explicit JobRunner(const JobRecord& job) : job_(job) {}

    // Runs every file, `parallel` (at least 1) at a time, and returns the
    // number of files that failed. Calls may come from several threads.
    size_t Run(int parallel, const ReportFor& reportFor, const ItemDone& itemDone);

    // Stop request: running files end at their next chunk (and still close
    // their outputs); files not started yet are not started. Callable from
    // any thread, also before Run.
    void Stop();
    bool stopped() const { return abortRequested_.load(); }

private:
    void Worker(const ReportFor& reportFor, const ItemDone& itemDone);

    const JobRecord& job_;
    std::atomic<size_t> next_{0};
    std::atomic<size_t> failed_{0};
    std::atomic<bool> abortRequested_{false};
    std::mutex activeMutex_;
    std::vector<JobContext*> active_;
};

}  // namespace velmora
