// What one transfer of a recording needs and what it ends with; shared by
// the store loop (the stream into a .ty file) and the live loop (the
// stream parsed as it arrives).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "velmora/net/dravend_client.h"
#include "velmora/net/output_name.h"
#include "velmora/net/show_list.h"

namespace velmora {

struct TransferRequest {
    TivoServer server;
    std::string fsids;      // the show's TyStream, or the parts the user chose
    std::string outputDir;  // empty or ending in "/"
    NamingOptions naming;
    StreamOptions stream;
};

enum class TransferStatus {
    kDone,           // the server sent the stream and closed
    kIncomplete,     // the stream ended before the listed size, or in the middle of a chunk
    kNotTy,          // what arrived holds chunks that are not ty chunks
    kStopped,        // the run flag dropped
    kLimitReached,   // live loop: the length limit
    kNoConnection,   // connect, request or call-back failed
    kNoOutput,       // the output could not be created
    kWriteFailed,    // the disk took less than was written
    kReceiveFailed,  // the connection failed or reset
    kStalled,        // the server sent nothing for the stall time
    kNoAnalysis,     // live loop: fewer than ten good chunks arrived
};

const char* TransferStatusText(TransferStatus status);
// Statuses after which the output is what the user asked for.
inline bool TransferSucceeded(TransferStatus s) {
    return s == TransferStatus::kDone || s == TransferStatus::kLimitReached;
}

struct TransferResult {
    TransferStatus status = TransferStatus::kNoConnection;
    std::string path;  // the .ty file (store loop) or the outputs' base path (live loop)
    uint64_t bytesReceived = 0;
};

// The status of a receive that ended the loop.
TransferStatus StatusOfReceiveEnd(int end /* ReceiveEnd */);

// Whether a stream that closed after `total` bytes is short of the show's
// listed size (by more than a mebibyte) or ends in the middle of a chunk;
// logs why.
bool StreamLooksShort(uint64_t total, const std::string& totalSizeText, Trace& log);

// The three lines every transfer logs first.
void LogTransferStart(const std::string& path, const TransferRequest& request, Trace& log);

}  // namespace velmora
