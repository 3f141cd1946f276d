// The packet writers both scheduling variants share: pictures into video
// packs, audio turns into audio packs, and the packs of a block or group
// kept in memory until their clock is known.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/ps_writer.h"
#include "velmora/core/job_context.h"
#include "velmora/output/program_stream_mux.h"
#include "velmora/output/vob_nav_pack.h"

namespace velmora {

namespace {

// A standard pack closed by header stuffing has at most this many bytes free.
constexpr uint32_t kProgramStuffBand = 24;
// VOB and GOP packs: at exactly this many bytes free a padding packet closes the pack.
constexpr uint32_t kOnePesPadBand = 10;
// Below this many free bytes an audio pack is closed by header stuffing
// (a padding packet needs at least six).
constexpr uint32_t kAudioStuffBelow = 7;
constexpr uint32_t kAc3HeaderSize = 4;

uint32_t NodeAudioCoding(const MuxNode& node) { return node.size > 0 && node.data && node.data[0] == 0x0B ? 2 : 1; }

// Completed packs handed to the file at a time.
constexpr size_t kWriteBatch = size_t{1} << 20;
// A pack holding this many assembled bytes or more goes to the file in its
// own buffer; below it, a copy next to the pack header costs less than a
// buffer and a piece of the gathering write.
constexpr uint32_t kHandOverBytes = 512;

}  // namespace

uint8_t* ProgramStreamMux::NewPackHead(uint32_t head) {
    uint8_t* p = packStore_.Reserve(head);
    packs_.push_back({static_cast<size_t>(p - packStore_.bytes.data()), head});
    return p;
}

void ProgramStreamMux::PutPackHeader(uint8_t* p) {
    const uint64_t clock = TakePackClock();
    if (!RestampsPacks()) WritePackHeader(std::span<uint8_t>(p, kPackHeaderSize), clock, muxRate);
}

void ProgramStreamMux::HandOver(PackBuffer& pack, uint32_t n) {
    packStore_.Splice(pack.bytes(), n);
    packStore_.keep.push_back(pack.Take());
}

// A picture's payload read in order: its own bytes, then the lent pieces.
class ProgramStreamMux::PictureBytes {
public:
    explicit PictureBytes(const MuxNode& pic)
        : lent_(pic.lent.get()), at_(pic.data.get()), left_(pic.data ? pic.size : 0),
          remaining_(pic.data ? PayloadBytes(pic) : 0) {}

    uint32_t remaining() const { return remaining_; }
    // The next `n` bytes (at most remaining()) into `out`.
    void CopyTo(uint8_t* out, uint32_t n) {
        Take(n, [&](const uint8_t* p, uint32_t k) {
            std::memcpy(out, p, k);
            out += k;
        });
    }
    // The next `n` bytes spliced into `block`, as they lie.
    void SpliceInto(GatherBlock& block, uint32_t n) {
        Take(n, [&](const uint8_t* p, uint32_t k) { block.Splice(p, k); });
    }

private:
    template <typename Use>
    void Take(uint32_t n, Use use) {
        remaining_ -= n;
        while (n > 0) {
            while (left_ == 0) {
                const LentBytes::Slice& s = lent_->slices[next_++];
                at_ = s.data;
                left_ = s.length;
            }
            const uint32_t k = std::min(n, left_);
            use(at_, k);
            at_ += k;
            left_ -= k;
            n -= k;
        }
    }

