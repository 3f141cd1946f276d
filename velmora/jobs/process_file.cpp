#include "velmora/jobs/process_file.h"

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "common/tmf_stream.h"
#include "common/ty_chunk.h"
#include "velmora/core/job_context.h"
#include "velmora/output/key_file_writer.h"
#include "velmora/output/mux_factory.h"
#include "velmora/output/split_writer.h"
#include "velmora/output/transcode_modes.h"
#include "velmora/ty/ty_parser.h"
#include "velmora/ty/vob_parser.h"

namespace velmora {

namespace {

constexpr uint32_t kAnalysisChunks = 10;
// Chunks per mapped window of the input (2 MiB): three such windows bound
// what the read-ahead holds mapped.
constexpr size_t kMapWindowChunks = 16;

std::string BaseName(const std::string& name) {
    size_t slash = name.find_last_of('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

// The writer the job asks for.
std::unique_ptr<OutputWriter> MakeWriter(const JobRecord& job, JobContext& ctx) {
    if (!job.multiplex) return std::make_unique<SplitWriter>(ctx);
    if (job.keyFile) return std::make_unique<KeyFileWriter>(ctx);
    // Cut multiplexer, GOP or block scheduled program stream multiplexer;
    // VOB mode and pack size from the job.
    return MakeMuxWriter(ctx, MuxRequest{job.splitMultiplex, job.newFormat, job.vob, job.packetSize,
                                         ctx.settings.uleadFix});
}

// Publishes this file's parser and writer in the context and clears them
// whichever way the driver leaves.
class Published {
public:
    explicit Published(JobContext& ctx) : ctx_(ctx) {}
    ~Published() {
        ctx_.parser = nullptr;
        ctx_.writer = nullptr;
    }

private:
    JobContext& ctx_;
};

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
    JobReport* report = t.report();
    const Settings& s = ctx.settings;
    ctx.currentFile = name;
    Published published(ctx);

    // 1-2. The input. A directory opens on Linux but is no recording.
    std::string base = BaseName(name);
    std::unique_ptr<FileStream> in = MakeInputStream(name);
    std::error_code ec;
    bool isDir = std::filesystem::is_directory(name, ec);
    if (isDir || !in->Open(name, "rb", &t)) {
        t.Print("errno = %d\n", isDir ? EISDIR : in->lastError());
        t.Print("Cannot open the input file: %s\n", name.c_str());
        return ProcessStatus::kNoInput;
    }

    // 3. The kind of input by its first bytes.
    uint8_t first4[4] = {};
    if (in->Read(first4, 4) < 4) {
        t.Print("ERROR: Not enough data in the file to detect type...\n");
        return ProcessStatus::kTooShort;
    }
    in->Seek(0);
    const bool vobInput = first4[0] == 0x00 && first4[1] == 0x00 && first4[2] == 0x01 && first4[3] == 0xBA;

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
    ctx.writer = writer.get();
    if (writer->Open(name) != 0) {
        t.Print("Cannout open the output file(s): %s\n", name.c_str());
        return ProcessStatus::kNoOutput;
    }

    // 7. The parser.
    std::unique_ptr<TyParser> parser =
        vobInput ? std::make_unique<VobParser>(ctx) : std::make_unique<TyParser>(ctx);
    ctx.parser = parser.get();

    // 8. Initial jump.
    int64_t startOffset = 0;
    if (s.startChunk > 0) {
        startOffset = static_cast<int64_t>(s.startChunk) * static_cast<int64_t>(kChunkSize);
        in->Seek(startOffset);
    }
    int64_t inputSize = IsContainerName(name) ? static_cast<int64_t>(static_cast<TmfStream&>(*in).totalLength())
                                          : in->Size();
    uint64_t progressTotal = inputSize > startOffset ? static_cast<uint64_t>(inputSize - startOffset) : 0;

    // 9. Analysis; when it fails the loop below still runs (no per-chunk Pump then).
    bool analysed = parser->Startup(*in) == 0;

    // 10.
    // The multiplexer announces the audio it will carry: transcoded audio has the mode's coding.
    PrepareMuxAudio(*writer, MuxAudioIsAc3(s.transcodeMode, parser->audioType == 1) ? 1 : 0);
    if (writer->Begin() == 0) {
        t.Print("ERROR: The output could not be started: %s\n", name.c_str());
        writer->Close();
        return ProcessStatus::kNoOutput;
    }
    auto start = std::chrono::steady_clock::now();
    auto elapsedMs = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count();
    };

    // 11. Main loop. A regular file is read a few chunks ahead on a helper
    // thread; a pipe or terminal is read only when a chunk is wanted, so a
    // limit or a stop never waits on input that may not come.
    // A plain file is mapped a window at a time instead of copied into
    // buffers; a container keeps its own reading.
    std::unique_ptr<ChunkReadAhead> readAhead;
    if (in->Size() >= 0) {
        if (IsContainerName(name))
            readAhead = std::make_unique<ChunkReadAhead>(*in, kChunkSize);
        else
            readAhead = std::make_unique<ChunkReadAhead>(*in, kChunkSize, 3, kMapWindowChunks,
                                                         ChunkReadAhead::Source::kMap);
    }
    std::unique_ptr<uint8_t[]> ownChunk;
    if (!readAhead) ownChunk = std::make_unique<uint8_t[]>(kChunkSize);
    bool readError = in->readError();
    int readErrno = in->lastError();
    uint32_t chunks = kAnalysisChunks;
    uint64_t bytes = uint64_t{kAnalysisChunks} * kChunkSize;
    bool stopped = false;
    for (;;) {
        if (!ctx.running.load(std::memory_order_relaxed)) {
            stopped = true;
            break;
        }
        // The counter starts at the ten analysis chunks; a limit at or below
        // it leaves nothing more to read.
        if (s.chunkLimit != 0 && chunks >= s.chunkLimit) break;
        ChunkReadAhead::Chunk direct;
        const ChunkReadAhead::Chunk* got = &direct;
        if (readAhead) {
            got = &readAhead->Next();
        } else {
            direct.data = ownChunk.get();
            direct.offset = in->Tell();
            direct.length = in->Read(ownChunk.get(), kChunkSize);
            direct.after = in->Tell();
            direct.readError = in->readError();
            direct.lastError = in->lastError();
        }
        readError = got->readError;
        readErrno = got->lastError;
        const uint8_t* chunk = got->data;
        const int64_t offset = got->offset;
        const int64_t n = got->length;
        if (n <= 0) break;
        // A short last read of a ty file is no chunk; a program stream's is parsed.
        const size_t len = static_cast<size_t>(n);
        if (len == kChunkSize || vobInput) {
            parser->chunkPos = offset;
            if (parser->checkNumRecs(chunk, len) == 0) {
                t.Level(1, "Main Pump: Bad Chunk! Skipping!\n");
                parser->badChunks.push_back(static_cast<uint64_t>(offset));
            } else {
                t.Level(1, "??? Parsing chunk #%5d...\n", static_cast<int>(chunks));
                if (parser->ParseChunk(chunk, len) != 0)
                    parser->badChunks.push_back(static_cast<uint64_t>(offset));
            }
        }
        bytes += static_cast<uint64_t>(n);
        if (bytes % 1048576 == 0 && report != nullptr) {
            char status[512];
            std::snprintf(status, sizeof status, "%s: looping total = %" PRIu64 " mbytes (%d seconds)",
                          base.c_str(), bytes / 1048576, static_cast<int>(elapsedMs() / 1000));
            report->SetStatus(status);
        }
        if (report != nullptr) {
            int64_t pos = got->after;
            report->Progress(pos > startOffset ? static_cast<uint64_t>(pos - startOffset) : 0, progressTotal);
        }
        ++chunks;
        if (chunks % 100 == 0)
            t.Print("%5d", static_cast<int>(chunks));
        else if (chunks % 10 == 0)
            t.Print(".");
        if (chunks % 500 == 0) t.Print("\n");
    }

    // 12. Close the input; the summary.
    readAhead.reset();
    in->Close();
    long long ms = elapsedMs();
    t.Print("\nDiffTime = %lf (%d) == %lf Minutes\n", ms / 1000.0, static_cast<int>(ms), ms / 60000.0);
    t.Print("total = %" PRIu64 " (%" PRIu64 " MB)\n", bytes, bytes / 1048576);
    t.Print("\nDone with '%s'...\n", name.c_str());
    if (readError) t.Print("ERROR: Reading %s failed: %s\n", name.c_str(), std::strerror(readErrno));

    // 13. A program stream's parser still holds pictures.
    if (vobInput) {
        static_cast<VobParser&>(*parser).FlushHoldQueue();
        writer->Pump(0);
    }

    // 14. Close the writer; the key file writer still reads the parser's bad chunks.
    writer->Close();
    // The last cut running to the end of the recording ends the reading; that is no Stop.
    if (stopped && MuxRanOut(*writer)) stopped = false;
    bool writeFailed = writer->failed();
    // A failed job leaves no empty or broken file under the name the next
    // good run would take: without a picture kept there is nothing worth
    // keeping. After pictures, what was written stays and is named.
    const bool nothingLeft = writer->nothingLeft();
    const bool failedJob = writeFailed || readError || !analysed || nothingLeft;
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
        details->firstVidPTS = parser->firstVidPTS;
        details->firstAudPTS = parser->firstAudPTS;
        details->chunks = chunks;
        details->bytes = bytes;
    }
    ctx.writer = nullptr;
    writer.reset();
    ctx.parser = nullptr;
    parser.reset();

    if (nothingLeft) return ProcessStatus::kNothingLeft;
    if (writeFailed) return ProcessStatus::kNoOutput;
    if (readError) return ProcessStatus::kReadError;
    if (stopped) return ProcessStatus::kStopped;
    if (!analysed) return ProcessStatus::kAnalysisFailed;
    return ProcessStatus::kDone;
}

}  // namespace velmora
