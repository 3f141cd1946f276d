// The program stream multiplexer: queued pictures and audio frames become
// fixed-size packs of an MPEG-2 program stream (".mpg") or, with VOB
// packing, a DVD-style VOB stream (".vob") with its chapter file.
//
// Two scheduling variants share the packet writers: the block multiplexer
// (one second of material per Pump, each second's packs spanning exactly one
// second of clock) and the GOP multiplexer (one group of pictures at a time
// at a constant mux rate, every unit sent a fixed lead before its decoding
// time).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/gather_block.h"
#include "velmora/core/settings.h"
#include "velmora/output/decode_time.h"
#include "velmora/output/queueing_writer.h"

namespace velmora {

constexpr uint32_t kMaxPackSize = kVcdPackSize;

// One pack being assembled. Video packs hold whole PES packets (headers
// included); audio packs hold only the audio bytes, the header is built
// when the pack is written. A well-filled pack's buffer goes to the file
// as it is (spliced into the pack store) and a fresh one takes its place.
struct PackBuffer {
    PayloadPtr buffer = AllocatePayload(kMaxPackSize);
    uint32_t size = 0;
    uint8_t* bytes() { return buffer.get(); }
    // The buffer, for the store to keep until it is written.
    PayloadPtr Take() { return std::exchange(buffer, AllocatePayload(kMaxPackSize)); }
    uint32_t pts = kNoPts;  // audio: time stamp of the first frame that starts in the pack
    uint32_t kind = 0;      // audio coding: 1 MPEG audio, 2 AC-3
    int32_t pesOffset = -1; // video: start of the PES packet open in the pack
    uint32_t frameStarts = 0;       // audio frames that start in the pack
    uint32_t firstFrameOffset = 0;  // offset of the first of them
    bool empty() const { return size == 0; }
    void Clear() {
        size = 0;
        pts = kNoPts;
        pesOffset = -1;
        frameStarts = 0;
        firstFrameOffset = 0;
    }
};

// The block variant; the GOP variant derives from it.
class ProgramStreamMux : public QueueingWriter {
public:
    // `vob` selects VOB packing and mode 3; `packSize` is 2048 or 2324.
    ProgramStreamMux(JobContext& ctx, bool vob, uint32_t packSize);
    ~ProgramStreamMux() override;

    int Open(const std::string& name) override;
    // Pictures are read in order as they are packed, so they may point into
    // the input's map; not through the cut states, which read them whole.
    bool TakesLentBytes() const override;
    int BeginOutput() override;
    void PumpQueues(PumpMode how) override;
    void Close() override;

    // The cut list told the driver to stop reading (a cut to the end of the recording).
    bool ranOut() const { return state() == WriterState::kRanOut; }
    void MarkRanOut() override;
    // Packs written to the main file so far (the leading pack included).
    uint64_t packsWritten() const { return packsWritten_; }

    uint32_t packSize;
    uint32_t muxRate = 25200;
    uint64_t stuffedBytes = 0;
    bool audioIsAc3 = false;
    PackBuffer videoPack;
    PackBuffer audioPack;
    uint64_t scr = 0;
    uint32_t videoBase = kNoPts;
    uint32_t audioBase = kNoPts;
    uint32_t videoBlockStart = kNoPts;
    uint32_t audioBlockStart = kNoPts;
    int pendingVideoBytes = 0;
    int pendingAudioBytes = 0;
    bool vob;
    int audioKind = -1;
    int videoStdScale = 1, videoStdSize = 232, audioStdScale = 0, audioStdSize = 32;
    bool videoPesStarted = false;
    bool audioPesStarted = false;

protected:
    // Which closing rules the video writer follows.
    enum class VideoRules {
        kProgram,  // a PES packet per picture; packs closed by header stuffing (0 to 24 bytes)
        kOnePes,   // VOB and GOP: only I-pictures stamped; 10-byte padding band
    };

    // The clock of the next pack. The block variant stamps its packs again
    // when the block is complete; until then they carry the current clock.
    virtual uint64_t TakePackClock() { return scr; }
    // False where a pack's first header is its last (the GOP variant).
    virtual bool RestampsPacks() const { return true; }
    // The pack header of a new video or audio pack at `p`: written once its
    // clock is known, so the block variant leaves it to the block's stamping.
    void PutPackHeader(uint8_t* p);

    // The block variant sizes each block by packing it, so its VOB packing
    // traces tell each decision as sizing and as writing; the GOP variant
    // has no sizing.
    bool sizingTraces_ = true;

