// The store loop: a recording's stream written unchanged to a new .ty file,
// whole chunks only.
#pragma once

#include <atomic>

#include "velmora/net/transfer.h"

namespace velmora {

class Trace;

// Fetches `show` as request.fsids into request.outputDir (named from the
// show and the naming options; never replacing a file). Sets
// show.bytesReceived. What arrived stays on disk whatever the status.
TransferResult StoreTransfer(const TransferRequest& request, ShowRecord& show, Trace& log,
                             const std::atomic<bool>& running);

}  // namespace velmora
