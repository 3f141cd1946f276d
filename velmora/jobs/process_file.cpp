#include "velmora/jobs/process_file.h"

#include <chrono>
#include <cinttypes>
#include <cstring>

#include "common/ty_chunk.h"
#include "velmora/core/job_context.h"
#include "velmora/jobs/chunk_pump.h"
#include "velmora/output/container_writer.h"
#include "velmora/output/key_file_writer.h"
#include "velmora/output/mux_factory.h"
#include "velmora/output/split_writer.h"
#include "velmora/ty/chunk_source.h"
#include "velmora/ty/ty_parser.h"
#include "velmora/ty/vob_parser.h"

namespace velmora {

namespace {

constexpr uint32_t kAnalysisChunks = 10;

std::string BaseName(const std::string& name) {
    size_t slash = name.find_last_of('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

bool IsPackStart(const uint8_t* b) { return b[0] == 0x00 && b[1] == 0x00 && b[2] == 0x01 && b[3] == 0xBA; }

// The writer the job asks for.
std::unique_ptr<OutputWriter> MakeWriter(const JobRecord& job, JobContext& ctx) {
    if (!job.multiplex) return std::make_unique<SplitWriter>(ctx);
    if (job.keyFile) return std::make_unique<KeyFileWriter>(ctx);
    if (job.container) return std::make_unique<ContainerWriter>(ctx, *job.container);
    // Cut multiplexer, GOP or block scheduled program stream multiplexer;
    // VOB mode and pack size from the job.
    return MakeMuxWriter(ctx, MuxRequest{job.splitMultiplex, job.newFormat, job.vob, job.packSize,
                                         ctx.settings.uleadFix});
}

// The parser for the input's kind, handing its packets to the writer.
std::unique_ptr<TyParser> MakeParser(bool vobInput, JobContext& ctx, PacketSink& sink) {
    if (vobInput) return std::make_unique<VobParser>(ctx, &sink);
    return std::make_unique<TyParser>(ctx, &sink);
}

struct PumpLoop {
    uint32_t chunks = kAnalysisChunks;  // the counter starts at the ten analysis chunks
    uint64_t bytes = uint64_t{kAnalysisChunks} * kChunkSize;
    bool stopped = false;               // a Stop request ended it
    long long ms = 0;
};

// Every further chunk through the pump, with the status line, the progress
// and the dot trail; until the input ends, the chunk limit is reached, the
// writer takes nothing more or a Stop request comes.
PumpLoop RunPumpLoop(ChunkPump& pump, ChunkSource& source, WriterState state, const std::string& base,
                     int64_t startOffset, JobContext& ctx) {
    Trace& t = ctx.trace;
    JobReport* report = t.report();
    const uint32_t limit = ctx.settings.chunkLimit;
    const int64_t size = source.size();
    const uint64_t total = size > 0 ? static_cast<uint64_t>(size) : 0;
    const auto start = std::chrono::steady_clock::now();
    auto elapsedMs = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count();
    };
    PumpLoop r;
    while (state == WriterState::kGoing) {
        if (!ctx.running.load(std::memory_order_relaxed)) {
            r.stopped = true;
            break;
        }
        // A limit at or below the analysis chunks leaves nothing more to read.
        if (limit != 0 && r.chunks >= limit) break;
        const SourceChunk& chunk = source.Next();
        if (chunk.length == 0) break;
        state = pump.Step(chunk, r.chunks);
        r.bytes += chunk.length;
        if (r.bytes % 1048576 == 0 && report != nullptr) {
            char status[512];
            std::snprintf(status, sizeof status, "%s: looping total = %" PRIu64 " mbytes (%d seconds)",
                          base.c_str(), r.bytes / 1048576, static_cast<int>(elapsedMs() / 1000));
            report->SetStatus(status);
        }
        if (report != nullptr)
            report->Progress(chunk.after > startOffset ? static_cast<uint64_t>(chunk.after - startOffset) : 0,
                             total);
        ++r.chunks;
        if (r.chunks % 100 == 0)
            t.Print("%5d", static_cast<int>(r.chunks));
        else if (r.chunks % 10 == 0)
            t.Print(".");
        if (r.chunks % 500 == 0) t.Print("\n");
    }
    r.ms = elapsedMs();
    return r;
}

void PrintSummary(Trace& t, const std::string& name, const PumpLoop& loop) {
    const long long ms = loop.ms;
    t.Print("\nDiffTime = %lf (%d) == %lf Minutes\n", ms / 1000.0, static_cast<int>(ms), ms / 60000.0);
    t.Print("total = %" PRIu64 " (%" PRIu64 " MB)\n", loop.bytes, loop.bytes / 1048576);
    t.Print("\nDone with '%s'...\n", name.c_str());
}

}  // namespace

const char* ProcessStatusText(ProcessStatus status) {
    switch (status) {
        case ProcessStatus::kDone: return "done";
        case ProcessStatus::kNoInput: return "cannot open the input";
        case ProcessStatus::kTooShort: return "input too short";
        case ProcessStatus::kUnsupported: return "input or job not supported";
        case ProcessStatus::kBadCutFile: return "bad cut file";
        case ProcessStatus::kNoOutput: return "cannot create the output";
        case ProcessStatus::kAnalysisFailed: return "stream analysis failed";
        case ProcessStatus::kStopped: return "stopped";
        case ProcessStatus::kReadError: return "read error";
        case ProcessStatus::kNothingLeft: return "the cuts leave nothing of this recording";
    }
    return "?";
}

ProcessStatus ProcessFile(const std::string& name, const JobRecord& job, JobContext& ctx,
                          ProcessDetails* details) {
    Trace& t = ctx.trace;
    const Settings& s = ctx.settings;
    ctx.currentFile = name;

    // 1-3, 8. The input, its kind by its first bytes, the initial jump.
    const int64_t startOffset = static_cast<int64_t>(s.startChunk) * static_cast<int64_t>(kChunkSize);
    OpenedInput input = OpenChunkInput(name, startOffset, &t, &ctx.running);
    if (!input.source) {
        t.Print("errno = %d\n", input.error);
        t.Print("Cannot open the input file: %s\n", name.c_str());
        return ProcessStatus::kNoInput;
    }
    if (input.headLength < 4) {
        t.Print("ERROR: Not enough data in the file to detect type...\n");
        return ProcessStatus::kTooShort;
    }
    const bool vobInput = IsPackStart(input.head);

    // 4. The cut list. A line it cannot read ends this file before any output exists.
    if (LoadCutFile(name, s.outputDir, ctx.cuts, t) == CutLoadResult::kBadLine) {
        t.Print("Cut file of %s not used; nothing written for this file.\n", name.c_str());
        return ProcessStatus::kBadCutFile;
    }

    // 5-6. The writer.
    std::unique_ptr<OutputWriter> writer = MakeWriter(job, ctx);
    if (!writer) {
        t.Print("ERROR: This output is not supported yet: %s\n", JobInfoOf(job.operation).cliName);
        return ProcessStatus::kUnsupported;
    }
    writer->writeLogFile = s.makeTextFiles;
    if (writer->Open(name) != 0) {
        t.Print("Cannout open the output file(s): %s\n", name.c_str());
        return ProcessStatus::kNoOutput;
    }

    // 7, 9-10. The parser, the analysis (when it fails the loop still runs,
    // with no per-chunk Pump) and the writer's start.
    std::unique_ptr<TyParser> parser = MakeParser(vobInput, ctx, *writer);
    ChunkPump pump(*parser, *writer, ctx);
    ChunkPump::Started started = pump.Start(*input.source);
    if (!started.begun) {
        t.Print("ERROR: The output could not be started: %s\n", name.c_str());
        writer->Close();
        return ProcessStatus::kNoOutput;
    }

    // 11. Main loop.
    PumpLoop loop = RunPumpLoop(pump, *input.source, writer->state(), BaseName(name), startOffset, ctx);

    // 12. Close the input; the summary.
    const int readErrno = input.source->error();
    input.source.reset();
    input.stream->Close();
    PrintSummary(t, name, loop);
    if (readErrno != 0) t.Print("ERROR: Reading %s failed: %s\n", name.c_str(), std::strerror(readErrno));

    // 13-14. What the parser still holds, the writer's close.
    pump.Finish();
    const bool writeFailed = writer->failed();
    // A failed job leaves no empty or broken file under the name the next
    // good run would take: without a picture kept there is nothing worth
    // keeping. After pictures, what was written stays and is named.
    const bool nothingLeft = writer->nothingLeft();
    const bool failedJob = writeFailed || readErrno != 0 || !started.analysed || nothingLeft;
    if (failedJob && writer->picturesKept() == 0) {
        const bool any = !writer->OutputFiles().empty();
        writer->RemoveOutputFiles();
        if (any && !nothingLeft) t.Print("No picture was written; the output files are removed.\n");
    } else if (failedJob) {
        for (const std::string& f : writer->OutputFiles())
            if (f != writer->logName()) t.Print("ERROR: %s is incomplete.\n", f.c_str());
    }
    if (details != nullptr) {
        details->badChunks = parser->badChunks;
        details->tivoType = parser->tivoType;
        details->audioType = parser->audioType;
        details->frameDuration = parser->frameDuration;
        details->is25Hz = parser->is25Hz;
        details->firstVidPTS = parser->firstVidPTS;
        details->firstAudPTS = parser->firstAudPTS;
        details->chunks = loop.chunks;
        details->bytes = loop.bytes;
    }
    writer.reset();
    parser.reset();

    if (nothingLeft) return ProcessStatus::kNothingLeft;
    if (writeFailed) return ProcessStatus::kNoOutput;
    if (readErrno != 0) return ProcessStatus::kReadError;
    if (loop.stopped) return ProcessStatus::kStopped;
    if (!started.analysed) return ProcessStatus::kAnalysisFailed;
    return ProcessStatus::kDone;
}

}  // namespace velmora
