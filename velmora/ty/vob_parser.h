// VOB and MPEG program stream input: cuts the input into packs, takes the
// video and MPEG audio PES payloads out of them and rebuilds one node per
// picture and per audio frame. Pictures pass the holding queue
// (frame_queue.h), which gives each a time stamp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "velmora/ty/frame_queue.h"
#include "velmora/ty/ty_parser.h"

namespace velmora {

class VobParser : public TyParser {
public:
    static constexpr uint32_t kInBufSize = 131072;
    // A picture may be as large as the MPEG-2 main-level buffer (229376
    // bytes), so the picture buffer is the ty parser's picture size.
    static constexpr uint32_t kVidBufSize = kFrameBufSize;
    static constexpr uint32_t kAudBufSize = 131072;
    static constexpr uint32_t kPtsShift = 9000000;  // input time stamps move 100 seconds later
    static constexpr uint32_t kMinUnit = 200;       // a picture unit is never shorter

    explicit VobParser(JobContext& ctx, PacketSink* sink = nullptr);
    ~VobParser() override;

    int checkNumRecs(const uint8_t* chunk, size_t len) override;  // always 100
    int ParseChunk(const uint8_t* data, size_t len) override;     // any length; 0
    // Looks at the first read of the source and leaves it to the pump.
    int Startup(ChunkSource& source) override;
    using TyParser::Startup;
    void ReplayStartChunks() override {}
    void SetSink(PacketSink* sink) override {
        TyParser::SetSink(sink);
        frames.sink = sink;
    }
    bool TakesShortChunks() const override { return true; }
    bool PumpsAfterChunk() const override { return inBuf_ != nullptr && packSize > 0; }
    bool EndOfInput() override {
        FlushHoldQueue();
        return true;
    }

    // End of input: the bytes still in vidBuf become the last picture, then
    // the holding queue is timed and handed on.
    void FlushHoldQueue();

    int32_t packSize = 0;
    uint32_t inLen = 0;
    uint32_t vidLen = 0;
    uint32_t audLenV = 0;
    int32_t ptsState = 0;
    uint32_t curPTS = kNoPts, nextPTS = kNoPts;
    uint32_t audBasePTS = kNoPts, audFrameNo = 0;
    FrameQueue frames;

    const uint8_t* vidData() const { return vidBuf_.get(); }
    const uint8_t* audData() const { return audBufV_.get(); }

private:
    void WalkPack(const uint8_t* pack, uint32_t n);
    void VideoPacket(const uint8_t* pkt, uint32_t n);
    void AudioPacket(const uint8_t* pkt, uint32_t n);
    void CutPictures();
    // vidBuf holds at least `bytes` (at most kVidBufSize), keeping what it
    // held; false when there is no memory for it.
    bool VideoRoom(uint32_t bytes);
    void ResetCut() {
        unitFound_ = false;
        cutScanned_ = 0;
    }
    void CutAudioFrames();
    void EmitAudio(const uint8_t* frame, uint32_t n);

    PayloadPtr inBuf_;
    PayloadPtr vidBuf_;  // taken at the first video packet, grown as pictures need
    uint32_t vidRoom_ = 0;
    PayloadPtr audBufV_;
    bool vidOverflow_ = false;  // the picture being cut outgrew vidBuf; dropped at its end
    // The search for the unit being cut in vidBuf, kept between packets so
    // a picture is searched once however many packets carry it: whether its
    // first code was found and how far the search got.
    bool unitFound_ = false;
    uint32_t cutScanned_ = 0;
};

}  // namespace velmora
