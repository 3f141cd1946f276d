// The start-up analysis of the first ten good chunks, and its probes.
#include "velmora/ty/stream_analysis.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/clock_time.h"
#include "common/es_headers.h"
#include "common/input_stream.h"
#include "common/start_codes.h"
#include "common/trace.h"
#include "common/ty_chunk.h"
#include "velmora/core/job_context.h"
#include "velmora/ty/ty_parser.h"

namespace velmora {

// ---- shared searches ----

bool PieceBytes::Add(const uint8_t* data, size_t length) {
    // Empty pieces are left out so that no two pieces share a start and PieceOf has one answer for
    // a byte.
    if (length == 0) return true;
    // Full: the piece is not taken, while those added before stay readable. The caller has to
    // gather the bytes some other way.
    if (count_ == kMaxPieces) return false;
    pieces_[count_++] = {data, length, size_};
    size_ += length;
    return true;
}

// Needs at least one piece. With pieces of 10, 5 and 20 bytes the starts are 0, 10 and 15: for i =
// 12 the search tries piece 1 (10 <= 12), then piece 2 (15 > 12), and answers 1. An i past the end
// gives the last piece.
size_t PieceBytes::PieceOf(size_t i) const {
    // The last piece starting at or before i.
    size_t lo = 0, hi = count_;
    while (hi - lo > 1) {
        const size_t mid = (lo + hi) / 2;
        if (pieces_[mid].start <= i) lo = mid; else hi = mid;
    }
    return lo;
}

// i must be below size_; it is not checked. Each call searches for its piece, so long runs are
// better read through Copy.
uint8_t PieceBytes::At(size_t i) const {
    const Piece& p = pieces_[PieceOf(i)];
    return p.data[i - p.start];
}

// Returns the bytes copied, fewer than n when the data ends first and 0 when `at` lies past it.
// With pieces of 10, 5 and 20 bytes, Copy(8, out, 10) takes 2, 5 and 3 bytes from them.
size_t PieceBytes::Copy(size_t at, uint8_t* out, size_t n) const {
    if (at >= size_) return 0;
    n = std::min(n, size_ - at);
    size_t done = 0;
    for (size_t k = PieceOf(at); done < n; ++k) {
        const Piece& p = pieces_[k];
        const size_t from = at + done - p.start;
        const size_t take = std::min(n - done, p.length - from);
        std::memcpy(out + done, p.data + from, take);
        done += take;
    }
    return n;
}

// Answers the lowest position at or after `from`, counted over the joined pieces, or -1. Within a
// piece the plain search runs first: a code that crosses the border starts in the last three
// bytes, behind whatever that search can find.
ptrdiff_t PieceBytes::FindStartCode(size_t from, uint8_t code) const {
    if (from >= size_) return -1;
    for (size_t k = PieceOf(from); k < count_; ++k) {
        const Piece& p = pieces_[k];
        const size_t local = from > p.start ? from - p.start : 0;
        // The namespace must be named, since the bare name would find this member function.
        const ptrdiff_t m = velmora::FindStartCode(p.data + local, p.length - local, code);
        if (m >= 0) return static_cast<ptrdiff_t>(p.start + local + static_cast<size_t>(m));
        // A code that runs on into the pieces after this one.
        const size_t end = p.start + p.length;
        // At() takes joined positions, so this also works when the four bytes are spread over more
        // than two short pieces.
        for (size_t q = std::max(from, end >= 3 ? end - 3 : 0); q < end && q + 3 < size_; ++q) {
            if (At(q) == 0 && At(q + 1) == 0 && At(q + 2) == 1 && At(q + 3) == code) return static_cast<ptrdiff_t>(q);
        }
    }
    return -1;
}

size_t FlatBytes::Copy(size_t at, uint8_t* out, size_t n) const {
    if (at >= length) return 0;
    n = std::min(n, length - at);
    std::memcpy(out, data + at, n);
    return n;
}

// The search answers relative to `from`; the result is turned back into a position from the start
// of data, as PieceBytes does.
ptrdiff_t FlatBytes::FindStartCode(size_t from, uint8_t code) const {
    if (from >= length) return -1;
    const ptrdiff_t m = velmora::FindStartCode(data + from, length - from, code);
    return m < 0 ? -1 : static_cast<ptrdiff_t>(from) + m;
}

// Only Layer II audio of a DTivo recording has the short time stamp form; AC-3 from the same
// family uses the full PES form.
uint32_t AudioPesPts(const uint8_t* buf, size_t len, RecorderFamily tivoType, bool ac3) {
    if (!ac3 && tivoType == RecorderFamily::kDTivo) return GetShortPTS(buf, len);
    return GetPesPTS(buf, len);
}

// A header that gives no length becomes 0, which the std::max in ChunkReferenceValues passes over.
uint32_t AudioFrameLength(const uint8_t* buf, size_t len, bool ac3) {
    int n = ac3 ? Ac3FrameLength(buf, len) : LayerIIFrameLength(buf, len);
    return n > 0 ? static_cast<uint32_t>(n) : 0;
}

// ---- per-chunk probes ----

bool HasVideoRecord(const uint8_t* chunk, size_t len) {
    TyRecordWalk walk(chunk, len);
    for (TyRecordView r; walk.Next(r);)
        if (r.rec.isVideo() && r.payloadLength > 0) return true;
    return false;
}

// Verdict on one chunk: 3 Series2, 2 DTivo, 1 Standalone, 0 undecided. It counts PES headers found
// inside video data records (v) and audio data records (a), and audio headers that have a 16-byte
// record of their own (s).
int FamilyTest(const uint8_t* chunk, size_t len) {
    int v = 0, a = 0, s = 0;
    TyRecordWalk walk(chunk, len);
    if (walk.numRecs() == 0) return 0;
    for (TyRecordView r; walk.Next(r);) {
        const TyRecord& rec = r.rec;
        if (rec.isVideo() && rec.recSize != 16 && (rec.subType == 7 || rec.subType == 10 || rec.subType == 11)) {
            if (FindVideoPes(r.payload, r.payloadLength) >= 0) v++;
        } else if (rec.isAudio() && rec.recSize != 16 && (rec.subType == 3 || rec.subType == 9)) {
            if (FindAudioPes(r.payload, r.payloadLength) >= 0) a++;
        } else if (rec.isAudio() && rec.recSize == 16 && rec.subType == 3) {
            if (rec.tail[0] != 0 && rec.tail[1] != 0 && rec.tail[2] != 0 && rec.tail[3] != 0) s++;
        }
    }
    // More than two hits are needed, so a chance match does not decide. The audio count comes
    // first: a = 5, v = 0, s = 4 gives 2, while a = 3, v = 3 gives 3.
    if (a > 2) return v > 2 ? 3 : 2;
    return s > 2 ? 1 : 0;
}

void CountAudioCodings(const uint8_t* chunk, size_t len, int audioHdrLen, int& layerII, int& ac3, Trace* trace) {
    layerII = 0;
    ac3 = 0;
    TyRecordWalk walk(chunk, len);
    for (TyRecordView r; walk.Next(r);) {
        if (!r.rec.isAudio()) continue;
        if (FindAudioFrameStart(r.payload, r.payloadLength, 0, false, audioHdrLen) >= 0) {
            layerII++;
            if (TraceAt(trace, 2)) trace->Level(2, "??? Found a LayerII packet!\n");
        }
        // Tested apart from Layer II, with AC-3's own header length of 14, so one record can raise
        // both counts; Startup handles a chunk where both are non-zero.
        if (FindAudioFrameStart(r.payload, r.payloadLength, 0, true, 14) >= 0) {
            ac3++;
            if (TraceAt(trace, 2)) trace->Level(2, "??? Found a Dolby5.1 packet!\n");
        }
    }
}

ChunkReference ChunkReferenceValues(const uint8_t* chunk, size_t len, RecorderFamily tivoType, AudioCoding audioType,
                                    int audioHdrLen) {
    const bool ac3 = audioType == AudioCoding::kAc3;
    const bool standalone = tivoType == RecorderFamily::kStandalone;
    ChunkReference out;
    // Steps above 11520 ticks are ignored. A time stamp that goes backwards wraps to a huge
    // unsigned step and drops out the same way.
    uint32_t bestStep = 11520, count = 0, prev = 0;
    TyRecordWalk walk(chunk, len);
    for (TyRecordView r; walk.Next(r);) {
        if (!r.rec.isAudio()) continue;
        out.audioSize = std::max(out.audioSize, r.rec.recSize);
        const uint8_t* p = r.payload;
        size_t n = r.payloadLength;
        // A record without a time stamp keeps the previous one, which makes its step 0 and leaves
        // the count untouched.
        uint32_t cur = prev;
        if (standalone) {
            if (r.rec.recSize > 16) {
                // The PES header sits in another record here, so the frame's sync bytes are looked
                // for near the start of the payload.
                for (size_t i = 0; i < 5 && i + 1 < n; i++) {
                    if (p[i] == 0xFF && (p[i + 1] == 0xFD || p[i + 1] == 0xFC)) {
                        out.frameLength = std::max(out.frameLength, AudioFrameLength(p + i, n - i, false));
                        break;
                    }
                }
            } else if (r.rec.recSize == 16 && FindAudioPes(p, n) == 0) {
                cur = GetPesPTS(p, n);
            }
        } else {
            ptrdiff_t s = FindAudioFrameStart(p, n, 0, ac3, audioHdrLen);
            if (s >= 0) {
                // s is where the PES header starts; the audio frame follows after the header
                // length, while the time stamp is read from s itself.
                size_t at = static_cast<size_t>(s) + (ac3 ? 14 : static_cast<size_t>(audioHdrLen));
                out.frameLength = std::max(out.frameLength, AudioFrameLength(p + at, n - at, ac3));
                cur = AudioPesPts(p + s, n - static_cast<size_t>(s), tivoType, ac3);
            }
        }
        if (prev != 0) {
            // Both stamps are cut to whole milliseconds (90 ticks) first, which hides small
            // jitter: 10000 and 12160 become 9990 and 12150, a step of 2160.
            uint32_t step = (cur / 90) * 90 - (prev / 90) * 90;
            if (step != 0 && step < bestStep) {
                bestStep = step;
                count = 1;
            } else if (step == bestStep) {
                count++;
            }
        }
        prev = cur;
    }
    // The Standalone PES header has a record of its own, so a packet is that much larger.
    if (standalone) out.audioSize += 16;
    // The smallest step must have come three times. Three steps of 2160 give 2160, but a single
    // 1080 among them restarts the count at 1 and the answer is 0, which Startup skips.
    out.audioStep = count >= 3 ? bestStep : 0;
    return out;
}

// Returns 1 for 25 Hz, 0 for 29.97 Hz and -1 for no answer. Unless `final` is set, a missing or
// cut-off sequence header leaves the gathered bytes in place so the next record can complete it.
int FrameRateProbe::Answer(bool final) {
    ptrdiff_t p = FindStartCode(buf_, fill_, kCodeSequence);
    // The rate code sits in byte 7 of the sequence header.
    if (p < 0 || static_cast<size_t>(p) + 8 > fill_) {
        if (final) Clear();
        return -1;
    }
    int code = SequenceFrameRate(buf_, fill_);
    Clear();
    if (code == 3) return 1;
    if (code == 4) return 0;
    return -1;
}

// The gathering lives in members and goes on from one chunk to the next, so a sequence header
// split between chunks is still found; chunks must come in input order. It starts at a video
// record of subtype 7.
int FrameRateProbe::Probe(const uint8_t* chunk, size_t len) {
    TyRecordWalk walk(chunk, len);
    for (TyRecordView r; walk.Next(r);) {
        if (!r.rec.isVideo()) continue;
        if (phase_ == 0) {
            if (r.rec.subType != 7) continue;
            phase_ = 1;
        } else if (r.rec.subType == 6) {
            // A PES header record ends the gathering, and its answer is returned even when it is
            // -1: the rest of this chunk is not looked at.
            return Answer(true);
        }
        size_t take = std::min(static_cast<size_t>(r.payloadLength), kSize - fill_);
        std::memcpy(buf_ + fill_, r.payload, take);
        fill_ += take;
        // Series2 recordings have no separate PES header records to end the
        // gathering, so answer as soon as a whole sequence header is here.
        int answer = Answer(false);
        if (answer >= 0) return answer;
        if (fill_ == kSize) return Answer(true);
    }
    return -1;
}

// 0 means no time stamp. One counts only when a sequence header was gathered with it. Either way
// the state is reset, so the next try begins at a new record of subtype 7.
uint32_t FirstPtsProbe::Evaluate() {
    uint32_t pts = 0;
    if (FindStartCode(buf_.get(), fill_, kCodeSequence) >= 0) {
        ptrdiff_t p = FindVideoPes(buf_.get(), fill_);
        if (p >= 0) pts = GetPesPTS(buf_.get() + p, fill_ - static_cast<size_t>(p));
    }
    fill_ = 0;
    phase_ = 0;
    return pts;
}

uint32_t FirstPtsProbe::Probe(const uint8_t* chunk, size_t len, Trace* trace) {
    TyRecordWalk walk(chunk, len);
    for (TyRecordView r; walk.Next(r);) {
        if (!r.rec.isVideo()) continue;
        if (phase_ == 0) {
            if (r.rec.subType != 7) continue;
            if (TraceAt(trace, 1)) trace->Level(1, "We found the SEQ header start!\n");
            // Allocated at the first sequence record and kept for later tries.
            if (!buf_) buf_ = AllocatePayload(kSize);
            fill_ = 0;
            phase_ = 1;
        } else if (r.rec.subType == 11) {
            uint32_t pts = Evaluate();
            if (pts != 0) return pts;
            // Unlike FrameRateProbe, a failed try goes on within the same chunk, waiting for the
            // next record of subtype 7.
            continue;
        }
        size_t take = std::min(static_cast<size_t>(r.payloadLength), kSize - fill_);
        std::memcpy(buf_.get() + fill_, r.payload, take);
        fill_ += take;
        if (fill_ == kSize) {
            // The gathering is bounded: decide on what it holds.
            uint32_t pts = Evaluate();
            if (pts != 0) return pts;
        }
    }
    return 0;
}

// ---- Startup ----

int TyParser::Startup(InputStream& in) {
    // The source ends with this call, yet the held chunks outlive it: its KeepsChunks() is false,
    // so they are copied.
    InputChunkSource source(in);
    return Startup(source);
}

// Returns 0 when the reference values are set, -1 when there are too few chunks, no known family,
// or AC-3 in a Standalone recording. The steps build on each other: the family sets audioHdrLen,
// which the audio coding test needs, and both go into the reference values. Nothing is parsed
// here; ReplayStartChunks must follow for that.
int TyParser::Startup(ChunkSource& source) {
    Trace& trace = ctx_.trace;
    using Held = HeldChunk;
    std::vector<Held> chunks(kAnalysisChunks);

    // 1. Gather ten good chunks. A short recording (or a start chunk near
    // the end) may have fewer: the analysis works with those, as long as
    // one of them carries video.
    int held = 0;
    while (held < kAnalysisChunks) {
        const SourceChunk& got = source.Next();
        const size_t n = got.length;
        const uint64_t offset = static_cast<uint64_t>(got.offset);
        if (n == 0) {
            bool video = false;
            for (int i = 0; i < held && !video; ++i) video = HasVideoRecord(chunks[static_cast<size_t>(i)].bytes,
                                                                              chunks[static_cast<size_t>(i)].len);
            if (video) {
                trace.Print("Only %d good chunk%s before the end of the input; the analysis works with %s.\n", held,
                            held == 1 ? "" : "s", held == 1 ? "it" : "them");
                // The unused entries have no bytes and must go before the steps below walk the
                // vector.
                chunks.resize(static_cast<size_t>(held));
                break;
            }
            trace.Print(
                "Sorry... Failed to get the first %d initial chunks...\nHave to have at least that many to start the "
                "analysis phase...\n",
                kAnalysisChunks);
            return -1;
        }
        chunkPos = static_cast<int64_t>(offset);  // a refused chunk is met again at its place in the replay
        if (checkNumRecs(got.data, n) == 0) {
            trace.Level(1, "Startup: Found a bad chunk in the first Analysis-%d. Skipping until there are %d good ones.\n",
                        kAnalysisChunks, kAnalysisChunks);
            // Does not count towards the ten. Appended in input order, which keeps badChunks
            // sorted for the upper_bound in ReplayStartChunks.
            badChunks.push_back(offset);
            continue;
        }
        // Held at the length read: every step below reads within it.
        Held& h = chunks[held++];
        // A source that reuses its buffer overwrites these bytes at the next read, so they are
        // copied unless it promises to keep them.
        if (source.KeepsChunks()) {
            h.bytes = got.data;
        } else {
            h.copy = AllocatePayload(n);
            std::memcpy(h.copy.get(), got.data, n);
            h.bytes = h.copy.get();
        }
        h.len = n;
        h.offset = offset;
    }
    trace.Level(1, "Read the first %d chunk's for analysis...\n", held);

    // 2. Recorder family: stop at the first chunk that confirms an earlier verdict.
    for (const Held& h : chunks) {
        int r = FamilyTest(h.bytes, h.len);
        RecorderFamily family = r == 1 ? RecorderFamily::kStandalone : r == 2 ? RecorderFamily::kDTivo : r == 3 ? RecorderFamily::kSeries2 : RecorderFamily::kUnknown;
        // An undecided chunk neither confirms nor clears an earlier verdict: 3, 0, 3 ends at the
        // third chunk with Series2, while 3, 2, 2 ends with DTivo. Without a confirmation the last
        // verdict stands.
        if (family == RecorderFamily::kUnknown) continue;
        audioHdrLen = family == RecorderFamily::kDTivo ? 11 : 16;
        if (tivoType == family) break;
        tivoType = family;
    }
    switch (tivoType) {
        case RecorderFamily::kStandalone: trace.Print("Detected Tivo Type: Standalone -> "); break;
        case RecorderFamily::kDTivo: trace.Print("Detected Tivo Type: DTivo\n"); break;
        case RecorderFamily::kSeries2: trace.Print("Detected Tivo Type: Series2\n"); break;
        default: trace.Print("Detected Tivo Type: **Unknown**\n"); break;
    }

    // 3. Frame rate.
    FrameRateProbe rate;
    bool rateFound = false;
    // The first answer wins. The probe lives outside the loop because it carries gathered bytes
    // over to the next chunk; without an answer frameDuration and is25Hz keep their values.
    for (const Held& h : chunks) {
        int answer = rate.Probe(h.bytes, h.len);
        if (answer < 0) continue;
        if (tivoType == RecorderFamily::kStandalone) trace.Print(answer == 1 ? "UK\n" : "US\n");
        // Ticks per picture at 90 kHz: 90000 / 25 = 3600 and 90000 * 1001 / 30000 = 3003.
        frameDuration = answer == 1 ? 3600 : 3003;
        is25Hz = answer == 1;
        rateFound = true;
        break;
    }
    if (!rateFound && tivoType == RecorderFamily::kStandalone) trace.Print("\n");  // end the family line

    // Without a family there is no defined audio header or time stamp form.
    if (tivoType == RecorderFamily::kUnknown) return -1;

    // 4. Audio coding; the last chunk decides.
    for (const Held& h : chunks) {
        int l = 0, d = 0;
        CountAudioCodings(h.bytes, h.len, audioHdrLen, l, d, &trace);
        if (source.network()) {
            audioType = d >= 1 ? AudioCoding::kAc3 : AudioCoding::kLayerII;
        } else if (l != 0 && d != 0) {
            trace.Print(
                "Woah... We saw both LayerII headers and DD5.1 headers. Should never happen...\nIgnoring this "
                "chunk...\n");
            audioType = AudioCoding::kLayerII;
        } else {
            // At least one count is zero here. When both are, the comparison fails and Layer II is
            // set.
            audioType = l < d ? AudioCoding::kAc3 : AudioCoding::kLayerII;
        }
    }
    trace.Print("Detected Audio Stream Type: %s\n", audioType == AudioCoding::kAc3 ? "Dolby Digital 5.1" : "MPEG Layer II");
    // The Standalone branch of ChunkReferenceValues measures Layer II frames only, so there would
    // be no AC-3 frame length to work with.
    if (tivoType == RecorderFamily::kStandalone && audioType == AudioCoding::kAc3) {
        trace.Print("Aborting... The is no chance of a DD5.1 in standalone mode...\n");
        return -1;
    }

    // 5. Reference values.
    FirstPtsProbe first;
    for (const Held& h : chunks) {
        const ChunkReference ref = ChunkReferenceValues(h.bytes, h.len, tivoType, audioType, audioHdrLen);
        standardAudioSize = std::max(standardAudioSize, ref.audioSize);
        // Sizes take the largest value over the chunks, the step the smallest; a 0 stands for no
        // step and would win the minimum.
        if (ref.audioStep != 0) standardAudioDiff = std::min(standardAudioDiff, ref.audioStep);
        standardFrameLength = std::max(standardFrameLength, ref.frameLength);
        if (firstVidPTS == kNoPts) {
            uint32_t pts = first.Probe(h.bytes, h.len, &trace);
            if (pts != 0) {
                firstVidPTS = pts;
                if (trace.at(1)) trace.Level(1, "***** Setting first Video PTS to: %s\n", FormatClockTime(pts).c_str());
            }
        }
    }
    trace.Print("Final standardAudioSize = %u\n", standardAudioSize);
    trace.Print("Final standardFrameLength = %u\n", standardFrameLength);
    trace.Print("Final standardAudioDiff = %u or %s\n", standardAudioDiff, FormatClockTime(standardAudioDiff).c_str());
    trace.Print("First Video PTS: %s\n", FormatClockTime(firstVidPTS).c_str());

    // 6. The intake patches holes against these (Info() hands them on).
    referenceFound = true;
    // With a source that keeps its chunks, the entries still point into it, so it must live until
    // ReplayStartChunks has run.
    startChunks_ = std::move(chunks);
    return 0;
}

// Parses what Startup held, in input order. The list is emptied afterwards, so a second call does
// nothing.
void TyParser::ReplayStartChunks() {
    // 7. Replay the chunks so nothing read for the analysis is lost.
    if (startChunks_.empty()) return;
    for (const HeldChunk& h : startChunks_) {
        // Put back to the chunk's own place: MeetRefused compares it with the refusals noted while
        // gathering, to act on them at the right point.
        chunkPos = static_cast<int64_t>(h.offset);
        if (ParseChunk(h.bytes, h.len) < 0) {
            // badChunks may already hold later offsets from the gathering, so an append would
            // break its order: with 131072 and 393216 present, a failure at 262144 goes between
            // them.
            badChunks.insert(std::upper_bound(badChunks.begin(), badChunks.end(), h.offset), h.offset);
        }
    }
    startChunks_.clear();
    analysisDone = 1;
}

}  // namespace velmora
