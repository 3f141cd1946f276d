#include "velmora/net/store_transfer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <string>
#include <vector>

#include "common/trace.h"
#include "common/ty_chunk.h"
#include "velmora/net/bounded_receive.h"
#include "velmora/net/stream_to_file.h"
#include "velmora/net/transfer_progress.h"

namespace velmora {

namespace {

constexpr uint64_t kMebibyte = 1048576;

// Counts the whole chunks in the file and how many of them are ty chunks,
// from their record tables read back (the bytes never pass through here).
struct TyChunkCount {
    explicit TyChunkCount(int file) : fd(file), table(kMaxTable) {}
    // The file now holds `bytes`.
    void Upto(uint64_t bytes) {
        for (; (chunks + 1) * kChunkSize <= bytes; ++chunks)
            if (IsTy(static_cast<off_t>(chunks * kChunkSize))) ++tyChunks;
    }
    bool IsTy(off_t at) {
        // The table is short as a rule: its first page first, the rest when it is longer.
        ssize_t n = ::pread(fd, table.data(), 4096, at);
        if (n < static_cast<ssize_t>(kChunkHeaderSize)) return false;
        size_t want = std::min(kMaxTable, kChunkHeaderSize + kRecordHeaderSize * ChunkNumRecs(table.data(), n));
        if (want > static_cast<size_t>(n)) n = ::pread(fd, table.data(), want, at);
        return n > 0 && checkNumRecs(table.data(), static_cast<size_t>(n)) != 0;
    }
    int fd;
    std::vector<uint8_t> table;
    uint64_t chunks = 0, tyChunks = 0;
    static constexpr size_t kMaxTable = kChunkHeaderSize + kRecordHeaderSize * kMaxNumRecs;
};

// A new file, never one that exists: the -1, -2 names are tried until one is free.
int CreateNew(const std::string& dir, const std::string& name, std::string& path) {
    for (int attempt = 0; attempt < 1000; ++attempt) {
        path = FreeTyName(dir, name);
        // Read and write: the chunk check reads the record tables back.
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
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
    TyChunkCount count(fd);
    uint64_t total = 0, onDisk = 0;
    Received end;
    {
        StreamToFile mover(conn.data(), fd);
        for (;;) {
            end = mover.Next(running, request.server.stallSeconds);
            uint64_t before = total;
            total += end.bytes;  // a stop may bring the last bytes too
            if (end.end != ReceiveEnd::kData || mover.writeError() != 0) break;
            count.Upto(mover.written());
            if (total / kMebibyte > before / kMebibyte) progress.Report(total - total % kMebibyte, "", log);
        }
        mover.Finish();
        onDisk = mover.written();
        count.Upto(onDisk);
        if (mover.writeError() != 0) {
            const std::string message = "ERROR: Tried to write " + std::to_string(kChunkSize) + " bytes to disk and wrote " +
                                        std::to_string(onDisk % kChunkSize) + " instead!!!\n";
            log.Text(message);
            if (log.report() != nullptr) log.report()->Warn(message);
            log.Print("ERROR: %s: %s\n", result.path.c_str(), std::strerror(mover.writeError()));
            result.status = TransferStatus::kWriteFailed;
        }
    }
    if (result.status != TransferStatus::kWriteFailed) {
        if (end.end == ReceiveEnd::kClosed)
            log.Print("Got a null read... Leaving!\n");
        else
            log.Text(ReceiveEndText(end, request.server.stallSeconds));
        result.status = StatusOfReceiveEnd(static_cast<int>(end.end));
        // Only whole chunks stay: the piece of a last one is cut off.
        if (onDisk % kChunkSize != 0 && ::ftruncate(fd, static_cast<off_t>(onDisk - onDisk % kChunkSize)) != 0) {
            log.Print("ERROR: %s: %s\n", result.path.c_str(), std::strerror(errno));
            result.status = TransferStatus::kWriteFailed;
        }
    }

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
        if (count.chunks > 0 && count.tyChunks * 2 < count.chunks) {
            log.Print("Only %" PRIu64 " of the %" PRIu64 " chunks received are ty chunks: this is not a ty stream.\n",
                      count.tyChunks, count.chunks);
            result.status = TransferStatus::kNotTy;
        } else if (StreamLooksShort(total, show.TotalSize, log)) {
            result.status = TransferStatus::kIncomplete;
        }
    }
    result.bytesReceived = total;
    return result;
}

}  // namespace velmora
