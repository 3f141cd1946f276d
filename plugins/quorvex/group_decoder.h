// Decodes one group of pictures (libavcodec) and writes a stretch of it,
// in display order, as a YUV4MPEG file for the encoder. The cut editor
// decodes its groups with the same code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "velmora/output/quorvex_api.h"

struct AVCodecContext;
struct AVFrame;

namespace quorvex {

// What the group's sequence header says of its pictures.
struct SequenceFacts {
    int width = 0, height = 0;
    int aspectCode = 0;     // aspect_ratio_information
    int frameRateCode = 0;  // frame_rate_code
    bool progressive = false;
};

// The fields a decoded picture shows: two, three when it repeats its first
// field. The frame editor's list and the engine's cut points count by it.
int FieldCount(const AVFrame* frame);

// The first sequence header (and its extension) of `data`; false when none fits.
bool ReadSequence(const uint8_t* data, size_t size, SequenceFacts& out);

// The YUV4MPEG stream header for pictures of `facts` with the given field
// order; empty when the frame rate or aspect code is not a valid one.
std::string Y4mHeader(const SequenceFacts& facts, bool topFieldFirst);

class GroupDecoder {
public:
    GroupDecoder() = default;
    ~GroupDecoder();
    GroupDecoder(const GroupDecoder&) = delete;
    GroupDecoder& operator=(const GroupDecoder&) = delete;

    // Sizes 1 .. 4095; false when the decoder cannot be made.
    bool Setup(int width, int height);
    // The DLLDecodeData of quorvex_api.h.
    int Decode(const char* y4mPath, const QuorvexNode* first, int which, int frameIndex);

    // Decodes the group at `first` (an I-picture carrying its sequence
    // header, up to the next I-picture and the B-pictures after it): its
    // pictures in display order, from the first to the one before the next
    // I-picture. False when the group cannot be decoded at all.
    bool DecodeGroup(const QuorvexNode* first);
    size_t pictureCount() const { return pictures_.size(); }
    // Valid until the next DecodeGroup.
    const AVFrame* picture(size_t i) const { return pictures_[i].frame; }
    const SequenceFacts& sequence() const { return facts_; }

private:
    struct Picture {
        AVFrame* frame = nullptr;
        uint32_t pts = 0;
    };
    bool Collect(const QuorvexNode* first, uint32_t endPts, bool bounded);
    void Take();
    void Clear();

    AVCodecContext* ctx_ = nullptr;
    int width_ = 0, height_ = 0;
    SequenceFacts facts_;
    std::vector<Picture> pictures_;  // display order
};

}  // namespace quorvex
