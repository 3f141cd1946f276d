// One transfer of a show from the TiVo as the worker runs it: the store
// loop (then, with auto key files, a key file of the new .ty file) or the
// live loop. Both front ends call this once per show.
#pragma once

#include <atomic>
#include <optional>

#include "velmora/jobs/preferences.h"
#include "velmora/core/settings.h"
#include "velmora/net/transfer.h"
#include "velmora/output/container_file.h"

namespace velmora {

class JobReport;

struct TransferJob {
    TransferRequest request;
    NetworkMode mode = NetworkMode::kTyStream;  // the store loop, or the live loop with its writer
    // The live loop writes Matroska or MP4 instead of a program stream.
    std::optional<ContainerKind> container;
    bool autoKeyFiles = false;  // store loop: a key file of each new .ty file
    Settings settings;          // verbose, text files, pack size, length limit (chunkLimit)
};

// Runs the transfer of `show` and reports through `report`. Sets
// show.bytesReceived.
TransferResult RunTransfer(const TransferJob& job, ShowRecord& show, JobReport* report,
                           const std::atomic<bool>& running);

}  // namespace velmora
