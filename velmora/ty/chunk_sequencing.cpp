// Chunk checks run before the record walk: empty, duplicate, out of
// sequence, no data; then the time-stamp continuity report.
#include "velmora/ty/chunk_sequencing.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/clock_time.h"
#include "common/es_headers.h"
#include "common/header_dump.h"
#include "common/payload_pool.h"
#include "common/start_codes.h"
#include "common/trace.h"
#include "common/ty_chunk.h"
#include "velmora/core/job_context.h"
#include "velmora/ty/stream_analysis.h"
#include "velmora/ty/ty_parser.h"

namespace velmora {

namespace {

// Subtracts the smaller from the larger, as an unsigned difference would wrap.
uint32_t AbsDiff(uint32_t a, uint32_t b) { return a > b ? a - b : b - a; }

// Time stamps show as signed values, so "none" reads -1.
void TraceClock(Trace* trace, int level, const char* label, uint32_t ticks) {
    // Tested before the call because the clock text would otherwise be built for each stamp even
    // with tracing off.
    if (trace != nullptr && trace->formats(level))
        trace->Level(level, "%s(%d) %s\n", label, static_cast<int>(ticks), FormatClockTime(ticks).c_str());
}

// Does not test `trace` for null; the caller has to.
void TraceSummaryValue(Trace* trace, const char* name, uint32_t ticks) {
    trace->Level(2, "%s = %d %s\n", name, static_cast<int>(ticks), FormatClockTime(ticks).c_str());
}

}  // namespace

// Reads the chunk's place in the recording from its last record header: the three big-endian bytes
// at offset 10 of that 16-byte entry. With two records, the entry starts 16 bytes into the table.
// On false, `seq` is left as it was.
bool ChunkSequenceValue(const uint8_t* chunk, size_t len, uint32_t& seq) {
    uint32_t n = ChunkNumRecs(chunk, len);
    if (n == 0 || kChunkHeaderSize + size_t{16} * n > len) return false;
    const uint8_t* last = chunk + kChunkHeaderSize + size_t{16} * (n - 1);
    seq = ReadBE24(last + 10);
    return true;
}

namespace {

// The first and largest audio time stamps of the frames in `audio`.
template <typename Bytes>
void SummarizeAudio(const Bytes& audio, RecorderFamily tivoType, bool ac3, int audioHdrLen, Trace* trace,
                    ChunkPtsSummary& s) {
    const size_t gathered = audio.size();
    // The length of the header before the audio frame: fixed at 14 for AC-3, else as the caller
    // found it.
    const size_t h = ac3 ? 14 : static_cast<size_t>(audioHdrLen);
    // The time stamp and frame length read from a copy of the few bytes
    // they take (a PES header, a frame header).
    uint8_t head[32];
    size_t off = 0;
    // The first test keeps the unsigned subtraction in the second from wrapping when there is less
    // audio than one header.
    while (gathered > h && off < gathered - h) {
        ptrdiff_t p = FindAudioFrameStartIn(audio, off, ac3, audioHdrLen);
        if (p < 0) break;
        size_t at = static_cast<size_t>(p) + h;
        // The frame header is cut off by the end of the audio, so this last frame adds no time
        // stamp.
        if (gathered - at < 4) {
            if (TraceAt(trace, 2)) trace->Level(2, "\nHad the end-of-buffer Audio Boundry occur...\n");
            break;
        }
        uint32_t pts = AudioPesPts(head, audio.Copy(static_cast<size_t>(p), head, sizeof head), tivoType, ac3);
        TraceClock(trace, 2, "PTS CHECK: Audio == ", pts);
        if (s.sAud == kNoPts) s.sAud = pts;
        // "None" needs its own test: as an unsigned value it is the largest there is, and no stamp
        // would exceed it.
        if (s.eAud == kNoPts || pts > s.eAud) s.eAud = pts;
        // Skips the whole frame, so bytes inside it are not searched for a frame start. `head` is
        // reused here, which is fine as the time stamp has already been taken from it.
        off = at + AudioFrameLength(head, audio.Copy(at, head, sizeof head), ac3);
    }
}

}  // namespace

// Walks the records once, taking video stamps as they pass and collecting the audio payloads, then
// searches the audio as one run of bytes because a frame may cross from one record to the next. A
// non-null `scratch` must hold kChunkSize bytes; with null, a buffer is allocated if it turns out
// to be needed.
ChunkPtsSummary SummarizeChunk(const uint8_t* chunk, size_t len, RecorderFamily tivoType, AudioCoding audioType, int audioHdrLen,
                               uint8_t* scratch, Trace* trace) {
    ChunkPtsSummary s;
    // The audio payloads are searched where they lie; only a chunk of more
    // audio records than PieceBytes takes has them gathered in `scratch`.
    PieceBytes pieces;
    bool gather = false;
    size_t gathered = 0;
    PayloadPtr own;
    // Keeps the smallest and largest, not the first and last, because MPEG pictures are stored in
    // decoding order: stamps 9009, 3003, 6006 give a start of 3003 and an end of 9009.
    auto video = [&](uint32_t pts) {
        TraceClock(trace, 2, "PTS CHECK: Video == ", pts);
        if (s.sVid == kNoPts || pts < s.sVid) s.sVid = pts;
        if (s.eVid == kNoPts || pts > s.eVid) s.eVid = pts;
    };
    TyRecordWalk walk(chunk, len);
    for (TyRecordView r; walk.Next(r);) {
        const TyRecord& rec = r.rec;
        if (rec.isVideo()) {
            if (tivoType == RecorderFamily::kSeries2) {
                // In a Series2 chunk the PES header can lie anywhere in these records' payloads,
                // so it has to be searched for. The other family, below, has it at the start of a
                // 16-byte record of its own.
                if (rec.subType == 7 || rec.subType == 10 || rec.subType == 11) {
                    ptrdiff_t p = FindVideoPes(r.payload, r.payloadLength);
                    if (p >= 0) video(GetPesPTS(r.payload + p, r.payloadLength - static_cast<size_t>(p)));
                }
            } else if (rec.subType == 6 && rec.recSize == 16) {
                video(GetPesPTS(r.payload, r.payloadLength));
            }
            // The first non-zero count is kept. CheckChunk takes zero for both video and audio to
            // mean a chunk without data.
            if (s.vidByteCount == 0 && rec.byteCount != 0 &&
                (rec.subType == 2 || rec.subType == 8 || rec.subType == 10 || rec.subType == 11)) {
                s.vidByteCount = rec.byteCount;
            }
        } else if (rec.isAudio()) {
            if (s.audByteCount == 0 && rec.byteCount != 0) s.audByteCount = rec.byteCount;
            // The payload that Add refuses is not among the pieces, so it is copied by the step
            // below, right behind those gathered here. From then on `pieces` is no longer used.
            if (!gather && !pieces.Add(r.payload, r.payloadLength)) {
                gather = true;
                if (scratch == nullptr) {
                    own = AllocatePayload(kChunkSize);
                    scratch = own.get();
                }
                gathered = pieces.Copy(0, scratch, pieces.size());
            }
            if (gather) {
                // Payloads lie inside the chunk, so together they fit in one chunk.
                std::memcpy(scratch + gathered, r.payload, r.payloadLength);
                gathered += r.payloadLength;
            }
        }
    }

    const bool ac3 = audioType == AudioCoding::kAc3;
    if (gather)
        SummarizeAudio(FlatBytes{scratch, gathered}, tivoType, ac3, audioHdrLen, trace, s);
    else
        SummarizeAudio(pieces, tivoType, ac3, audioHdrLen, trace, s);

    if (trace != nullptr && trace->formats(2)) {
        TraceSummaryValue(trace, "sVid", s.sVid);
        TraceSummaryValue(trace, "eVid", s.eVid);
        TraceSummaryValue(trace, "sAud", s.sAud);
        TraceSummaryValue(trace, "eAud", s.eAud);
        trace->Level(2, "Vid ByteCount = %2X %2X %2X\n", (s.vidByteCount >> 16) & 0xFF, (s.vidByteCount >> 8) & 0xFF,
                     s.vidByteCount & 0xFF);
        trace->Level(2, "Aud ByteCount = %2X %2X %2X\n", (s.audByteCount >> 16) & 0xFF, (s.audByteCount >> 8) & 0xFF,
                     s.audByteCount & 0xFF);
    }
    return s;
}

// Returns -1 for a chunk to be skipped and 0 for one to be parsed. The tests that need just the
// record table come first, so the payload walk is spared for chunks they refuse. The order also
// matters for state: a chunk refused at one step has already updated what the steps before it
// keep.
int TyParser::CheckChunk(const uint8_t* chunk, size_t len) {
    Trace& trace = ctx_.trace;

    // 1. Empty chunk.
    uint32_t numRecs = ChunkNumRecs(chunk, len);
    if (numRecs == 0) return -1;
    size_t headerLen = kChunkHeaderSize + size_t{16} * numRecs;
    // A record table running past the data cannot be walked or compared.
    if (headerLen > len) return -1;

    // 2. Duplicate chunk.
    trace.Level(2, "\n\nlast  4 = %2x %2x %2x %2x  -- first 4 = %2x %2x %2x %2x\n", lastFirst4[0], lastFirst4[1],
                lastFirst4[2], lastFirst4[3], chunk[0], chunk[1], chunk[2], chunk[3]);
    // Four equal bytes are a cheap first hint; the whole record table must match before the chunk
    // counts as a duplicate. Payload bytes are not compared.
    if (std::memcmp(chunk, lastFirst4, 4) == 0) {
        trace.Level(2, "first 4 = Crap! We might have a repeat...\n");
        // The lengths are compared first so that memcmp stays within what was saved from the
        // previous chunk.
        if (headerLen == lastHeaderLen && std::memcmp(chunk, lastHeader_.get(), headerLen) == 0) {
            trace.Print("\n**** We got a duplicate CHUNK. (%2x %2x %2x %2x) Skipping... *****\n", chunk[0], chunk[1],
                        chunk[2], chunk[3]);
            if (trace.at(3)) {
                trace.Level(3, "New Chunk\n");
                DumpChunk(chunk, headerLen, trace);
                trace.Level(3, "Old Chunk\n");
                DumpChunk(lastHeader_.get(), lastHeaderLen, trace);
            }
            return -1;
        }
    }
    // Saved before the sequence test, so even a chunk refused there is the one the next chunk is
    // compared with.
    std::memcpy(lastFirst4, chunk, 4);
    // The buffer grows and does not shrink. Its old contents need not be carried over, as the copy
    // below replaces them.
    if (headerLen > lastHeaderRoom_) {
        // Room for the largest table checkNumRecs lets through; a chunk
        // it did not see may need more.
        const size_t want = std::max(headerLen, kChunkHeaderSize + kRecordHeaderSize * size_t{kMaxNumRecs});
        lastHeader_ = AllocatePayload(want);
        lastHeaderRoom_ = static_cast<uint32_t>(want);
    }
    std::memcpy(lastHeader_.get(), chunk, headerLen);
    lastHeaderLen = static_cast<uint32_t>(headerLen);
    if (trace.at(2)) {
        trace.Level(2, "ParseChunk\n");
        DumpChunk(chunk, headerLen, trace, 2);
    }

    // 3. Sequence value: a chunk from earlier, or from too far ahead, is not the next one.
    uint32_t seq = 0;
    // The result can be ignored: the record count and table length it would fail on were tested in
    // step 1.
    ChunkSequenceValue(chunk, len, seq);
    // The first chunk sets the starting point, so its own step is 0 and it passes.
    if (!seqSeen) {
        lastSeq = seq;
        seqSeen = 1;
    }
    // A refused chunk took its place in the recording all the same: with
    // one step allowed in all, every chunk after a damaged one was rejected.
    const uint64_t allowed = uint64_t{kMaxSeqStep} * (uint64_t{refusedSinceSeq} + 1);
    // After two refused chunks, three steps are allowed. The first test also keeps the subtraction
    // from wrapping. An equal value passes, and a refusal leaves lastSeq alone.
    if (seq < lastSeq || seq - lastSeq > allowed) return -1;
    lastSeq = seq;
    refusedSinceSeq = 0;

    // 4. Time-stamp summary and empty-data test.
    ChunkPtsSummary s = SummarizeChunk(chunk, len, tivoType, audioType, audioHdrLen, nullptr, &trace);
    if (s.vidByteCount == 0 && s.audByteCount == 0) {
        trace.Print("\n11111 -> Chunk contains neither audio nor video data. Stop here...\n\n");
        DumpChunk(chunk, len, trace);
        return -1;
    }

    // 5. Continuity report. The chunk is parsed whatever the verdict: the
    // intake repairs time-stamp resets and audio holes in what it receives.
    bool out = false;
    if (s.sVid != kNoPts && s.eVid != kNoPts) {
        // Zero means no stamp has been seen yet; the first chunk is then compared with itself and
        // differs by 0.
        if (lastVidPTS == 0) lastVidPTS = s.sVid;
        // The gap runs from the largest stamp of the previous chunk to the smallest of this one.
        uint32_t d = AbsDiff(s.sVid, lastVidPTS);
        if (d > kVideoJump) {
            trace.Print("\nFound an OOB packet... ");
            trace.Print("The Video Diff is: %s\n", FormatClockTime(d).c_str());
            trace.Print("BBB the PTS was bad, but the new SEQ check lines up|!?\n");
            out = true;
        } else {
            if (trace.formats(2)) trace.Level(2, "The Video Diff is: %s\n", FormatClockTime(d).c_str());
            lastVidPTS = s.eVid;
        }
    }
    const uint32_t S = standardAudioDiff;
    // S is the spacing of audio frames in ticks. Zero means it is not known, and the remainders
    // below would divide by it.
    if (s.sAud != kNoPts && s.eAud != kNoPts && S != 0) {
        if (lastAudPTS == 0) lastAudPTS = s.sAud;
        // Stamps are cut to whole milliseconds (90 ticks) to hide rounding between frames. With a
        // last stamp of 90000, both 92880 and 92885 become 1032 ms against 1000, a difference of
        // 2880 ticks.
        const uint64_t last = lastAudPTS / 90;
        const uint64_t ds = static_cast<uint64_t>(std::llabs(static_cast<long long>(s.sAud / 90) - static_cast<long long>(last))) * 90;
        const uint64_t de = static_cast<uint64_t>(std::llabs(static_cast<long long>(s.eAud / 90) - static_cast<long long>(last))) * 90;
        const bool ac3 = audioType == AudioCoding::kAc3;
        // Audio that lines up overrules a video jump: the verdict is withdrawn and the video
        // reference moves to this chunk.
        auto backInSequence = [&]() {
            trace.Print("Found an OOB packet... ");
            trace.Print("The Audio Diff is: %s\n", FormatClockTime(static_cast<uint32_t>(ds)).c_str());
            trace.Print("It is in sequence... Everything is fine...\n");
            if (s.eVid != kNoPts) lastVidPTS = s.eVid;
            out = false;
        };
        // Up to three frames apart is ordinary: 8640 ticks, or 96 ms, when S is 2880.
        if (ds <= uint64_t{3} * S) {
            if (trace.formats(2)) trace.Level(2, "The Audio Diff is: %s\n", FormatClockTime(static_cast<uint32_t>(ds)).c_str());
            lastAudPTS = s.eAud;
            if (out) backInSequence();
        } else if (ac3 && de % S == 0 && de <= uint64_t{260} * S) {
            // The start is too far off, but the end lies a whole number of frames away, at most
            // 260 (about 8.3 seconds with S at 2880), so the end is believed.
            trace.Print("Caught the DD error with the end audio PTS...\n");
            if (trace.at(2)) {
                trace.Level(2, "The Audio End Diff is: (%d) == %s\n", static_cast<int>(de),
                            FormatClockTime(static_cast<uint32_t>(de)).c_str());
            }
            lastAudPTS = s.eAud;
            if (out) {
                trace.Print("\n");
                backInSequence();
            }
        } else if (ac3 && ds != de) {
            // Start and end disagree and neither fits, so `out` stays as the video check left it.
            trace.Print("In checking dolby errors we need more than 1 audio packet!\n");
        } else {
            trace.Print("Found an OOB packet... ");
            trace.Print("The Audio Diff is: %s\n", FormatClockTime(static_cast<uint32_t>(ds)).c_str());
            trace.Print("Is it in sequence??? It is OFF by exactly %lf frames.\n",
                        static_cast<double>(ds) / static_cast<double>(S));
            // Five seconds at 90,000 ticks a second; a longer gap is not tested for whole frames.
            if (ds >= uint64_t{5} * 90000) {
                out = true;
            } else {
                trace.Print("It is in the right range. Let's see if it lines up.\n");
                // A gap of whole frames means frames are missing but the clock is the same. With S
                // at 2160, 21600 is ten frames and passes, while 22680 is ten and a half and does
                // not.
                if (ds % S == 0) {
                    trace.Print("It is in sequence. Starting back up after the 'hole'...\n");
                    if (s.eVid != kNoPts) lastVidPTS = s.eVid;
                    lastAudPTS = s.eAud;
                    out = false;
                } else {
                    out = true;
                }
            }
        }
    }
    // The references move on even after a jump, so the next chunk is measured from here and one
    // jump is not reported again for each chunk that follows.
    if (s.eAud != kNoPts) lastAudPTS = s.eAud;
    if (s.eVid != kNoPts) lastVidPTS = s.eVid;
    if (out) trace.Print("Nope... Not in sequence... Skipping it...\n\n");
    return 0;
}

}  // namespace velmora
