/*
 * Hands the files of a job to one or more workers and counts the failures. Workers draw indexes
 * from a shared counter, so a file is taken once whatever the number of threads. Contexts of
 * running files are listed in active_ under a mutex, through which Stop reaches them.
 */
#include "velmora/jobs/job_runner.h"

#include <algorithm>
#include <thread>

#include "velmora/jobs/ad_breaks.h"
#include "velmora/jobs/chunk_summary.h"
#include "velmora/core/job_context.h"
#include "velmora/jobs/process_file.h"

namespace velmora {

bool RunItem(const JobRecord& job, const std::string& file, JobContext& ctx) {
    const JobInfo& info = JobInfoOf(job.operation);
    if (info.itemLog != nullptr) {
        // The item line holds the file name where the table has "%s".
        std::string line = info.itemLog;
        size_t at = line.find("%s");
        if (at != std::string::npos) line.replace(at, 2, file);
        ctx.trace.Text(line);
    }
    if (const char* why = JobRefusal(job)) {
        ctx.trace.Print("\nERROR: The job cannot start: %s.\n", why);
        return false;
    }
    switch (job.operation) {
        case JobKind::kSummary:
            return PrintChunkSummary(file, ctx);
        case JobKind::kAdBreaks:
            return FindAdBreaks(file, job, ctx);
        default:
            return ProcessFile(file, job, ctx) == ProcessStatus::kDone;
    }
}

size_t JobRunner::Run(int parallel, const ReportFor& reportFor, const ItemDone& itemDone) {
    size_t count = job_.fileList.size();
    // Never more threads than files: parallel 4 with 2 files starts 2. With one thread, or an
    // empty list, the work stays on the calling thread.
    size_t threads = std::min(static_cast<size_t>(std::max(parallel, 1)), count);
    if (threads <= 1) {
        Worker(reportFor, itemDone);
    } else {
        std::vector<std::thread> pool;
        pool.reserve(threads);
        for (size_t i = 0; i < threads; ++i) pool.emplace_back([&] { Worker(reportFor, itemDone); });
        for (std::thread& t : pool) t.join();
    }
    return failed_.load();
}

void JobRunner::Worker(const ReportFor& reportFor, const ItemDone& itemDone) {
    for (;;) {
        size_t index = next_.fetch_add(1);
        if (index >= job_.fileList.size()) return;
        bool ok = false;
        JobReport* report = reportFor ? reportFor(index) : nullptr;
        if (!abortRequested_.load()) {
            JobContext ctx(job_.settings, report);
            {
                std::lock_guard<std::mutex> lock(activeMutex_);
                active_.push_back(&ctx);
                // Stop sets its flag before it takes the mutex. So either Stop finds this context
                // in the list, or the flag is seen here; a stop between the first test and the
                // listing is not lost.
                if (abortRequested_.load()) ctx.running = false;
            }
            ok = RunItem(job_, job_.fileList[index], ctx);
            // The context must leave the list before it is destroyed at the end of this block, or
            // Stop would write through a dangling pointer.
            std::lock_guard<std::mutex> lock(activeMutex_);
            active_.erase(std::find(active_.begin(), active_.end(), &ctx));
        }
        // A file skipped because of a stop counts as failed and is still reported to itemDone.
        if (!ok) failed_.fetch_add(1);
        if (itemDone) itemDone(index, ok);
    }
}

void JobRunner::Stop() {
    abortRequested_ = true;
    std::lock_guard<std::mutex> lock(activeMutex_);
    for (JobContext* ctx : active_) ctx->running = false;
}

}  // namespace velmora
