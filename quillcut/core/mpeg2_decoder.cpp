#include "quillcut/core/mpeg2_decoder.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
}

namespace velmora::quillcut {

namespace {

class BitWriter {
public:
    explicit BitWriter(std::vector<uint8_t>& out) : out_(out) {}
    void Put(uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            acc_ = static_cast<uint8_t>((acc_ << 1) | ((value >> i) & 1u));
            if (++count_ == 8) {
                out_.push_back(acc_);
                acc_ = 0;
                count_ = 0;
            }
        }
    }

private:
    std::vector<uint8_t>& out_;
    uint8_t acc_ = 0;
    int count_ = 0;
};

constexpr uint8_t kSequenceEnd[4] = {0x00, 0x00, 0x01, 0xB7};

std::string AvError(const char* what, int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return std::string(what) + ": " + text;
}

}  // namespace

std::vector<uint8_t> SequenceHeaderFor(uint32_t width, uint32_t height) {
    std::vector<uint8_t> out;
    BitWriter w(out);
    w.Put(0x000001B3, 32);
    w.Put(width & 0xFFF, 12);
    w.Put(height & 0xFFF, 12);
    w.Put(2, 4);        // aspect ratio 4:3 (shown as stored; it does not change decoding)
    w.Put(4, 4);        // frame rate code 29.97 (not known from a key record; decoding ignores it)
    w.Put(0x3FFFF, 18); // bit rate: unknown
    w.Put(1, 1);        // marker
    w.Put(112, 10);     // VBV buffer size (MP@ML)
    w.Put(0, 1);        // constrained parameters
    w.Put(0, 1);        // default intra quantiser matrix
    w.Put(0, 1);        // default non-intra matrix (16 throughout)
    // Sequence extension.
    w.Put(0x000001B5, 32);
    w.Put(1, 4);        // extension id: sequence
    w.Put(0x48, 8);     // main profile, main level; no scalability
    w.Put(0, 1);        // not a progressive sequence
    w.Put(1, 2);        // 4:2:0
    w.Put(width >> 12, 2);
    w.Put(height >> 12, 2);
    w.Put(0, 12);       // bit rate extension
    w.Put(1, 1);        // marker
    w.Put(0, 8);        // VBV buffer size extension
    w.Put(0, 1);        // low delay
    w.Put(0, 2);        // frame rate extension n
    w.Put(0, 5);        // frame rate extension d
    w.Put(0, 3);        // byte alignment
    return out;
}

Mpeg2Decoder::~Mpeg2Decoder() { Release(); }

void Mpeg2Decoder::Release() {
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&ctx_);
    picture_ = {};
    width_ = height_ = 0;
}

bool Mpeg2Decoder::SetSequence(uint32_t width, uint32_t height, std::string& error) {
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) {
        error = "Picture size " + std::to_string(width) + "x" + std::to_string(height) +
                " in the key file is not an MPEG-2 picture size.";
        Release();
        return false;
    }
    if (ctx_ != nullptr && width == width_ && height == height_) return true;
    Release();
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MPEG2VIDEO);
    if (codec == nullptr) {
        error = "The MPEG-2 video decoder is missing from libavcodec.";
        return false;
    }
    ctx_ = avcodec_alloc_context3(codec);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (ctx_ == nullptr || frame_ == nullptr || packet_ == nullptr) {
        Release();
        error = "Out of memory for the MPEG-2 decoder.";
        return false;
    }
    // One picture in, that picture out: key frames are decoded one by one.
    ctx_->flags |= AV_CODEC_FLAG_LOW_DELAY;
    ctx_->thread_count = 1;
    int r = avcodec_open2(ctx_, codec, nullptr);
    if (r < 0) {
        error = AvError("The MPEG-2 decoder could not start", r);
        Release();
        return false;
    }
    width_ = width;
    height_ = height;
    sequence_ = SequenceHeaderFor(width, height);
    return true;
}

bool Mpeg2Decoder::DecodePicture(std::span<const uint8_t> block, std::string& error) {
    error.clear();
    if (ctx_ == nullptr) {
        error = "The MPEG-2 decoder has no picture size yet.";
        return false;
    }
    // The sequence header, the picture, then a sequence end so the decoder
    // stops at the end of the block.
    input_.assign(sequence_.begin(), sequence_.end());
    input_.insert(input_.end(), block.begin(), block.end());
    input_.insert(input_.end(), kSequenceEnd, kSequenceEnd + sizeof kSequenceEnd);
    const size_t payload = input_.size();
    input_.resize(payload + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    av_packet_unref(packet_);
    packet_->data = input_.data();
    packet_->size = static_cast<int>(payload);

    picture_ = {};
    av_frame_unref(frame_);
    int r = avcodec_send_packet(ctx_, packet_);
    packet_->data = nullptr;
    packet_->size = 0;
    if (r == AVERROR(ENOMEM)) {
        error = "Out of memory decoding the picture.";
        avcodec_flush_buffers(ctx_);
        return false;
    }
    // Other send errors (damaged data) still may leave a picture to take.
    r = avcodec_receive_frame(ctx_, frame_);
    if (r < 0) {
        if (r == AVERROR(ENOMEM)) error = "Out of memory decoding the picture.";
        avcodec_flush_buffers(ctx_);
        return false;
    }
    // Anything else the block gave is dropped; the next block starts afresh.
    AVFrame* spare = av_frame_alloc();
    while (spare != nullptr && avcodec_receive_frame(ctx_, spare) >= 0) av_frame_unref(spare);
    av_frame_free(&spare);
    if (frame_->format != AV_PIX_FMT_YUV420P || frame_->width <= 0 || frame_->height <= 0) {
        error = "The decoder gave a picture that is not 4:2:0.";
        av_frame_unref(frame_);
        return false;
    }
    picture_.width = frame_->width;
    picture_.height = frame_->height;
    picture_.y = frame_->data[0];
    picture_.cb = frame_->data[1];
    picture_.cr = frame_->data[2];
    picture_.yStride = frame_->linesize[0];
    picture_.cStride = frame_->linesize[1];
    picture_.topFieldFirst = frame_->top_field_first != 0;
    picture_.repeatFirstField = frame_->repeat_pict != 0;
    picture_.codingType = frame_->pict_type == AV_PICTURE_TYPE_I   ? 1
                          : frame_->pict_type == AV_PICTURE_TYPE_P ? 2
                          : frame_->pict_type == AV_PICTURE_TYPE_B ? 3
                                                                   : 0;
    return true;
}

}  // namespace velmora::quillcut
