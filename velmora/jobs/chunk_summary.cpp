/*
 * Reads an input chunk by chunk and prints a table row for each, then the totals. The record check
 * decides whether a chunk is good; good chunks are walked again to count their records by kind.
 * The loop ends at an empty chunk, a short piece or a stop request.
 */
#include "velmora/jobs/chunk_summary.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <memory>
#include <system_error>
#include <filesystem>

#include "common/ty_chunk.h"
#include "velmora/core/job_context.h"
#include "velmora/ty/chunk_source.h"

namespace velmora {

namespace {

struct ChunkCounts {
    uint32_t video = 0, audio = 0, other = 0;
    bool haveVidSeq = false, haveAudSeq = false;
    uint32_t vidSeq = 0, audSeq = 0;
};

// One walk over the records gives the counts and the first seqStamp of each kind. The have flags
// are separate because 0 is a possible stamp; without them a later record would overwrite it.
ChunkCounts CountRecords(const uint8_t* chunk, size_t len) {
    ChunkCounts c;
    TyRecordWalk walk(chunk, len);
    for (TyRecordView r; walk.Next(r);) {
        if (r.rec.isVideo()) {
            ++c.video;
            if (!c.haveVidSeq) c.haveVidSeq = true, c.vidSeq = r.rec.seqStamp;
        } else if (r.rec.isAudio()) {
            ++c.audio;
            if (!c.haveAudSeq) c.haveAudSeq = true, c.audSeq = r.rec.seqStamp;
        } else {
            ++c.other;
        }
    }
    return c;
}

// A dash marks a chunk with no record of that kind, which keeps it apart from a real stamp of 0.
std::string SeqText(bool have, uint32_t v) { return have ? std::to_string(v) : std::string("-"); }

}  // namespace

bool PrintChunkSummary(const std::string& name, JobContext& ctx) {
    Trace& t = ctx.trace;
    OpenedInput input = OpenChunkInput(name, 0, &t);
    if (!input.source) {
        t.Print("errno = %d\nCannot open the input file: %s\n", input.error, name.c_str());
        return false;
    }
    t.Print("Chunk summary of %s\n", name.c_str());
    t.Print("%7s %12s %7s %5s %6s %6s %6s %9s %9s\n", "chunk", "offset", "numRecs", "state", "video",
            "audio", "other", "vidSeq", "audSeq");
    uint64_t index = 0, good = 0, bad = 0;
    for (;;) {
        const SourceChunk& chunk = input.source->Next();
        if (chunk.length == 0) break;
        const uint8_t* data = chunk.data;
        const int64_t offset = chunk.offset;
        const size_t len = chunk.length;
        if (len < kChunkSize) {
            t.Print("%7" PRIu64 " %12" PRId64 " short piece of %zu bytes, not a chunk\n", index, offset, len);
            break;
        }
        // The unchecked count is kept for the row of a bad chunk, where the checked one is 0 and
        // would tell the reader nothing.
        uint32_t raw = ChunkNumRecs(data, len);
        uint32_t numRecs = checkNumRecs(data, len);
        if (numRecs == 0) {
            ++bad;
            t.Print("%7" PRIu64 " %12" PRId64 " %7u %5s %6s %6s %6s %9s %9s\n", index, offset, raw, "bad", "-",
                    "-", "-", "-", "-");
        } else {
            ++good;
            ChunkCounts c = CountRecords(data, len);
            t.Print("%7" PRIu64 " %12" PRId64 " %7u %5s %6u %6u %6u %9s %9s\n", index, offset, numRecs, "good",
                    c.video, c.audio, c.other, SeqText(c.haveVidSeq, c.vidSeq).c_str(),
                    SeqText(c.haveAudSeq, c.audSeq).c_str());
        }
        // Good and bad chunks both advance the index, so the total equals good plus bad; a short
        // piece is left out of all three.
        ++index;
        // Tested after the row is printed, so a stop leaves whole rows but no totals line.
        if (!ctx.running.load(std::memory_order_relaxed)) {
            t.Print("Stopped.\n");
            return false;
        }
    }
    // An empty chunk ends the loop after a read error as well as at the end of the input; the
    // source's error tells the two apart. The totals are printed in both cases.
    const int readErrno = input.source->error();
    t.Print("%" PRIu64 " chunks: %" PRIu64 " good, %" PRIu64 " bad\n", index, good, bad);
    if (readErrno != 0) {
        t.Print("Read error in %s: %s\n", name.c_str(), std::strerror(readErrno));
        return false;
    }
    return true;
}

}  // namespace velmora
