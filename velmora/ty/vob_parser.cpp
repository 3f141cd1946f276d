#include "velmora/ty/vob_parser.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "common/clock_time.h"
#include "common/es_headers.h"
#include "common/input_stream.h"
#include "common/start_codes.h"
#include "velmora/core/job_context.h"

namespace velmora {

namespace {

constexpr uint32_t kStartupRead = 131072;
// Packs farther apart than this are not a program stream we can cut (and
// would not leave room in the input buffer for a whole pack plus a read).
constexpr int32_t kMaxPackSize = 65536;
constexpr uint32_t kPackHeaderSize = 14;
constexpr uint32_t kPesHeaderMin = 9;  // start code, length, two flag bytes, header data length

uint32_t Be16(const uint8_t* p) { return (uint32_t{p[0]} << 8) | p[1]; }

bool IsStart(const uint8_t* p, uint8_t code) { return p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == code; }

// Pooled per thread, like the ty parser's buffers; contents unspecified.
PayloadPtr Allocate(size_t n) {
    try {
        return AllocatePayload(n);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// A PES packet with a PTS (PTS/DTS flags 2 or 3).
bool HasPts(const uint8_t* pkt, uint32_t n) { return n >= kPesHeaderMin && pkt[8] > 0 && (pkt[7] & 0x80) != 0; }

// The payload of a PES packet of `n` bytes; false, saying `broken`, when its
// header runs past the packet.
bool PesPayload(const uint8_t* pkt, uint32_t n, Trace& t, const char* broken, const uint8_t*& payload,
                uint32_t& size) {
    if (n < kPesHeaderMin || pkt[8] + kPesHeaderMin > n) {
        t.Print("%s", broken);
        return false;
    }
    payload = pkt + kPesHeaderMin + pkt[8];
    size = n - kPesHeaderMin - pkt[8];
    return true;
}

// A Layer II frame header at p: the sync and a usable length; 0 when not.
uint32_t AudioFrameAt(const uint8_t* p, uint32_t left) {
    if (left < 2 || p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return 0;
    // A header with too few bytes behind it is waited for as a long frame.
    if (left <= 16) return 20000;
    int len = LayerIIFrameLength(p, left);
    return len > 0 ? static_cast<uint32_t>(len) : 0;
}

}  // namespace

VobParser::VobParser(JobContext& context, PacketSink* sink) : TyParser(context, sink), frames(context) {
    frames.sink = sink;
}

// A parser that goes away hands nothing on: the writer may be gone already.
// The driver flushes the queue itself at the end of the input.
VobParser::~VobParser() { frames.Discard(); }

int VobParser::checkNumRecs(const uint8_t* /*chunk*/, size_t /*len*/) { return 100; }

int VobParser::Startup(ChunkSource& source) {
    Trace& t = ctx_.trace;
    inBuf_ = Allocate(kInBufSize);
    audBufV_ = Allocate(kAudBufSize);
    if (!inBuf_ || !audBufV_) {
        t.Print("ERROR: Buffer allocation failed!\n");
        inBuf_.reset();
        audBufV_.reset();
        return -1;
    }
    inLen = vidLen = audLenV = 0;
    ResetCut();

    // The pump parses this read again; it stays where it is until then.
    const SourceChunk& head = source.Next();
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(head.length, kStartupRead));
    const uint8_t* scan = head.data;
    source.PutBack();

    // Distance from the first pack start code to the second.
    ptrdiff_t first = FindStartCode(scan, n, kCodePack);
    ptrdiff_t second = -1;
    if (first >= 0) {
        t.Level(3, "Found a header at: %d\n", static_cast<int>(first));
        ptrdiff_t next = FindStartCode(scan + first + 4, n - static_cast<size_t>(first) - 4, kCodePack);
        if (next >= 0) {
            second = first + 4 + next;
            t.Level(3, "Found a header at: %d\n", static_cast<int>(second));
        }
    }
    if (second < 0 || second - first < static_cast<ptrdiff_t>(kPackHeaderSize) || second - first > kMaxPackSize) {
        t.Print("ERROR: Could not located a PACK Size within the VOB file!\n");
        packSize = 0;
        return -1;
    }
    packSize = static_cast<int32_t>(second - first);
    t.Level(3, "Diff in header Length = %d\n", static_cast<int>(packSize));

    tivoType = RecorderFamily::kProgramStream;
    t.Print("Detected Tivo Type: VOB/MPEG File\n");

    // The frame rate of the first sequence header decides the frame duration.
    if (SequenceFrameRate(scan, n) == 3) {
        frameDuration = 3600;
        is25Hz = true;
    } else {
        frameDuration = 3003;
        is25Hz = false;
    }
    frames.frameDuration = frameDuration;
    frames.is25Hz = is25Hz;

    // Audio coding: the last audio packet of the data read decides.
    std::vector<uint8_t> gathered;
    int packNo = 0;
    for (uint32_t pack = static_cast<uint32_t>(first); pack + static_cast<uint32_t>(packSize) <= n;
         pack += static_cast<uint32_t>(packSize), ++packNo) {
        const uint8_t* p = scan + pack;
        uint32_t end = static_cast<uint32_t>(packSize);
        for (uint32_t i = kPackHeaderSize; i + 3 < end; ++i) {
            // The next audio start code; a scan with memchr, not a test at every byte.
            ptrdiff_t hit = FindStartCode2(p + i, end - i, kCodeAudio, kCodePrivate1);
            if (hit < 0) break;
            i += static_cast<uint32_t>(hit);
            bool ac3 = p[i + 3] == kCodePrivate1;
            audioType = ac3 ? AudioCoding::kAc3 : AudioCoding::kLayerII;
            t.Level(3, "Found %s audio in pack %d at %d\n", ac3 ? "AC-3" : "MPEG", packNo, static_cast<int>(i));
            if (i + kPesHeaderMin > end) break;
            uint32_t L = Be16(p + i + 4), H = p[i + 8];
            if (L >= H + 3 && i + 6 + L <= end) {
                const uint8_t* payload = p + i + 9 + H;
                gathered.insert(gathered.end(), payload, payload + (L - H - 3));
            }
            i += 5;
        }
    }
    t.Print("Detected Audio Stream Type: %s\n", audioType == AudioCoding::kAc3 ? "Dolby Digital 5.1" : "MPEG Layer II");

    // Only a byte that can begin a header of the coding is looked at.
    const uint8_t lead = audioType == AudioCoding::kAc3 ? 0x0B : 0xFF;
    for (size_t i = 0; i + 1 < gathered.size(); ++i) {
        const void* hit = std::memchr(gathered.data() + i, lead, gathered.size() - 1 - i);
        if (hit == nullptr) break;
        i = static_cast<size_t>(static_cast<const uint8_t*>(hit) - gathered.data());
        const uint8_t* h = gathered.data() + i;
        size_t left = gathered.size() - i;
        int bitRate = 0, rate = 0, len = 0;
        if (audioType == AudioCoding::kLayerII && h[0] == 0xFF && (h[1] == 0xFD || h[1] == 0xFC)) {
            len = LayerIIRates(h, left, bitRate, rate);
            if (len > 0 && rate > 0) standardAudioDiff = 1152u * 90000u / static_cast<uint32_t>(rate);
        } else if (audioType == AudioCoding::kAc3 && h[0] == 0x0B && h[1] == 0x77) {
            len = Ac3Rates(h, left, bitRate, rate);
            if (len > 0 && rate > 0) standardAudioDiff = 1536u * 90000u / static_cast<uint32_t>(rate);
        } else {
            continue;
        }
        if (len <= 0 || rate <= 0) continue;
        standardAudioSize = standardFrameLength = static_cast<uint32_t>(len);
        break;
    }
    t.Print("Final standardAudioSize = %u\n", standardAudioSize);
    t.Print("Final standardFrameLength = %u\n", standardFrameLength);
    t.Print("Final standardAudioDiff = %u or %s\n", standardAudioDiff, FormatClockTime(standardAudioDiff).c_str());
    referenceFound = true;
    analysisDone = 1;
    return 0;
}

int VobParser::ParseChunk(const uint8_t* data, size_t len) {
    Trace& t = ctx_.trace;
    if (!inBuf_ || packSize <= 0) return 0;  // no analysis, nothing can be cut
    const uint32_t ps = static_cast<uint32_t>(packSize);
    size_t used = 0;
    do {
        // The packs are cut from windows of at most kInBufSize bytes: what
        // the last window left over, then the next bytes of the read. A
        // window without a leftover is cut where it lies, so reads that end
        // on pack boundaries are never copied.
        uint32_t take = static_cast<uint32_t>(std::min<size_t>(len - used, kInBufSize - inLen));
        const uint8_t* win = data + used;
        if (inLen > 0) {
            if (take > 0) std::memcpy(inBuf_.get() + inLen, data + used, take);
            win = inBuf_.get();
        }
        const uint32_t winLen = inLen + take;
        used += take;

        uint32_t pos = 0;
        while (winLen - pos >= ps) {
            const uint8_t* p = win + pos;
            if (IsStart(p, kCodePack)) {
                WalkPack(p, ps);
                pos += ps;
                continue;
            }
            if (IsStart(p, 0xB9)) {  // an end code between two streams
                t.Level(2, "We hit a Program_End_Code! So we are done...\n");
                pos += 4;
                continue;
            }
            // A broken pack header: go on at the next pack start code.
            ptrdiff_t next = FindStartCode(p + 1, winLen - pos - 1, kCodePack);
            uint32_t skip = next >= 0 ? static_cast<uint32_t>(next) + 1 : winLen - pos - 3;
            t.Print("VOB: no pack header at input byte %lld; %u bytes dropped\n",
                    static_cast<long long>(chunkPos) + static_cast<long long>(used) - winLen + pos, skip);
            pos += skip;
        }
        inLen = winLen - pos;
        if (inLen > 0) std::memmove(inBuf_.get(), win + pos, inLen);
    } while (used < len);

    if (inLen == 4 && IsStart(inBuf_.get(), 0xB9)) {
        t.Level(2, "We hit a Program_End_Code! So we are done...\n");
        inLen = 0;
    }
    if (inLen > 0) t.Print("Left over bytes = %d\n", static_cast<int>(inLen));
    return 0;
}

void VobParser::WalkPack(const uint8_t* pack, uint32_t n) {
    Trace& t = ctx_.trace;
    uint32_t i = kPackHeaderSize;
    while (i + 3 < n) {
        const uint8_t* p = pack + i;
        if (!(p[0] == 0 && p[1] == 0 && p[2] == 1) || p[3] < 0xBB) {
            // Not a packet start: go on at the next start code prefix.
            ptrdiff_t next = FindStartPrefix(p + 1, n - i - 1);
            if (next < 0) break;
            i += static_cast<uint32_t>(next) + 1;
            continue;
        }
        // Every packet (and the system header) carries its length; a walk
        // through their payloads could meet false start codes.
        if (i + 6 > n) break;
        uint32_t total = Be16(p + 4) + 6;
        if (total > n - i) {
            t.Print("VOB: a packet of %u bytes runs past its pack; the rest of the pack is dropped\n", total);
            return;
        }
        if (p[3] == kCodeVideo) VideoPacket(p, total);
        if (p[3] == kCodeAudio) AudioPacket(p, total);
        i += total;
    }
}

void VobParser::VideoPacket(const uint8_t* pkt, uint32_t n) {
    Trace& t = ctx_.trace;
    const uint8_t* payload = nullptr;
    uint32_t size = 0;
    if (!PesPayload(pkt, n, t, "VOB: a video packet with a broken header was dropped\n", payload, size)) return;
    bool hasPts = HasPts(pkt, n);
    uint32_t pts = hasPts ? GetPesPTS(pkt, n) + kPtsShift : kNoPts;
    if (size > kVidBufSize - vidLen) {
        // The picture being cut cannot be held: drop it, and go on at the
        // next picture start so nothing of it reaches another picture. The
        // time stamp of this packet belongs to that next picture.
        t.Print("VOB: a picture outgrew the video buffer (%u bytes); %u bytes dropped\n", kVidBufSize, vidLen);
        vidLen = 0;
        ResetCut();
        vidOverflow_ = true;
        curPTS = pts;
        nextPTS = kNoPts;
        if (hasPts) ptsState = 1;
    } else if (hasPts) {
        if (ptsState == 0) {
            curPTS = pts;
            ptsState = 1;
        } else {
            nextPTS = pts;
        }
    }
    if (!VideoRoom(vidLen + size)) {
        t.Print("ERROR: Buffer allocation failed! %u video bytes dropped\n", vidLen + size);
        vidLen = 0;
        vidOverflow_ = true;
        ResetCut();
        return;
    }
    if (size > 0) std::memcpy(vidBuf_.get() + vidLen, payload, size);
    vidLen += size;
    CutPictures();
}

bool VobParser::VideoRoom(uint32_t bytes) {
    if (bytes <= vidRoom_) return true;
    const size_t want = GrownPayloadSize(vidRoom_, bytes, kVidBufSize);
    PayloadPtr grown = Allocate(want);
    if (!grown) return false;
    if (vidLen > 0) std::memcpy(grown.get(), vidBuf_.get(), vidLen);
    vidBuf_ = std::move(grown);
    vidRoom_ = static_cast<uint32_t>(want);
    return true;
}

void VobParser::CutPictures() {
    for (;;) {
        uint8_t* v = vidBuf_.get();
        if (!unitFound_) {
            ptrdiff_t a = FindStartCode2(v + cutScanned_, vidLen - cutScanned_, kCodePicture, kCodeSequence);
            if (a < 0) {
                if (vidOverflow_ && vidLen > 3) {  // still inside the dropped picture
                    std::memmove(v, v + vidLen - 3, 3);
                    vidLen = 3;
                    cutScanned_ = 0;
                }
                // The last three bytes may begin a code the next packet completes.
                if (vidLen > 3) cutScanned_ = std::max(cutScanned_, vidLen - 3);
                return;
            }
            a += cutScanned_;
            if (vidOverflow_) {
                if (a > 0) std::memmove(v, v + a, vidLen - static_cast<uint32_t>(a));
                vidLen -= static_cast<uint32_t>(a);
                a = 0;
                vidOverflow_ = false;
            }
            unitFound_ = true;
            cutScanned_ = static_cast<uint32_t>(std::max<size_t>(kMinUnit, static_cast<size_t>(a) + 4));
        }
        // The unit ends at the next code from here; what lies before
        // cutScanned_ was searched when an earlier packet arrived.
        const uint32_t from = cutScanned_;
        if (from >= vidLen) return;
        ptrdiff_t b = FindStartCode2(v + from, vidLen - from, kCodePicture, kCodeSequence);
        if (b < 0) {
            if (vidLen > 3) cutScanned_ = std::max(from, vidLen - 3);
            return;
        }
        uint32_t unit = from + static_cast<uint32_t>(b);
        MuxNodePtr node = NewVideoNode(unit, curPTS, &ctx_.trace);
        curPTS = nextPTS;
        nextPTS = kNoPts;
        if (node) std::memcpy(node->data.get(), v, unit);
        std::memmove(v, v + unit, vidLen - unit);
        vidLen -= unit;
        ResetCut();
        if (node) {
            int type = NodePictureType(*node);
            frames.QueuePicture(std::move(node), type);
        }
    }
}

void VobParser::AudioPacket(const uint8_t* pkt, uint32_t n) {
    Trace& t = ctx_.trace;
    const uint8_t* payload = nullptr;
    uint32_t size = 0;
    if (!PesPayload(pkt, n, t, "VOB: an audio packet with a broken header was dropped\n", payload, size)) return;
    if (size > kAudBufSize - audLenV) {
        t.Print("VOB: %u audio bytes without a frame header dropped\n", audLenV);
        audLenV = 0;
    }
    bool waiting = audLenV > 0;
    std::memcpy(audBufV_.get() + audLenV, payload, size);
    audLenV += size;

    uint32_t off = 0;
    // The frame begun in an earlier packet keeps the time base it began under.
    if (waiting) {
        uint32_t flen = AudioFrameAt(audBufV_.get(), audLenV);
        if (flen > 0 && flen <= audLenV) {
            EmitAudio(audBufV_.get(), flen);
            off = flen;
        }
    }
    if (HasPts(pkt, n)) {
        audBasePTS = GetPesPTS(pkt, n) + kPtsShift;
        audFrameNo = 0;
    }
    // Cut the frames that are whole; keep a partial one for the next packet.
    uint8_t* a = audBufV_.get();
    uint32_t dropped = 0;
    while (off < audLenV) {
        if (a[off] != 0xFF) {  // no header can begin before the next sync byte
            const void* sync = std::memchr(a + off, 0xFF, audLenV - off);
            const uint32_t to = sync != nullptr ? static_cast<uint32_t>(static_cast<const uint8_t*>(sync) - a) : audLenV;
            dropped += to - off;
            off = to;
            continue;
        }
        uint32_t flen = AudioFrameAt(a + off, audLenV - off);
        if (flen == 0) {
            ++off;
            ++dropped;
            continue;
        }
        if (flen > audLenV - off) break;
        EmitAudio(a + off, flen);
        off += flen;
    }
    // A lone 0xFF at the end may be the start of the next header.
    if (off == audLenV && audLenV > 0 && dropped > 0 && a[audLenV - 1] == 0xFF) {
        --off;
        --dropped;
    }
    if (dropped > 0) t.Print("VOB: %u audio bytes without a frame header dropped\n", dropped);
    uint32_t left = audLenV - off;
    if (left > 0 && off > 0) std::memmove(a, a + off, left);
    audLenV = left;
}

void VobParser::EmitAudio(const uint8_t* frame, uint32_t n) {
    int bitRate = 0, rate = 0;
    LayerIIRates(frame, n, bitRate, rate);
    if (rate <= 0) return;
    if (audBasePTS == kNoPts) {
        ctx_.trace.Level(1, "VOB: an audio frame before the first audio time stamp was dropped\n");
        return;
    }
    uint64_t offset = uint64_t{audFrameNo} * 1152u * 90000u / static_cast<uint32_t>(rate);
    ++audFrameNo;
    MuxNodePtr node = NewAudioNode(n, audBasePTS + static_cast<uint32_t>(offset), &ctx_.trace);
    if (!node) return;
    std::memcpy(node->data.get(), frame, n);
    Hand(std::move(node));
}

void VobParser::FlushHoldQueue() {
    if (vidBuf_ && vidLen > 0 && !vidOverflow_) {
        // The last picture takes the queue's way like every other: a
        // reference picture first releases the group held before it, so
        // both get their display-order times.
        if (MuxNodePtr node = NewVideoNode(vidLen, curPTS, &ctx_.trace)) {
            std::memcpy(node->data.get(), vidBuf_.get(), vidLen);
            int type = NodePictureType(*node);
            frames.QueuePicture(std::move(node), type);
        }
        vidLen = 0;
        ResetCut();
        curPTS = nextPTS;
        nextPTS = kNoPts;
    }
    frames.FlushHoldQueue();
}

}  // namespace velmora
