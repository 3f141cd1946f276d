// The chunk pump: one job's parser and writer fed one chunk at a time. The
// file driver runs it over a file's chunks; the network transfer calls
// Step for each chunk it receives.
//
//   ChunkPump pump(parser, writer, ctx);
//   pump.Start(source);              // analysis, writer Begin, the analysed chunks
//   while (more) state = pump.Step(chunk, number);  // stop when state != kGoing
//   pump.Finish();                   // what the parser still holds, writer Close
#pragma once

#include <cstdint>

#include "velmora/output/output_writer.h"
#include "velmora/ty/chunk_source.h"
#include "velmora/ty/ty_parser.h"

namespace velmora {

struct JobContext;

class ChunkPump {
public:
    ChunkPump(TyParser& parser, OutputWriter& writer, JobContext& ctx)
        : parser_(parser), writer_(writer), ctx_(ctx) {}

    struct Started {
        bool analysed = false;  // the analysis found what it needs (the job still goes on without)
        bool begun = false;     // the writer's Begin succeeded
    };
    // The start-up analysis on the source's first chunks, the writer's Begin
    // with the stream facts, then the analysed chunks through the parser.
    Started Start(ChunkSource& source);

    // One chunk read at `chunk.offset`; `number` is the driver's chunk
    // counter (for the trace). A short piece of a ty stream is no chunk and
    // is ignored. `bad` (when given) tells a chunk skipped by the record
    // check. Returns whether the writer takes more.
    WriterState Step(const SourceChunk& chunk, uint32_t number, bool* bad = nullptr);

    // End of the input: the parser's held pictures go out, the writer is
    // told the skipped chunks and closed.
    void Finish();

private:
    TyParser& parser_;
    OutputWriter& writer_;
    JobContext& ctx_;
};

}  // namespace velmora
