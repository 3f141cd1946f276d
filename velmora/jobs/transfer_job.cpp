/*
 * Picks the store or live loop by the job's mode and, after a stored transfer that received data,
 * can run a key-file job on the new file.
 */
#include "velmora/jobs/transfer_job.h"

#include "velmora/core/job_context.h"
#include "velmora/jobs/job_runner.h"
#include "velmora/jobs/live_transfer.h"
#include "velmora/net/store_transfer.h"

namespace velmora {

TransferResult RunTransfer(const TransferJob& job, ShowRecord& show, JobReport* report,
                           const std::atomic<bool>& running) {
    Trace log(report, job.settings.verbose);
    if (job.mode != NetworkMode::kTyStream) return LiveTransfer(job, show, report, running);
    TransferResult result = StoreTransfer(job.request, show, log, running);
    // A transfer that broke off in some other way still gets its key file, as long as bytes
    // arrived.
    bool stored = result.status != TransferStatus::kNoConnection && result.status != TransferStatus::kNoOutput;
    if (stored && job.autoKeyFiles && result.bytesReceived > 0) {
        // A key-file job over the new file; its own context, the same log.
        Settings keySettings = job.settings;
        // Empty means beside the input, so the key file lands next to the .ty file.
        keySettings.outputDir.clear();
        JobContext ctx(keySettings, report);
        JobRecord keyJob = MakeJobRecord(JobKind::kKey, keySettings, {result.path});
        // A failed key file leaves the transfer's result unchanged and is logged only when the
        // transfer itself succeeded.
        if (!RunItem(keyJob, result.path, ctx) && TransferSucceeded(result.status))
            log.Print("The key file of %s could not be made.\n", result.path.c_str());
    }
    return result;
}

}  // namespace velmora
