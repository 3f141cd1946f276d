/*
 * Turns the outcome of a transfer into a status, a message and log lines. StatusOfReceiveEnd
 * covers how the receiving ended; StreamLooksShort separately holds the byte count against the
 * chunk size and the listed size, since a connection that closes normally says nothing about
 * completeness.
 */
#include "velmora/net/transfer.h"

#include <cinttypes>

#include "common/trace.h"
#include "common/ty_chunk.h"
#include "velmora/net/show_order.h"

namespace velmora {

const char* TransferStatusText(TransferStatus status) {
    switch (status) {
        case TransferStatus::kDone: return "received";
        case TransferStatus::kIncomplete: return "incomplete: the stream ended early";
        case TransferStatus::kNotTy: return "not a ty stream";
        case TransferStatus::kStopped: return "stopped";
        case TransferStatus::kLimitReached: return "received up to the length limit";
        case TransferStatus::kNoConnection: return "no connection to the server";
        case TransferStatus::kNoOutput: return "the output could not be created";
        case TransferStatus::kWriteFailed: return "writing to disk failed";
        case TransferStatus::kReceiveFailed: return "the connection failed";
        case TransferStatus::kStalled: return "the server stopped sending";
        case TransferStatus::kNoAnalysis: return "too little of the stream arrived to analyse it";
    }
    // Reached only by a value outside the enum. The switch has no default, so a compiler can warn
    // when a new status lacks its text.
    return "?";
}

TransferStatus StatusOfReceiveEnd(int end) {
    switch (static_cast<ReceiveEnd>(end)) {
        case ReceiveEnd::kStopped: return TransferStatus::kStopped;
        case ReceiveEnd::kStalled: return TransferStatus::kStalled;
        case ReceiveEnd::kFailed: return TransferStatus::kReceiveFailed;
        // Every other end counts as done here, so a short stream has to be found by
        // StreamLooksShort.
        default: return TransferStatus::kDone;
    }
}

bool StreamLooksShort(uint64_t total, const std::string& totalSizeText, Trace& log) {
    bool shortStream = false;
    if (total % kChunkSize != 0) {
        log.Print("The stream ended in the middle of a chunk: the last %" PRIu64 " bytes are left out.\n",
                  total % kChunkSize);
        shortStream = true;
    }
    long long listed = LeadingNumber(totalSizeText);
    // One mebibyte of slack: with 700 listed, 699 MiB passes and 698 MiB is short. A listed size
    // of zero or less skips the test.
    if (listed > 0 && total + 1048576 < static_cast<uint64_t>(listed) * 1048576) {
        log.Print("The stream ended after %" PRIu64 " MB of the %lld MB the show list gives.\n", total / 1048576,
                  listed);
        shortStream = true;
    }
    return shortStream;
}

void LogTransferStart(const std::string& path, const TransferRequest& request, Trace& log) {
    log.Print("\nName = '%s'\n", path.c_str());
    log.Print("\tfsIDs = '%s'\n", request.fsids.c_str());
    log.Print("\tTivo Address = '%s'\n", request.server.host.c_str());
}

}  // namespace velmora