    const LentBytes* lent_;
    uint32_t next_ = 0;        // the lent piece after the current one
    const uint8_t* at_;        // in the current piece
    uint32_t left_;            // of it
    uint32_t remaining_;
};

void ProgramStreamMux::StampStoredPacks(uint64_t step) {
    for (size_t i = blockFrom_; i < packs_.size(); ++i) {
        // A pack with a splice is a video pack: only its header is restamped.
        RestampPack(packStore_.bytes.data() + packs_[i].at, packs_[i].head, scr, muxRate);
        scr += step;
    }
}

void ProgramStreamMux::WriteStoredPacks() {
    packsWritten_ += storedPacks();
    blockFrom_ = packs_.size();
    if (packs_.size() * packSize >= kWriteBatch) FlushStoredPacks();
}

void ProgramStreamMux::FlushStoredPacks() {
    packsWritten_ += storedPacks();
    blockFrom_ = 0;
    if (packs_.empty()) return;
    // The store goes to the file as it is (its own bytes and the spliced
    // picture bytes, no copy); a written spare comes back.
    const int64_t expected = static_cast<int64_t>(packs_.size() * packSize);
    packs_.clear();
    // A page of the input lost under its map reads as zeros: the pictures
    // spliced from it would go out damaged.
    for (const MappedHold& h : packStore_.holds) {
        if (!h.struck() || failed()) continue;
        ctx.trace.Print("Failed to read the recording: part of it was lost before its pictures were written (%s)\n",
                        std::strerror(EIO));
        MarkFailed();
    }
    const int64_t n = mainFile.WriteGather(packStore_);
    packStore_.Clear();
    if (n != expected && !failed()) {
        ctx.trace.Print("Failed to write file %s: %s\n", mainFile.name().c_str(),
                        std::strerror(mainFile.lastError() != 0 ? mainFile.lastError() : EIO));
        MarkFailed();
    }
}

void ProgramStreamMux::AddStuffing(PackBuffer& pack, uint32_t count) {
    if (count == 0 || pack.pesOffset < 0) return;
    uint8_t* pes = pack.bytes() + pack.pesOffset;
    const uint32_t at = static_cast<uint32_t>(pack.pesOffset) + kPesHeaderBase + pes[8];
    if (pack.size + count > kMaxPackSize || pes[8] + count > 255) return;
    std::memmove(pack.bytes() + at + count, pack.bytes() + at, pack.size - at);
    std::memset(pack.bytes() + at, 0xFF, count);
    pes[8] = static_cast<uint8_t>(pes[8] + count);
    AddPesPacketLength(std::span<uint8_t>(pes, pack.size - static_cast<uint32_t>(pack.pesOffset)), count);
    pack.size += count;
    stuffedBytes += count;
}

void ProgramStreamMux::EmitVideoPack() {
    const uint32_t space = packSize - static_cast<uint32_t>(kPackHeaderSize);
    // The picture rules close a pack exactly or with a 10-byte padding
    // band; a pack left open has more than 10 bytes free (more than 24 for
    // a plain program stream), and that is all a pack written early (at a
    // group start, before a header that would not fit, at the end) can
    // hold. So a padding packet, 6 bytes and more, always fits.
    const uint32_t free = space - videoPack.size;
    if (free > 0) WritePaddingPacket(std::span<uint8_t>(videoPack.bytes() + videoPack.size, free), free);
    const bool handOver = videoPack.size >= kHandOverBytes;
    uint8_t* p = NewPackHead(handOver ? static_cast<uint32_t>(kPackHeaderSize) : packSize);
    PutPackHeader(p);
    if (handOver)
        HandOver(videoPack, space);
    else
        std::memcpy(p + kPackHeaderSize, videoPack.bytes(), space);
    videoPack.Clear();
}

void ProgramStreamMux::EmitAudioPack() {
    PesHeader h;
    const bool ac3 = audioPack.kind == 2;
    h.streamId = ac3 ? kStreamPrivate1 : kStreamMpegAudio;
    h.pts = audioPack.pts;
    if (!audioPesStarted) {
        h.pstd = true;
        h.pstdScale = static_cast<uint8_t>(audioStdScale);
        h.pstdSize = static_cast<uint16_t>(audioStdSize);
    }
    const uint32_t extra = ac3 ? kAc3HeaderSize : 0;
    const size_t used = kPackHeaderSize + PesHeaderSize(h) + extra + audioPack.size;
    size_t free = used < packSize ? packSize - used : 0;
    if (free > 0 && free < kAudioStuffBelow) {
        h.stuffing = static_cast<uint8_t>(free);
        free = 0;
    }
    // The headers are built here; the audio bytes, with the padding after
    // them, go in the pack's own buffer when it is well filled.
    const size_t headers = kPackHeaderSize + PesHeaderSize(h) + extra;
    const bool handOver = audioPack.size >= kHandOverBytes;
    uint8_t* p = NewPackHead(handOver ? static_cast<uint32_t>(headers) : packSize);
    PutPackHeader(p);
    size_t at = kPackHeaderSize;
    at += WritePesHeader(std::span<uint8_t>(p + at, packSize - at), h, extra + audioPack.size);
    if (ac3) {
        // Sub-stream 0x80, the frames that start here, the first access unit pointer.
        p[at] = 0x80;
        p[at + 1] = static_cast<uint8_t>(std::min<uint32_t>(audioPack.frameStarts, 255));
        const uint32_t first = audioPack.frameStarts > 0 ? audioPack.firstFrameOffset + 1 : 0;
        p[at + 2] = static_cast<uint8_t>(first >> 8);
        p[at + 3] = static_cast<uint8_t>(first);
        at += kAc3HeaderSize;
    }
    if (handOver) {
        if (free > 0) WritePaddingPacket(std::span<uint8_t>(audioPack.bytes() + audioPack.size, free), free);
        HandOver(audioPack, packSize - static_cast<uint32_t>(headers));
    } else {
        std::memcpy(p + at, audioPack.bytes(), audioPack.size);
        at += audioPack.size;
        if (free > 0) WritePaddingPacket(std::span<uint8_t>(p + at, packSize - at), free);
    }
    audioPesStarted = true;
    const uint32_t kind = audioPack.kind;
    audioPack.Clear();
    audioPack.kind = kind;
}

void ProgramStreamMux::EmitNavPack() {
    uint8_t* p = NewPack();
    BuildNavPack(std::span<uint8_t>(p, packSize), packSize, TakePackClock(), muxRate);
    videoStdScale = 1;
    videoStdSize = 232;
    audioStdScale = 0;
    audioStdSize = 32;
}

void ProgramStreamMux::EmitPartialPacks() {
    if (!videoPack.empty()) EmitVideoPack();
    if (!audioPack.empty()) EmitAudioPack();
}

void ProgramStreamMux::PackPicture(MuxNode& pic, bool startPes, uint32_t pts, uint32_t dts, VideoRules rules) {
    pictureSpliced_ = false;
    WritePictureBytes(pic, startPes, pts, dts, rules);
    if (pictureSpliced_) {
        packStore_.keep.push_back(std::move(pic.data));
        if (pic.lent)
            for (uint32_t i = 0; i < pic.lent->holdCount; ++i) packStore_.holds.push_back(std::move(pic.lent->holds[i]));
    }
    pictureSpliced_ = false;
}

void ProgramStreamMux::WritePictureBytes(const MuxNode& pic, bool startPes, uint32_t pts, uint32_t dts,
                                         VideoRules rules) {
    const uint32_t space = packSize - static_cast<uint32_t>(kPackHeaderSize);
    PictureBytes src(pic);
    if (vob && pic.mark && secondFile.isOpen()) ChapterLine("CHAP: ", pic.pts);

    bool header = startPes || videoPack.empty();
    bool stamped = startPes;  // only the first header of a picture carries its time stamps
    for (;;) {
        if (header) {
            PesHeader h;
            h.streamId = kStreamVideo;
            if (stamped && pts != kNoPts) {
                h.pts = pts;
                h.dts = dts;
            }
            if (!videoPesStarted) {
                h.pstd = true;
                h.pstdScale = static_cast<uint8_t>(videoStdScale);
                h.pstdSize = static_cast<uint16_t>(videoStdSize);
            }
            const uint32_t len = static_cast<uint32_t>(PesHeaderSize(h));
            // No room left behind the open packet: close the pack first, so
            // it never grows past packSize.
            if (!videoPack.empty() && videoPack.size + len >= space) EmitVideoPack();
            WritePesHeader(std::span<uint8_t>(videoPack.bytes() + videoPack.size, space - videoPack.size), h, 0);
            videoPack.pesOffset = static_cast<int32_t>(videoPack.size);
            videoPack.size += len;
            videoPesStarted = true;
        }
        header = true;
        stamped = false;

        const uint32_t remaining = src.remaining();
        const uint32_t total = videoPack.size + remaining;
        auto append = [&](uint32_t n) {
            src.CopyTo(videoPack.bytes() + videoPack.size, n);
            videoPack.size += n;
            uint8_t* pes = videoPack.bytes() + videoPack.pesOffset;
            AddPesPacketLength(std::span<uint8_t>(pes, videoPack.size - static_cast<uint32_t>(videoPack.pesOffset)), n);
        };
        if (rules == VideoRules::kProgram) {
            if (total < space - kProgramStuffBand) {
                append(remaining);
                if (TraceAt(&ctx.trace, 3))
                    ctx.trace.Level(3, "MUX: SMALL: We have only a really small amount left. Just cache the data!\n");
                return;
            }
            if (total <= space) {
                AddStuffing(videoPack, space - total);
                append(remaining);
                EmitVideoPack();
                return;
            }
        } else {
            const bool sizing = vob && sizingTraces_ && TraceAt(&ctx.trace, 3);
            if (total < space - kOnePesPadBand) {
                append(remaining);
                if (sizing)
                    ctx.trace.Level(3, "VOB: SMALL: PASS1: We have only a really small amount left. Just cache the data!\n");
                if (TraceAt(&ctx.trace, 3))
                    ctx.trace.Level(3, "MUX: SMALL: We have only a really small amount left. Just cache the data!\n");
                return;
            }
            if (total == space - kOnePesPadBand) {
                append(remaining);
                if (sizing) ctx.trace.Level(3, "VOB: SMALL: CLOSE: == -10!\n");
                ctx.trace.Level(3, "MUX: CLOSE: == -10\n");
                EmitVideoPack();
                return;
            }
            if (total < space) {
                if (sizing)
                    ctx.trace.Level(3, "VOB: SMALL: CLOSE: > -10 < Max -> Pad == %d\n", static_cast<int>(space - total));
                ctx.trace.Level(3, "MUX: CLOSE: > -10 < Max -> Pad == %d\n", static_cast<int>(space - total));
                AddStuffing(videoPack, space - total);
                append(remaining);
                EmitVideoPack();
                return;
            }
        }
        // More than the pack holds: fill it and go on in a fresh pack.
        if (rules == VideoRules::kOnePes && vob && sizingTraces_)
            ctx.trace.Level(3, "VOB: SMALL: We are in the 'way too much' pump stage!\n");
        ctx.trace.Level(2, "MUX: PUMP: We have 'way to much' left. Just save it and loop!\n");
        if (TraceAt(&ctx.trace, 3)) {
            ctx.trace.Level(3, "buffer->type = 0x%X\n", pic.type);
            ctx.trace.Level(3, "buffer->Size = %d\n", static_cast<int>(PayloadBytes(pic)));
        }
        // The pack's picture bytes are spliced in from the picture itself:
        // they are copied neither into the assembly buffer nor into the store.
        const uint32_t n = space - videoPack.size;
        uint8_t* pes = videoPack.bytes() + videoPack.pesOffset;
        AddPesPacketLength(std::span<uint8_t>(pes, videoPack.size - static_cast<uint32_t>(videoPack.pesOffset)), n);
        const bool handOver = videoPack.size >= kHandOverBytes;
        uint8_t* p = NewPackHead(static_cast<uint32_t>(kPackHeaderSize) + (handOver ? 0 : videoPack.size));
        PutPackHeader(p);
        if (handOver)
            HandOver(videoPack, videoPack.size);
        else
            std::memcpy(p + kPackHeaderSize, videoPack.bytes(), videoPack.size);
        src.SpliceInto(packStore_, n);
        pictureSpliced_ = true;
        videoPack.Clear();
    }
}

uint32_t ProgramStreamMux::NextAudioDts(const MuxQueue& frames) const {
    if (audioFrame_) return audioFrame_->kind;
    return frames.empty() ? kNoPts : frames.front()->kind;
}

bool ProgramStreamMux::AudioTurn(MuxQueue& frames) {
    auto limit = [&] {
        uint32_t l = packSize - 28;
        if (audioPack.kind == 2) l -= 4;
        if (!audioPesStarted) l -= 3;
        return l;
    };
    auto append = [&](uint32_t n) {
        if (n == 0) return;
        if (audioFrameUsed_ == 0) {
            // A frame starts in this pack.
            if (audioPack.pts == kNoPts) audioPack.pts = audioFrame_->pts;
            if (audioPack.frameStarts++ == 0) audioPack.firstFrameOffset = audioPack.size;
        }
        std::memcpy(audioPack.bytes() + audioPack.size, audioFrame_->data.get() + audioFrameUsed_, n);
        audioPack.size += n;
        audioFrameUsed_ += n;
    };
    for (;;) {
        if (!audioFrame_) {
            if (frames.empty()) return false;
            audioFrame_ = frames.PopFront();
            audioFrameUsed_ = 0;
            if (!audioFrame_->data) audioFrame_->size = 0;
            const uint32_t coding = NodeAudioCoding(*audioFrame_);
            if (coding != audioPack.kind) {
                if (!audioPack.empty()) EmitAudioPack();
                audioPack.kind = coding;
                audioKind = static_cast<int>(coding);
            }
        }
        const uint32_t rest = audioFrame_->size - audioFrameUsed_;
        if (audioPack.size + rest < limit()) {
            append(rest);
            audioFrame_.reset();
            continue;
        }
        // Fill the pack with the start of the frame and write it; the rest
        // opens the next pack, which gets its time stamp only from a frame
        // that starts in it.
        append(limit() - audioPack.size);
        EmitAudioPack();
        append(std::min(audioFrame_->size - audioFrameUsed_, limit()));
        if (audioFrameUsed_ >= audioFrame_->size) audioFrame_.reset();
        return true;
    }
}

}  // namespace velmora
