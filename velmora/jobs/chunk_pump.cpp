/*
 * Couples one parser to one writer, so that a single call checks a chunk, parses it and pumps out
 * what became ready. Chunks refused by the record check or by the parser are remembered by offset
 * in the parser's badChunks. Finish gives that list to the writer before closing it.
 */
#include "velmora/jobs/chunk_pump.h"

#include "common/trace.h"
#include "common/ty_chunk.h"
#include "velmora/core/job_context.h"

namespace velmora {

ChunkPump::Started ChunkPump::Start(ChunkSource& source) {
    Started r;
    r.analysed = parser_.Startup(source) == 0;
    r.begun = writer_.Begin(parser_.Info()) != 0;
    if (r.begun) parser_.ReplayStartChunks();
    return r;
}

WriterState ChunkPump::Step(const SourceChunk& chunk, uint32_t number, bool* bad) {
    if (bad != nullptr) *bad = false;
    if (chunk.length != kChunkSize && !parser_.TakesShortChunks()) return writer_.state();
    Trace& t = ctx_.trace;
    parser_.chunkPos = chunk.offset;
    if (parser_.checkNumRecs(chunk.data, chunk.length) == 0) {
        t.Level(1, "Main Pump: Bad Chunk! Skipping!\n");
        if (bad != nullptr) *bad = true;
        parser_.badChunks.push_back(static_cast<uint64_t>(chunk.offset));
        return writer_.state();
    }
    t.Level(1, "??? Parsing chunk #%5d...\n", static_cast<int>(number));
    if (parser_.ParseChunk(chunk.data, chunk.length) != 0) {
        // A parse failure is listed too but leaves `bad` false, so a caller that skips counting on
        // `bad` still counts this chunk.
        parser_.badChunks.push_back(static_cast<uint64_t>(chunk.offset));
        return writer_.state();
    }
    if (!parser_.PumpsAfterChunk()) return writer_.state();
    return writer_.Pump(PumpMode::kRoutine);
}

void ChunkPump::Finish() {
    if (parser_.EndOfInput()) writer_.Pump(PumpMode::kRoutine);
    writer_.NoteSkippedChunks(parser_.badChunks);
    writer_.Close();
}

}  // namespace velmora
