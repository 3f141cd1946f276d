// The record walk of one chunk and the assembly of pictures and audio
// packets across record and chunk boundaries.
#include "velmora/ty/ty_parser.h"

#include <algorithm>
#include <cstring>

#include "common/clock_time.h"
#include "common/es_headers.h"
#include "common/start_codes.h"
#include "common/trace.h"
#include "common/ty_chunk.h"
#include "velmora/core/job_context.h"

namespace velmora {

namespace {

// Audio gatherings larger than this are not a packet start of their own.
constexpr uint32_t kMaxPacketStart = 2000;
// Kinds kept in pendingKind. Unknown means that no audio start code was found in the gathered
// bytes.
constexpr uint32_t kCodingUnknown = 0, kCodingMpeg = 1, kCodingAc3 = 2;

const char* CodingName(uint32_t kind) {
    switch (kind) {
        case kCodingMpeg: return "LayerII";
        case kCodingAc3: return "Dolby51";
        default: return "Unknown";
    }
}

}  // namespace

// Room for 100 entries is reserved up front, so badChunks doesn't have to regrow until it passes
// that count.
TyParser::TyParser(JobContext& ctx, PacketSink* sink) : ctx_(ctx), sink_(sink) { badChunks.reserve(100); }

TyParser::~TyParser() = default;

// A count of 0 means the chunk is refused, and NoteRefused records it before the 0 is returned.
// The call must stay qualified: inside the class the plain name finds this method and would
// recurse without end.
int TyParser::checkNumRecs(const uint8_t* chunk, size_t len) {
    uint32_t n = velmora::checkNumRecs(chunk, len);
    if (n == 0) NoteRefused(chunk, len);
    return static_cast<int>(n);
}

// Returns 0 when the records were walked, -1 for a null or refused chunk. Chunks refused earlier
// are dealt with first, through MeetRefused. Input longer than one chunk is cut to kChunkSize. The
// chunk must stay readable during the call; nothing keeps a plain pointer into it afterwards,
// because WalkRecords ends by lending or copying the open picture's bytes.
int TyParser::ParseChunk(const uint8_t* chunk, size_t len) {
    if (chunk == nullptr) return -1;
    if (!refused_.empty()) MeetRefused();
    len = std::min(len, kChunkSize);
    PrefetchPayloads(chunk, len);
    if (CheckChunk(chunk, len) < 0) return -1;
    chunk_ = chunk;
    chunkLen_ = len;
    // The hold belongs to the previous chunk. Clearing both fields makes ChunkHold ask anew for
    // this one, and only if a picture needs it.
    chunkHold_.Reset();
    chunkHoldAsked_ = false;
    WalkRecords(chunk, len);
    return 0;
}

void TyParser::WalkRecords(const uint8_t* chunk, size_t len) {
    uint32_t vid = 0, aud = 0, unk = 0;
    TyRecordWalk walk(chunk, len);
    for (TyRecordView r; walk.Next(r);) {
        if (r.rec.isVideo()) {
            vid += r.payloadLength;
            VideoRecord(r.rec.subType, r.rec.recSize, r.payload, r.payloadLength, static_cast<int>(r.index),
                        r.payloadOffset);
        } else if (r.rec.isAudio()) {
            aud += r.payloadLength;
            // An empty audio record is skipped. If its subtype marked a start, AudioRecord would
            // finish the open gathering and begin an empty one.
            if (r.rec.recSize != 0) AudioRecord(r.rec.subType, r.payload, r.payloadLength);
        } else if (!IsAncillaryType(r.rec.recType)) {
            unk += r.payloadLength;
        }
    }
    // The open picture's slices still point into the caller's chunk, so they must be lent or
    // copied before this returns.
    KeepFrameSlices();
    ctx_.trace.Level(3, "recs: %u unk: %u vid: 0x%x aud: 0x%x total: 0x%x ofs=0x%zx\n", walk.numRecs(), unk, vid,
                     aud, vid + aud + unk, walk.offset());
}

// ---- video ----

void TyParser::ClearFrame() {
    // A picture's bytes lie in up to three places, always read in this order: frameBuf_ (copied),
    // frameLent_ (lent from earlier chunks), frameSlices_ (this chunk). frameLen is their sum and
    // is not reset here; callers do that themselves.
    frameCopied_ = 0;
    frameSlices_.clear();
    frameLent_.Clear();
}

// The length and the overflow mark are reset before AppendFrame because it tests both; a stale
// overflow mark would make it ignore the new picture's first bytes.
void TyParser::StartFrame(const uint8_t* data, uint32_t n) {
    frameLen = 0;
    ClearFrame();
    frameOverflow = false;
    AppendFrame(data, n);
    framePos = chunkPos;
}

// Notes where the bytes lie without copying them. frameLen never exceeds kFrameBufSize, so the
// subtraction below cannot wrap. After an overflow the remaining records of the picture are
// ignored until it is closed.
void TyParser::AppendFrame(const uint8_t* data, uint32_t n) {
    if (frameOverflow || n == 0) return;
    if (n > kFrameBufSize - frameLen) {
        // Keep what we have so the picture still closes normally, then drop it whole.
        frameOverflow = true;
        return;
    }
    frameSlices_.push_back({data, n});
    frameLen += n;
}

bool TyParser::LendsPictures() const {
    // Standalone pictures may be split in two, and a level-3 trace lists
    // whole payloads: those work on whole copies.
    return sink_ != nullptr && sink_->TakesLentBytes() && tivoType != RecorderFamily::kStandalone &&
           !ctx_.trace.at(3);
}

// Asks for the hold at most once per chunk. An empty answer is remembered too, so a chunk that
// cannot be held is not asked about again for each picture.
const MappedHold& TyParser::ChunkHold() {
    if (!chunkHoldAsked_) {
        chunkHoldAsked_ = true;
        if (chunk_ != nullptr) chunkHold_ = HoldMapped(chunk_, chunkLen_);
    }
    return chunkHold_;
}

// Makes frameBuf_ at least `bytes` large and carries over the frameCopied_ bytes already in it. It
// may replace the buffer, so fetch pointers into it afterwards.
void TyParser::FrameRoom(uint32_t bytes) {
    if (bytes <= frameRoom_) return;
    // A parser that never keeps a picture across a chunk (the VOB input,
    // short jobs) spares the whole of it.
    const size_t want = GrownPayloadSize(frameRoom_, bytes, kFrameBufSize);
    PayloadPtr grown = AllocatePayload(want);
    if (frameCopied_ > 0) std::memcpy(grown.get(), frameBuf_.get(), frameCopied_);
    frameBuf_ = std::move(grown);
    frameRoom_ = static_cast<uint32_t>(want);
}

// Run at the end of each chunk to free the open picture from the chunk's memory. It first tries to
// lend all slices under the chunk's hold. If one is not taken, everything lent so far is copied as
// well: copied bytes are read before lent ones, so copying just the remainder would put later
// bytes in front of earlier ones.
void TyParser::KeepFrameSlices() {
    if (frameSlices_.empty()) return;
    size_t lent = 0;
    if (LendsPictures() && ChunkHold() && frameLent_.Keep(chunkHold_)) {
        while (lent < frameSlices_.size() && frameLent_.Add(frameSlices_[lent].data, frameSlices_[lent].length)) ++lent;
        if (lent == frameSlices_.size()) {
            frameSlices_.clear();
            return;
        }
    }
    // The sum of all three places, counting the slices from `lent` on because the earlier ones are
    // already in frameLent_. With 3 of 5 slices lent, slices 3 and 4 are added here.
    size_t total = frameCopied_;
    for (uint32_t i = 0; i < frameLent_.count; ++i) total += frameLent_.slices[i].length;
    for (size_t i = lent; i < frameSlices_.size(); ++i) total += frameSlices_[i].length;
    FrameRoom(static_cast<uint32_t>(total));
    // Copied after all, in order: what was lent so far, then the rest.
    for (uint32_t i = 0; i < frameLent_.count; ++i) {
        std::memcpy(frameBuf_.get() + frameCopied_, frameLent_.slices[i].data, frameLent_.slices[i].length);
        frameCopied_ += frameLent_.slices[i].length;
    }
    // Emptied only after its bytes are copied, since its holds keep the lent memory in place.
    frameLent_.Clear();
    for (size_t i = lent; i < frameSlices_.size(); ++i) {
        std::memcpy(frameBuf_.get() + frameCopied_, frameSlices_[i].data, frameSlices_[i].length);
        frameCopied_ += frameSlices_[i].length;
    }
    frameSlices_.clear();
}

// Copies the first n bytes of the picture, or fewer if it is shorter, and leaves the picture
// unchanged. With 100 bytes copied, slices of 60 and 200 and n = 256, it takes 100, 60 and then 96
// bytes.
void TyParser::CopyFrame(uint8_t* out, uint32_t n) const {
    uint32_t at = std::min(frameCopied_, n);
    if (at > 0) std::memcpy(out, frameBuf_.get(), at);
    auto piece = [&](const uint8_t* data, uint32_t length) {
        const uint32_t k = std::min(length, n - at);
        std::memcpy(out + at, data, k);
        at += k;
    };
    for (uint32_t i = 0; i < frameLent_.count && at < n; ++i) piece(frameLent_.slices[i].data, frameLent_.slices[i].length);
    for (const FrameSlice& f : frameSlices_) {
        if (at >= n) break;
        piece(f.data, f.length);
    }
}

// Builds a node that owns the first `head` bytes and borrows the others. Each null return leaves
// the gathered picture and framePTS untouched, so ClosePicture can fall back to a full copy.
MuxNodePtr TyParser::LendPicture(uint32_t len) {
    // The node owns the picture's headers (what the intake and the writers
    // read and change) and the bytes copied already; the rest stays lent.
    constexpr uint32_t kOwnedHead = 256;
    const uint32_t head = std::max(frameCopied_, std::min(len, kOwnedHead));
    // With head >= len nothing would be left to lend, and slices of the current chunk can't be
    // lent without its hold.
    if (head >= len || (!frameSlices_.empty() && !ChunkHold())) return nullptr;
    MuxNodePtr node = NewVideoNode(head, framePTS, &ctx_.trace, NodeFill::kNone);
    if (!node) return nullptr;
    CopyFrame(node->data.get(), head);
    auto lent = std::make_unique<LentBytes>();
    // The node gets its own share of each hold, because ClosePicture clears frameLent_ right after
    // this succeeds.
    for (uint32_t i = 0; i < frameLent_.holdCount; ++i) lent->Keep(frameLent_.holds[i]);
    if (!frameSlices_.empty() && !lent->Keep(chunkHold_)) return nullptr;
    // The pieces after the first `head` bytes.
    uint32_t skip = head - std::min(frameCopied_, head);
    auto add = [&](const uint8_t* data, uint32_t length) {
        const uint32_t k = std::min(skip, length);
        skip -= k;
        return lent->Add(data + k, length - k);
    };
    for (uint32_t i = 0; i < frameLent_.count; ++i)
        if (!add(frameLent_.slices[i].data, frameLent_.slices[i].length)) return nullptr;
    for (const FrameSlice& f : frameSlices_)
        if (!add(f.data, f.length)) return nullptr;
    if (tivoType == RecorderFamily::kSeries2) {
        // The embedded PES header must lie in the owned bytes (with its
        // time stamp); it is taken out and 16 zero bytes end the payload.
        uint8_t* buf = node->data.get();
        const ptrdiff_t p = FindVideoPes(buf, head);
        // At least 32 bytes from the PES start must be owned: the 16 that are removed and 16 more.
        // With a head of 256 the start may lie at 224 at most; otherwise the copying path takes
        // the picture.
        if (p < 0 || static_cast<size_t>(p) + 32 > head) return nullptr;
        const size_t pes = static_cast<size_t>(p);
        if (!lent->Add(ZeroBytes(16), 16)) return nullptr;
        // framePTS is changed only here, after the last step that can fail. The total length stays
        // the same: for len 5000 and head 256, 240 owned, 4744 lent and 16 zero bytes make 5000.
        framePTS = GetPesPTS(buf + pes, head - pes, &ctx_.trace);
        node->pts = framePTS;
        std::memmove(buf + pes, buf + pes + 16, head - pes - 16);
        node->size = head - 16;
        node->alloc = node->size + kNodeSpare;
        std::memset(buf + node->size, 0, kNodeSpare);
    }
    node->lent = std::move(lent);
    return node;
}

// Gathers records into pictures and closes one when the start of the next appears. Until the first
// record of subtype 7 everything is dropped. Series2 opens a picture at subtypes 7, 10 and 11 and
// reads its time at closing; the other families take the time from a separate 16-byte record of
// subtype 6.
void TyParser::VideoRecord(int subType, uint32_t recSize, const uint8_t* payload, uint32_t n, int recIndex,
                           size_t chunkOffset) {
    if (seqState == 0) {
        if (subType != 7) return;
        ctx_.trace.Level(1, "PARSE_CHUNK: We found the SEQ header start!\n");
        seqState = 2;
    }
    if (awaitStart_ && AwaitPictureStart(subType, recSize, payload, n)) return;
    // The overflow mark counts too: a picture whose first record was already too large has
    // frameLen 0, yet must be closed to give its warning and reset the mark.
    bool hasPicture = frameLen > 0 || frameOverflow;
    if (tivoType == RecorderFamily::kSeries2) {
        if (subType == 7 || subType == 10 || subType == 11) {
            if (hasPicture) ClosePicture();
            StartFrame(payload, n);
            return;
        }
    } else {
        // Standalone, DTivo, and a family the analysis could not tell.
        if (subType == 7) {
            if (hasPicture) ClosePicture();
            StartFrame(payload, n);
            // The next time record belongs to the picture just opened, so it must set framePTS
            // without closing it.
            seqPending = 1;
            return;
        }
        if (subType == 6 && recSize == 16) {
            uint32_t pts = GetPesPTS(payload, n, &ctx_.trace);
            if (seqPending) {
                seqPending = 0;
                framePTS = pts;
            } else if (hasPicture) {
                // Closed before framePTS is overwritten, because ClosePicture stamps the finished
                // picture with the old value. The time record's own bytes are not added to any
                // picture.
                ClosePicture();
                framePos = chunkPos;
                framePTS = pts;
            }
            return;
        }
    }
    ctx_.trace.Level(3, "video at rec %d ofs 0x%x size 0x%x\n", recIndex, static_cast<unsigned>(chunkOffset), n);
    AppendFrame(payload, n);
}

// Turns the gathered bytes into a node, lent if possible and copied otherwise, and hands it on if
// PassVideo agrees. Length and overflow mark are reset first so that no return leaves the picture
// open; the bytes are cleared later, once they have been used.
void TyParser::ClosePicture() {
    uint32_t len = frameLen;
    bool overflow = frameOverflow;
    frameLen = 0;
    frameOverflow = false;
    if (overflow) {
        ClearFrame();
        ctx_.trace.Print("\nWARNING: Dropping a video picture larger than %u bytes!\n", kFrameBufSize);
        return;
    }
    if (LendsPictures()) {
        if (MuxNodePtr node = LendPicture(len)) {
            ClearFrame();
            node->srcOffset = static_cast<uint64_t>(framePos);
            if (PassVideo(*node)) Hand(std::move(node));
            return;
        }
    }
    // The picture goes into its node in one copy; the family rules below
    // work on the node's bytes.
    MuxNodePtr node = NewVideoNode(len, framePTS, &ctx_.trace, NodeFill::kNone);
    if (node) CopyFrame(node->data.get(), len);
    ClearFrame();
    if (!node) return;
    uint8_t* buf = node->data.get();
    if (tivoType == RecorderFamily::kSeries2) {
        ptrdiff_t p = FindVideoPes(buf, len);
        if (p < 0) {
            ctx_.trace.Print("\nWARNING: Encountered a damaged SeriesII Video Frame!\n");
            // A Series2 picture without an embedded PES header has no time stamp to read, so its
            // node is dropped and framePTS keeps its value.
            return;
        }
        size_t pes = static_cast<size_t>(p);
        framePTS = GetPesPTS(buf + pes, len - pes, &ctx_.trace);
        node->pts = framePTS;
        // Drop the embedded 16-byte PES header; the node keeps the full
        // length, so its last 16 bytes are zero.
        size_t written = pes;
        if (len - pes > 16) {
            std::memmove(buf + pes, buf + pes + 16, len - pes - 16);
            written = len - 16;
        }
        std::memset(buf + written, 0, len - written);
        node->srcOffset = static_cast<uint64_t>(framePos);
        if (PassVideo(*node)) Hand(std::move(node));
        return;
    }
    if (tivoType == RecorderFamily::kStandalone) {
        // Standalone recorders sometimes pack two pictures under one PES header.
        ptrdiff_t first = FindPicture(buf, len);
        ptrdiff_t second = -1, third = -1;
        // This search starts one byte past the first hit, so its result is relative and is turned
        // into a buffer offset below.
        if (first >= 0) second = FindPicture(buf + first + 1, len - static_cast<size_t>(first) - 1);
        if (second >= 0) {
            second += first + 1;
            third = FindPicture(buf + second + 1, len - static_cast<size_t>(second) - 1);
        }
        // Splits only when there are exactly two pictures; with one, or with three or more, the
        // buffer goes out whole.
        if (second >= 0 && third < 0) {
            uint32_t cut = static_cast<uint32_t>(second);
            MuxNodePtr b = NewVideoNode(len - cut, framePTS + 4 * frameDuration, &ctx_.trace, NodeFill::kNone);
            // Must come before the front is trimmed: the zeroed spare bytes at `cut` overwrite the
            // start of the second picture.
            if (b) std::memcpy(b->data.get(), buf + cut, len - cut);
            // The first picture keeps the front of the buffer.
            node->size = cut;
            node->alloc = cut + kNodeSpare;
            std::memset(buf + cut, 0, kNodeSpare);
            if (PassVideo(*node)) Hand(std::move(node));
            if (b && PassVideo(*b)) Hand(std::move(b));
            return;
        }
    }
    node->srcOffset = static_cast<uint64_t>(framePos);
    if (PassVideo(*node)) Hand(std::move(node));
}

// ---- audio ----

void TyParser::AudioRecord(int subType, const uint8_t* payload, uint32_t n) {
    if (!audBuf_) {
        // Taken at the first audio record: a parser that sees none spares them.
        audBuf_ = AllocatePayload(kAudBufSize);
        pending_ = AllocatePayload(kPendingSize);
    }
    if (subType == 2 || subType == 4) {
        // Continuations are ignored when no start came before them, or when the gathering has
        // already overflowed.
        if (!audOpen || audOverflow) return;
        if (n > kAudBufSize - audLen) {
            ctx_.trace.Print("\nWARNING: Dropping an audio packet larger than %u bytes!\n", kAudBufSize);
            audOverflow = true;
            return;
        }
        std::memcpy(audBuf_.get() + audLen, payload, n);
        audLen += n;
        return;
    }
    // An overflowed gathering is thrown away whole; what was pending before it stays pending.
    if (audOpen && !audOverflow) FinishAudio();
    audLen = 0;
    audOverflow = false;
    audOpen = true;
    if (n > kAudBufSize) {
        ctx_.trace.Print("\nWARNING: Dropping an audio packet larger than %u bytes!\n", kAudBufSize);
        audOverflow = true;
        return;
    }
    std::memcpy(audBuf_.get(), payload, n);
    audLen = n;
}

// Works one packet behind: the gathered records complete the pending packet, then become the
// pending one themselves. p is the offset of the first audio start code. When none is found, p
// stays 0 and the coding unknown.
void TyParser::FinishAudio() {
    const uint8_t* buf = audBuf_.get();
    uint32_t p = 0;
    uint32_t coding = kCodingUnknown;
    ptrdiff_t found = FindStartCode2(buf, audLen, kCodePrivate1, kCodeAudio);
    if (found >= 0) {
        p = static_cast<uint32_t>(found);
        coding = buf[p + 3] == kCodePrivate1 ? kCodingAc3 : kCodingMpeg;
    }
    // Fetched before TakePending, which may swap the two buffers, and not used after it.
    uint8_t* pend = pending_.get();

    if (!havePending) {
        // The first packet must start within the first 6 bytes of a gathering of at most 2000
        // bytes. Others are skipped until one fits.
        if (p > 5 || audLen > kMaxPacketStart) return;
        TakePending(p);
        pendingKind = coding;
        havePending = true;
        return;
    }
    if (coding != pendingKind) {
        ctx_.trace.Print("\n\n***** Detected an AUDIO type change! From %s to %s *****\n", CodingName(pendingKind),
                         CodingName(coding));
    }
    // A pending packet this large is not sent; TakePending below replaces it.
    if (pendingSize > kMaxPacketStart) {
        ctx_.trace.Level(1, "BIG block detected: ==> %u\n", pendingSize);
    } else {
        bool emit = true;
        // With p = 3 and 800 bytes pending, 3 bytes are added to make 803. After a change of
        // coding they are left out, but the pending packet is still sent.
        if (p > 0 && coding == pendingKind) {
            // The bytes before the next packet start still belong to this one.
            if (p > kPendingSize - pendingSize) {
                ctx_.trace.Print("\nWARNING: Dropping an audio packet larger than %u bytes!\n", kPendingSize);
                emit = false;
            } else {
                std::memcpy(pend + pendingSize, buf, p);
                pendingSize += p;
            }
        }
        if (emit) CompleteAudio();
    }
    TakePending(p);
    pendingKind = coding;
}

// Makes the gathered bytes from `from` on the pending packet, so CompleteAudio must have run by
// then. After a swap audBuf_ holds the old packet's bytes, which is harmless because AudioRecord
// resets audLen next.
void TyParser::TakePending(uint32_t from) {
    // A packet starting at the front of the gathered records (nearly all
    // do) takes their buffer as it is: both buffers are the same size.
    static_assert(kAudBufSize == kPendingSize);
    if (from == 0)
        std::swap(audBuf_, pending_);
    else
        std::memcpy(pending_.get(), audBuf_.get() + from, audLen - from);
    pendingSize = audLen - from;
}

// Cuts or pads the pending packet to exactly one frame, removes its header and passes it on
// through heldAudio. h is the distance from the packet start to the frame header and depends on
// coding and family.
void TyParser::CompleteAudio() {
    uint8_t* pend = pending_.get();
    uint32_t h;
    uint32_t pts;
    if (pendingKind == kCodingAc3) {
        h = 14;
        pts = GetPesPTS(pend, pendingSize, &ctx_.trace);
    } else if (tivoType == RecorderFamily::kDTivo) {
        h = 11;
        pts = GetShortPTS(pend, pendingSize, &ctx_.trace);
    } else {
        h = 16;
        pts = GetPesPTS(pend, pendingSize, &ctx_.trace);
    }
    if (pendingSize <= h) {
        ctx_.trace.Level(1, "Dropping an audio packet without payload (%u bytes).\n", pendingSize);
        return;
    }
    uint32_t frame = pendingKind == kCodingAc3
                         ? static_cast<uint32_t>(Ac3FrameLength(pend + h, pendingSize - h, &ctx_.trace))
                         : static_cast<uint32_t>(LayerIIFrameLength(pend + h, pendingSize - h, &ctx_.trace));
    uint32_t payload = pendingSize - h;
    // With h = 16 and a frame of 576 bytes, a payload of 570 gets 6 zero bytes, and one of 600 is
    // cut to 576, giving a pendingSize of 592.
    if (payload < frame) {
        // A frame length is at most a few KiB, so the padding always fits.
        uint32_t pad = frame - payload;
        ctx_.trace.Level(1, "lastAud->Size == %u ==> size == %u && realSize == %u  ==> ", pendingSize, payload,
                         frame);
        ctx_.trace.Level(1, "We must pad the output by %u bytes...\n", pad);
        std::memset(pend + pendingSize, 0, pad);
        pendingSize += pad;
    } else if (payload > frame) {
        pendingSize = h + frame;
    }
    // Tested again because a frame length of 0 cuts the packet down to its header.
    if (pendingSize <= h) {
        ctx_.trace.Level(1, "Dropping an audio packet without payload (%u bytes).\n", pendingSize);
        return;
    }

    if (!audioStarted) {
        int bitRate = 0, sampleRate = 0;
        uint32_t duration = 0;
        // The first frame byte, not pendingKind, selects the rate reader. Durations are in 90 kHz
        // ticks: at 48000 Hz, 2160 for Layer II and 2880 for AC-3. Without a sample rate the
        // duration stays 0.
        if (pend[h] == 0xFF) {
            LayerIIRates(pend + h, pendingSize - h, bitRate, sampleRate, &ctx_.trace);
            if (sampleRate > 0) duration = 1152u * 90000u / static_cast<uint32_t>(sampleRate);
        } else {
            Ac3Rates(pend + h, pendingSize - h, bitRate, sampleRate, &ctx_.trace);
            if (sampleRate > 0) duration = 1536u * 90000u / static_cast<uint32_t>(sampleRate);
        }
        if (ctx_.trace.formats(2)) {
            // Signed, as the time stamps show everywhere: an unknown first picture reads -1.
            ctx_.trace.Level(2, "Checking Skip on PTS: (%d) %s\n", static_cast<int>(pts), FormatClockTime(pts).c_str());
            ctx_.trace.Level(2, "firstVidPTS:          (%d) %s\n", static_cast<int>(firstVidPTS),
                             FormatClockTime(firstVidPTS).c_str());
        }
        // Audio more than half a frame ahead of the first picture has nothing to go with.
        // Without a known first picture time there is nothing to compare against.
        if (firstVidPTS != kNoPts &&
            static_cast<int64_t>(firstVidPTS) - static_cast<int64_t>(pts) > static_cast<int64_t>(duration / 2)) {
            ctx_.trace.Level(1, "Dumping a 'too early' audio packet.\n");
            return;
        }
        MuxNodePtr node = NewAudioNode(pendingSize - h, pts, &ctx_.trace, NodeFill::kNone);
        if (!node) return;
        std::memcpy(node->data.get(), pend + h, pendingSize - h);
        NoteAudioOut(pts);
        firstAudPTS = pts;
        // One packet is always held back, so that the next can still correct its time stamp before
        // it reaches the sink.
        heldAudio = std::move(node);
        audioStarted = 1;
        return;
    }
    MuxNodePtr node = NewAudioNode(pendingSize - h, pts, &ctx_.trace, NodeFill::kNone);
    if (!node) return;
    std::memcpy(node->data.get(), pend + h, pendingSize - h);
    NoteAudioOut(pts);
    // A gap over 28800 ticks, ten AC-3 frames at 48 kHz, means the held packet's time is out of
    // place, so it is set one frame before the new one. Held at 100000 with a new packet at
    // 140000, it becomes 137120.
    if (pendingKind == kCodingAc3 && heldAudio &&
        static_cast<int64_t>(pts) - static_cast<int64_t>(heldAudio->pts) > 28800) {
        ctx_.trace.Level(2, "##### ACK! WE got a dolby packet way way out of place!\n");
        heldAudio->pts = pts - 2880;
    }
    if (heldAudio) Hand(std::move(heldAudio));
    heldAudio = std::move(node);
}

// Ownership passes to the sink. Without a sink the node is released on return.
void TyParser::Hand(MuxNodePtr node) {
    if (sink_ != nullptr) sink_->AcceptPacket(std::move(node));
}

StreamInfo TyParser::Info() const {
    StreamInfo info;
    info.family = tivoType;
    info.audio = audioType;
    info.frameDuration = frameDuration;
    info.is25Hz = is25Hz;
    // Until reference values are found, both audio fields keep the defaults of StreamInfo.
    if (referenceFound) {
        info.audioFrameTicks = standardAudioDiff;
        info.audioFrameBytes = standardFrameLength;
    }
    return info;
}

}  // namespace velmora
