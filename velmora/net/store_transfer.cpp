#include "velmora/net/store_transfer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <memory>

#include "common/trace.h"
#include "common/ty_chunk.h"
#include "velmora/net/bounded_receive.h"
#include "velmora/net/chunk_receiver.h"
#include "velmora/net/transfer_progress.h"

namespace velmora {

namespace {

// Writes `len` bytes; the count the disk took.
size_t WriteOut(int fd, const uint8_t* data, size_t len, int& error) {
    size_t done = 0;
    while (done < len) {
        ssize_t n = ::write(fd, data + done, len - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? errno : ENOSPC;
            break;
        }
        done += static_cast<size_t>(n);
    }
    return done;
}

// A new file, never one that exists: the -1, -2 names are tried until one is free.
int CreateNew(const std::string& dir, const std::string& name, std::string& path) {
    for (int attempt = 0; attempt < 1000; ++attempt) {
        path = FreeTyName(dir, name);
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;  // EEXIST: another program took the name meanwhile
    }
    return -1;
}

}  // namespace

TransferResult StoreTransfer(const TransferRequest& request, ShowRecord& show, Trace& log,
                             const std::atomic<bool>& running) {
    TransferResult result;
    std::string name = ShowOutputName(show, request.naming);
    result.path = FreeTyName(request.outputDir, name);
    LogTransferStart(result.path, request, log);

    StreamConnection conn;
    if (!OpenStream(request.server, request.fsids, request.stream, conn, log, &running)) {
        result.status = TransferStatus::kNoConnection;
        return result;
    }
    // The system's own buffer sizing: fixed 64 KiB buffers held a loopback
    // or gigabit transfer to a fraction of the disk's speed.

    int fd = CreateNew(request.outputDir, name, result.path);
    if (fd < 0) {
        log.Print("Failed to open file %s: %s\n", result.path.c_str(), std::strerror(errno));
        log.Print("Could not open an output file!\n");
        result.status = TransferStatus::kNoOutput;
        return result;
    }

    TransferProgress progress(show.TotalSize);
    auto rx = std::make_unique<ChunkReceiver>(conn.data(), running, request.server.stallSeconds);
    rx->onMebibyte([&](uint64_t total) { progress.Report(total, "", log); });
    uint64_t chunks = 0, tyChunks = 0, offset = 0;
    result.status = TransferStatus::kDone;
    while (const uint8_t* chunk = rx->Next(offset)) {
        int error = 0;
        size_t written = WriteOut(fd, chunk, kChunkSize, error);
        if (written != kChunkSize) {
            const std::string message = "ERROR: Tried to write " + std::to_string(kChunkSize) + " bytes to disk and wrote " +
                                        std::to_string(written) + " instead!!!\n";
            log.Text(message);
            if (log.report() != nullptr) log.report()->Warn(message);
            log.Print("ERROR: %s: %s\n", result.path.c_str(), std::strerror(error));
            result.status = TransferStatus::kWriteFailed;
            break;
        }
        ++chunks;
        if (checkNumRecs(chunk, kChunkSize) != 0) ++tyChunks;
    }
    if (result.status == TransferStatus::kDone) {
        Received end = rx->end();
        if (end.end == ReceiveEnd::kClosed)
            log.Print("Got a null read... Leaving!\n");
        else
            log.Text(ReceiveEndText(end, request.server.stallSeconds));
        result.status = StatusOfReceiveEnd(static_cast<int>(end.end));
    }
    rx->Stop();  // its helper is done with the connection
    uint64_t total = rx->total();

    show.bytesReceived = total;
    int64_t ms = progress.ElapsedMs();
    log.Print("\n\tDiffTime = %lf (%d) == %lf Minutes\n", static_cast<double>(ms) / 1000.0, static_cast<int>(ms),
              static_cast<double>(ms) / 60000.0);
    if (::close(fd) != 0 && result.status == TransferStatus::kDone) {
        log.Print("ERROR: %s: %s\n", result.path.c_str(), std::strerror(errno));
        result.status = TransferStatus::kWriteFailed;
    }
    log.Print("\ttotal = %" PRIu64 "\n", total);
    conn.Close();

    if (result.status == TransferStatus::kDone) {
        if (chunks > 0 && tyChunks * 2 < chunks) {
            log.Print("Only %" PRIu64 " of the %" PRIu64 " chunks received are ty chunks: this is not a ty stream.\n",
                      tyChunks, chunks);
            result.status = TransferStatus::kNotTy;
        } else if (StreamLooksShort(total, show.TotalSize, log)) {
            result.status = TransferStatus::kIncomplete;
        }
    }
    result.bytesReceived = total;
    return result;
}

}  // namespace velmora
