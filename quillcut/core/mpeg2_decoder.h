// The MPEG-2 video decoder behind the editor (libavcodec). Key frame
// records carry an I-picture without its sequence header, so SetSequence
// builds one (with its sequence extension) from the record's sizes and
// every block fed is decoded behind it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace velmora::quillcut {

// A decoded frame's planes, as the converters read them (4:2:0).
struct YuvPicture {
    int width = 0, height = 0;  // luma samples
    const uint8_t* y = nullptr;
    const uint8_t* cb = nullptr;
    const uint8_t* cr = nullptr;
    int yStride = 0, cStride = 0;
    bool topFieldFirst = true;
    bool repeatFirstField = false;
    int codingType = 0;  // 1 I, 2 P, 3 B

    int chromaWidth() const { return (width + 1) / 2; }
    int chromaHeight() const { return (height + 1) / 2; }
};

// The 12-byte sequence header and 10-byte sequence extension the key
// records leave out: the given sizes, MPEG-2 main profile, 4:2:0,
// interlaced, the default quantiser matrices. Sizes must be 1 .. 16383.
std::vector<uint8_t> SequenceHeaderFor(uint32_t width, uint32_t height);

class Mpeg2Decoder {
public:
    // Largest picture side the key file's 12-bit size fields can name.
    static constexpr uint32_t kMaxSide = 4095;

    Mpeg2Decoder() = default;
    ~Mpeg2Decoder();
    Mpeg2Decoder(const Mpeg2Decoder&) = delete;
    Mpeg2Decoder& operator=(const Mpeg2Decoder&) = delete;

    // Sets the sizes of the pictures that follow (a new decoder when they
    // change). False with `error` for sizes out of range or when the decoder
    // cannot be made.
    bool SetSequence(uint32_t width, uint32_t height, std::string& error);

    // Decodes the one picture of `block` (from its picture start code).
    // True when a picture came out; its planes stay valid until the next
    // call. False with `error` empty when the block holds no picture, or
    // with the reason (damaged beyond use, out of memory).
    bool DecodePicture(std::span<const uint8_t> block, std::string& error);

    const YuvPicture& picture() const { return picture_; }
    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }

private:
    void Release();

    AVCodecContext* ctx_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    uint32_t width_ = 0, height_ = 0;
    std::vector<uint8_t> sequence_;
    std::vector<uint8_t> input_;
    YuvPicture picture_;
};

}  // namespace velmora::quillcut
