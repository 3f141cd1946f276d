// The live loop: a recording parsed while it arrives from the TiVo and
// written as elementary streams (VSplit) or a program stream (Multiplex),
// the same files a split or mux of the stored recording gives.
#pragma once

#include <atomic>

#include "velmora/jobs/transfer_job.h"

namespace velmora {

// Fetches `show` as job.request.fsids; the outputs are named from the show
// (request.outputDir + name + the writer's extensions). Stops at the length
// limit job.settings.chunkLimit (counting the ten analysis chunks). What
// the writer flushed stays on disk whatever the status.
TransferResult LiveTransfer(const TransferJob& job, ShowRecord& show, JobReport* report,
                            const std::atomic<bool>& running);

}  // namespace velmora
