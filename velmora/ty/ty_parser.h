// The ty parser: turns 128 KiB ty chunks into picture and audio-frame nodes
// for its packet sink (the job's writer). One parser per job; all state
// lives here. The driver runs Startup on the first chunks of a source,
// gives Info() to the writer's Begin, then ReplayStartChunks and
// ParseChunk for every further chunk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/mux_node.h"
#include "common/payload_pool.h"
#include "velmora/core/job_context.h"
#include "velmora/core/packet_sink.h"
#include "velmora/core/stream_info.h"
#include "velmora/ty/chunk_source.h"

namespace velmora {

struct JobContext;
class InputStream;

class TyParser {
public:
    // Assembly buffer limits; nothing grows per record (the picture buffer
    // grows by doubling to the largest picture held across a chunk).
    static constexpr uint32_t kFrameBufSize = 1u << 20;      // one picture
    static constexpr uint32_t kAudBufSize = 128u * 1024;     // raw audio records of one packet
    static constexpr uint32_t kPendingSize = 131072;         // the packet being completed
    static constexpr uint32_t kScratchSize = 256u * 1024;    // first-PTS gathering of the analysis
    static constexpr int kAnalysisChunks = 10;

    explicit TyParser(JobContext& ctx, PacketSink* sink = nullptr);
    virtual ~TyParser();
    TyParser(const TyParser&) = delete;
    TyParser& operator=(const TyParser&) = delete;

    virtual int checkNumRecs(const uint8_t* chunk, size_t len);  // record count, 0 = bad chunk
    virtual int ParseChunk(const uint8_t* chunk, size_t len);    // 0, or -1 = rejected by the sequencing checks
    // The analysis of the first chunks of `source` (a file, a socket); 0 or
    // -1. The chunks it took are held for ReplayStartChunks.
    virtual int Startup(ChunkSource& source);
    // The same on chunks read one at a time from `in`.
    int Startup(InputStream& in);
    // The analysed chunks through the parser, once the writer has begun.
    virtual void ReplayStartChunks();

    // What the driver asks of the parser.
    virtual bool TakesShortChunks() const { return false; }  // a short last read is parsed
    virtual bool PumpsAfterChunk() const { return analysisDone != 0; }
    // End of the input: true when the parser handed on what it still held.
    virtual bool EndOfInput() { return false; }
    // The stream facts for the writer's Begin.
    StreamInfo Info() const;

    virtual void SetSink(PacketSink* sink) { sink_ = sink; }

    RecorderFamily tivoType = RecorderFamily::kUnknown;
    std::vector<uint64_t> badChunks;  // offsets of skipped chunks, in file order
    uint32_t frameDuration = 3003;    // 3600 for 25 Hz material
    bool is25Hz = false;
    bool referenceFound = false;      // the analysis found the reference audio frame
    int32_t audioHdrLen = 11;
    AudioCoding audioType = AudioCoding::kLayerII;
    uint32_t standardAudioSize = 0, standardFrameLength = 0, standardAudioDiff = 6480;
    uint32_t firstVidPTS = 0xFFFFFFFF, firstAudPTS = 0xFFFFFFFF;
    int64_t chunkPos = -1;            // offset of the chunk being parsed; set by the driver
    int analysisDone = 0;

    // Assembly state.
    int32_t seqState = 0;      // 0 waiting for the first sequence-header record, 2 assembling
    int32_t audioStarted = 0;  // 1 once the early-audio gate let a packet through
    uint32_t frameLen = 0;
    uint32_t framePTS = 0;
    int64_t framePos = -1;
    int32_t seqPending = 0;
    bool frameOverflow = false;  // the picture outgrew frameBuf; dropped when it closes
    uint32_t audLen = 0;
    bool audOpen = false;
    bool audOverflow = false;    // the gathering outgrew audBuf; the rest of the packet is dropped
    bool havePending = false;    // pendingAudio holds a packet start
    uint32_t pendingSize = 0;
    uint32_t pendingKind = 0;    // 0 unknown, 1 MPEG audio, 2 AC-3
    MuxNodePtr heldAudio;        // last finished audio frame, held back one step

    // Sequencing state.
    uint8_t lastFirst4[4] = {0, 0, 0, 0};
    uint32_t lastHeaderLen = 0;
    uint32_t lastVidPTS = 0, lastAudPTS = 0, lastSeq = 0, seqSeen = 0;
    // Chunks refused since the chunk that set lastSeq: each may have carried
    // one step of the sequence value.
    uint32_t refusedSinceSeq = 0;

protected:
    void Hand(MuxNodePtr node);

