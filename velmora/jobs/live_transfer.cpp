/*
 * Receives a recording over the network and converts it as it arrives. The connection is wrapped
 * as a chunk source, so the start-up analysis and the main loop draw from the same stream in
 * order. Each chunk goes through the pump to the writer chosen from the job. At the end the
 * receive result, the analysis, the writer's state and the stream length are combined into one
 * status.
 */
#include "velmora/jobs/live_transfer.h"

#include <cinttypes>
#include <memory>

#include "common/ty_chunk.h"
#include "velmora/core/job_context.h"
#include "velmora/net/chunk_receiver.h"
#include "velmora/net/transfer_progress.h"
#include "velmora/output/container_writer.h"
#include "velmora/output/mux_factory.h"
#include "velmora/output/split_writer.h"
#include "velmora/jobs/chunk_pump.h"
#include "velmora/ty/chunk_source.h"
#include "velmora/ty/ty_parser.h"

namespace velmora {

namespace {

// The analysis takes its first chunks from the connection; a chunk's offset
// is where it starts in the stream, as for a stored file.
class ReceiverChunkSource : public ChunkSource {
public:
    explicit ReceiverChunkSource(ChunkReceiver& rx) : rx_(rx) {}
    bool network() const override { return true; }

protected:
    // The chunk's data points at what the receiver returned and is not copied here, so it is good
    // only as long as the receiver keeps it.
    SourceChunk Read() override {
        SourceChunk c;
        uint64_t offset = 0;
        const uint8_t* chunk = rx_.Next(offset);
        c.offset = c.after = static_cast<int64_t>(offset);
        // The end of the stream: no data and no length are filled in, and the main loop stops on
        // length 0.
        if (chunk == nullptr) return c;
        c.data = chunk;
        c.length = kChunkSize;
        c.after = c.offset + static_cast<int64_t>(kChunkSize);
        return c;
    }

private:
    ChunkReceiver& rx_;
};

// A path without a slash comes back whole: "/rec/Show" and "Show" both give "Show".
std::string LastComponent(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

TransferResult LiveTransfer(const TransferJob& job, ShowRecord& show, JobReport* report,
                            const std::atomic<bool>& running) {
    Settings settings = job.settings;
    settings.outputDir = job.request.outputDir;
    JobContext ctx(settings, report);
    Trace& t = ctx.trace;
    TransferResult result;
    // Joined without a separator, so outputDir has to bring its own final slash: "/rec/" and
    // "Show" give "/rec/Show".
    result.path = job.request.outputDir + ShowOutputName(show, job.request.naming);
    LogTransferStart(result.path, job.request, t);

    StreamConnection conn;
    if (!OpenStream(job.request.server, job.request.fsids, job.request.stream, conn, t, &running)) {
        result.status = TransferStatus::kNoConnection;
        return result;
    }

    // 1-2. The writer; one that cannot open ends this transfer only.
    std::unique_ptr<OutputWriter> writer;
    if (job.container) {
        auto container = std::make_unique<ContainerWriter>(ctx, *job.container);
        // The show's own title, as the list gives it.
        container->title = show.EpisodeTitle.empty() ? show.Title : show.Title + " - " + show.EpisodeTitle;
        writer = std::move(container);
    } else if (job.mode == NetworkMode::kMultiplex)
        writer = MakeMuxWriter(ctx, MuxRequest{false, false, false, settings.packSize(), false});
    else
        writer = std::make_unique<SplitWriter>(ctx);
    writer->writeLogFile = settings.makeTextFiles;
    if (writer->Open(result.path) != 0) {
        t.Print("Cannout open the output file(s): %s\n", result.path.c_str());
        result.status = TransferStatus::kNoOutput;
        return result;
    }

    // 3. The analysis on the first chunks as they arrive, then the writer starts.
    TyParser parser(ctx, writer.get());
    // Parser and pump refer to the writer and context declared above them; this order lets them go
    // first when the function returns.
    ChunkPump pump(parser, *writer, ctx);
    ChunkReceiver rx(conn.data(), running, job.request.server.stallSeconds);
    ReceiverChunkSource source(rx);
    ChunkPump::Started started = pump.Start(source);
    const bool analysed = started.analysed;
    if (!started.begun) t.Print("ERROR: The output could not be started: %s\n", result.path.c_str());

    // 4-5. Every further chunk as it completes.
    TransferProgress progress(show.TotalSize);
    const std::string label = LastComponent(result.path);
    // The callback holds references to progress, label and t, which must live as long as rx may
    // call it.
    rx.onMebibyte([&](uint64_t total) { progress.Report(total, label, t); });
    // Counting starts with the ten analysis chunks. A limit of 12 therefore allows two more
    // counted chunks, a limit of 5 is already reached and the loop never runs, and 0 means no
    // limit.
    int counter = TyParser::kAnalysisChunks;
    bool limitReached = settings.chunkLimit != 0 && static_cast<uint32_t>(counter) >= settings.chunkLimit;
    while (!limitReached) {
        const SourceChunk& chunk = source.Next();
        if (chunk.length == 0) break;
        bool bad = false;
        const WriterState state = pump.Step(chunk, static_cast<uint32_t>(counter), &bad);
        if (state != WriterState::kGoing) break;
        // A chunk that failed the record check does not count towards the limit or the progress
        // marks.
        if (bad) continue;
        ++counter;
        // A dot for every tenth chunk, the number itself at every hundredth, and a line end after
        // every 500th.
        if (counter % 100 == 0)
            t.Print("%5d", counter);
        else if (counter % 10 == 0)
            t.Print(".");
        if (counter % 500 == 0) t.Print("\n");
        limitReached = settings.chunkLimit != 0 && static_cast<uint32_t>(counter) >= settings.chunkLimit;
    }

    // 6. The end.
    const Received end = rx.end();
    rx.Stop();
    // The limit comes first: we left the stream ourselves, so the receive end says nothing about
    // success. A missing analysis matters only for a stream that closed normally; otherwise the
    // receive error is the more useful status.
    if (limitReached)
        result.status = TransferStatus::kLimitReached;
    else if (end.end == ReceiveEnd::kClosed)
        result.status = analysed ? TransferStatus::kDone : TransferStatus::kNoAnalysis;
    else
        result.status = StatusOfReceiveEnd(static_cast<int>(end.end));
    if (!limitReached) t.Text(ReceiveEndText(end, job.request.server.stallSeconds));
    show.bytesReceived = result.bytesReceived = rx.total();
    int64_t ms = progress.ElapsedMs();
    t.Print("\n\tDiffTime = %lf (%d) == %lf Minutes\n", static_cast<double>(ms) / 1000.0, static_cast<int>(ms),
            static_cast<double>(ms) / 60000.0);
    t.Print("\ttotal = %" PRIu64 "\n", rx.total());
    // Must run before the writer is asked for failure, because the held pictures are written here
    // and that can fail too.
    pump.Finish();
    // Only a success is replaced, so an earlier cause is not hidden by a write error. The length
    // test below then applies to kDone alone; a transfer cut at the limit is short on purpose.
    if (writer->failed() && TransferSucceeded(result.status)) result.status = TransferStatus::kWriteFailed;
    if (result.status == TransferStatus::kDone && StreamLooksShort(rx.total(), show.TotalSize, t))
        result.status = TransferStatus::kIncomplete;
    // 7.
    conn.Close();
    return result;
}

}  // namespace velmora