    // Writes one picture whose pts (and dts) are stream times already. Full
    // packs take their part of the picture straight from its payload, which
    // then moves into the pack store until the store is written.
    void PackPicture(MuxNode& pic, bool startPes, uint32_t pts, uint32_t dts, VideoRules rules);
    // One audio turn: frames from `frames` until one audio pack has been
    // written; false when the frames ran out first.
    bool AudioTurn(MuxQueue& frames);
    // Decoding time of the next audio unit a turn would take (kNoPts: none).
    uint32_t NextAudioDts(const MuxQueue& frames) const;
    bool AudioPending(const MuxQueue& frames) const { return audioFrame_ != nullptr || !frames.empty(); }

    void EmitVideoPack();
    void EmitAudioPack();
    void EmitNavPack();
    // The partial packs, video first.
    void EmitPartialPacks();

    // Packs of the current block or group, in order, ready to write.
    uint8_t* NewPack() { return NewPackHead(packSize); }
    // A pack whose first `head` bytes are built at the pointer returned;
    // the other packSize - head bytes are spliced in after it.
    uint8_t* NewPackHead(uint32_t head);
    // The first `n` bytes of `pack` spliced into the pack being stored, and
    // its buffer kept with them (the pack gets a fresh one).
    void HandOver(PackBuffer& pack, uint32_t n);
    // A picture's payload, read in order.
    class PictureBytes;
    size_t storedPacks() const { return packs_.size() - blockFrom_; }
    // Nodes have left the queues.
    void QueuesTaken();
    // Stamps the stored packs with `step` ticks apart from `scr` (block variant).
    void StampStoredPacks(uint64_t step);
    // The current block or group is complete. Completed packs go to the
    // file in batches of about a megabyte: each hand-over to the writing
    // thread costs a wake-up and moves the batch between processor caches.
    void WriteStoredPacks();
    // Everything completed goes to the file now.
    void FlushStoredPacks();

    // The leading pack of a plain program stream. False when it could not be built.
    bool WriteLeadingPack(uint64_t clock);
    void ChapterLine(const char* tag, uint32_t ticks);
    // Chapter points go to the group start nearest to them; a group start
    // is known when its I-picture is queued, the time base only when the
    // first block is written, so the lines wait for both.
    void ChaptersPlaced() override { WriteChapterLines(); }
    void WriteChapterLines();
    // Lowest time stamp in both queues (signed distances, so a wrap cannot mislead).
    uint32_t LowestQueuedPts() const;
    // Largest minus smallest time stamp over both queues; what decides
    // whether enough is queued to write.
    uint32_t QueuedSpan();
    void FinishFiles();

private:
    void WritePictureBytes(const MuxNode& pic, bool startPes, uint32_t pts, uint32_t dts, VideoRules rules);
    void WriteBlockPicture(MuxNode& pic);
    void WriteBlock(MuxQueue& video, MuxQueue& audio);
    void FinalFlush();
    void AddStuffing(PackBuffer& pack, uint32_t count);

    // The completed packs not yet written: their own bytes grow to the
    // largest batch and stay; picture bytes are spliced in.
    GatherBlock packStore_;
    struct StoredPack {
        size_t at;      // offset in packStore_.bytes
        uint32_t head;  // bytes of it there before a splice (packSize when none)
    };
    std::vector<StoredPack> packs_;
    size_t blockFrom_ = 0;  // the current block's first pack; those before wait for the batch
    bool pictureSpliced_ = false;  // the picture being packed has bytes in packStore_
    uint64_t packsWritten_ = 0;
    // The largest queued time stamp, kept as nodes are queued (relative to
    // spanRef_), so the span needs no walk over the queues.
    void NoteQueued(uint32_t pts) override;
    bool spanKnown_ = false;
    uint32_t spanRef_ = 0;
    int32_t spanHigh_ = 0;
    DecodeTimes decodeTimes_;
    // The audio frame a turn is in the middle of, and how much of it is packed.
    MuxNodePtr audioFrame_;
    uint32_t audioFrameUsed_ = 0;
};

// The GOP ("New Format") variant.
class GopStreamMux : public ProgramStreamMux {
public:
    GopStreamMux(JobContext& ctx, bool vob, uint32_t packSize);
    ~GopStreamMux() override;

    int BeginOutput() override;
    void PumpQueues(PumpMode how) override;

    uint32_t gopBoundary = kNoPts;
    uint32_t ptsOffset = kNoPts;
    uint32_t lastAnchorDts = kNoPts;
    uint64_t bytePos = 0;

protected:
    uint64_t TakePackClock() override;
    bool RestampsPacks() const override { return false; }

private:
    // The clock the scheduler compares decoding times with, in 90 kHz ticks.
    uint64_t Now() const;
    void WriteGroup(MuxQueue& video, MuxQueue& audio);
    void WriteGopPicture(MuxNode& pic);
};

}  // namespace velmora