    JobContext& ctx_;
    PacketSink* sink_;

private:
    // The record walk and assembly.
    void WalkRecords(const uint8_t* chunk, size_t len);
    void VideoRecord(int subType, uint32_t recSize, const uint8_t* payload, uint32_t n, int recIndex,
                     size_t chunkOffset);
    void StartFrame(const uint8_t* data, uint32_t n);
    void AppendFrame(const uint8_t* data, uint32_t n);
    // The records of the picture in the chunk being parsed are only
    // referenced, so a picture is usually copied once, straight into its
    // node; at the end of a chunk they are copied into frameBuf_, or, when
    // the sink takes lent bytes and the chunk lies in a map of the input,
    // kept as they are with a hold on the map.
    void KeepFrameSlices();
    // frameBuf_ holds at least `bytes` (at most kFrameBufSize), keeping
    // what it held.
    void FrameRoom(uint32_t bytes);
    // The first `n` bytes of the picture into `out`.
    void CopyFrame(uint8_t* out, uint32_t n) const;
    // Forgets the picture's bytes.
    void ClearFrame();
    // Pictures may point into the input's map (see LentBytes).
    bool LendsPictures() const;
    // A hold on the map of the chunk being parsed; empty when it has none.
    const MappedHold& ChunkHold();
    // The picture (`len` bytes) as a node that owns its first bytes and
    // points into the map for the rest; null when it cannot be lent (the
    // caller copies it).
    MuxNodePtr LendPicture(uint32_t len);
    void ClosePicture();
    void AudioRecord(int subType, const uint8_t* payload, uint32_t n);
    void FinishAudio();     // a new packet start closes the gathered audio
    void CompleteAudio();   // pads or cuts the pending packet to one frame and hands it on
    void TakePending(uint32_t from);  // the gathered audio from byte `from` on becomes the pending packet

    // The sequencing checks; 0 to parse the chunk, -1 to reject it.
    int CheckChunk(const uint8_t* chunk, size_t len);

    // Recovery from damaged chunks (damage_recovery.cpp). A chunk that
    // checkNumRecs refuses, part headers aside, lost what it carried: the
    // picture and audio packet being assembled are dropped, the video waits
    // for the next I-picture and the audio for the next packet start.
    void NoteRefused(const uint8_t* chunk, size_t len);
    void MeetRefused();  // the refusals before chunkPos, at the next ParseChunk
    void DropAssembly();
    // While awaiting a picture start after damage: true when the record was
    // taken care of here (skipped, or it opened the next picture's PES header).
    bool AwaitPictureStart(int subType, uint32_t recSize, const uint8_t* payload, uint32_t n);
    bool PassVideo(MuxNode& node);  // false: dropped while the video resynchronises
    void ReportVideoResumed();
    void NoteAudioOut(uint32_t pts);
    enum class Resync { kNone, kAwaitKey, kLeadingB };
    struct Refusal {
        int64_t firstPos, lastPos;
        uint32_t count;
        uint32_t damaged;      // chunks of the run that are no part headers
        int64_t firstDamaged;  // offset of the first of them
    };
    std::vector<Refusal> refused_;  // in input order, not yet met by ParseChunk
    Resync resync_ = Resync::kNone;
    bool awaitStart_ = false;  // records of the dropped picture are still coming
    uint32_t droppedPictures_ = 0;
    uint32_t lastVideoOut_ = kNoPts, lastAudioOut_ = kNoPts;
    uint32_t resumePts_ = kNoPts, keptBefore_ = kNoPts;  // of the resumed video, for its log line
    bool audioResync_ = false;

    // From the thread's payload pool: a job (or a fuzz input) that makes a
    // new parser on the same thread takes these back without the system
    // allocator mapping and clearing them again. Contents are unspecified;
    // every buffer is read only up to what was written into it. Each is
    // taken when first needed.
    PayloadPtr frameBuf_;
    uint32_t frameRoom_ = 0;    // bytes frameBuf_ holds
    uint32_t frameCopied_ = 0;  // bytes of the picture in frameBuf_; the slices follow
    struct FrameSlice {
        const uint8_t* data;
        uint32_t length;
    };
    std::vector<FrameSlice> frameSlices_;
    // Bytes of the picture in chunks before this one that stay in the map;
    // they follow frameBuf_'s and come before frameSlices_.
    LentBytes frameLent_;
    const uint8_t* chunk_ = nullptr;  // the chunk being parsed
    size_t chunkLen_ = 0;
    MappedHold chunkHold_;
    bool chunkHoldAsked_ = false;
    PayloadPtr audBuf_;
    PayloadPtr pending_;
    PayloadPtr lastHeader_;     // the record table of the chunk before
    uint32_t lastHeaderRoom_ = 0;
    // The chunks the analysis took, until they are replayed: a copy, or the
    // source's own bytes when it keeps them (KeepsChunks).
    struct HeldChunk {
        const uint8_t* bytes = nullptr;
        PayloadPtr copy;
        size_t len = 0;
        uint64_t offset = 0;
    };
    std::vector<HeldChunk> startChunks_;
};

}  // namespace velmora
