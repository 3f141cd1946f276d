// One conversion of the transcoding engine: Layer II frames in, decoded,
// resampled to the output rate and encoded again as Layer II or AC-3, whole
// frames out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

struct AVAudioFifo;
struct AVCodec;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwrContext;

namespace sonvert {

struct OutputFormat {
    bool mpeg = true;  // Layer II; false: AC-3
    int sampleRate = 48000;
    int bitRate = 192000;
};

// True for a rate and bit rate the output coding has.
bool Supported(const OutputFormat& format);

class AudioConversion {
public:
    AudioConversion() = default;
    ~AudioConversion();
    AudioConversion(const AudioConversion&) = delete;
    AudioConversion& operator=(const AudioConversion&) = delete;

    // False when a codec is missing or cannot be opened.
    bool Open(const OutputFormat& format);
    // One input frame. False after Finish.
    bool Send(const uint8_t* frame, size_t length);
    // No more input: the rest comes out, the last frame padded with silence.
    void Finish();
    // Whole frames, in order, as many as fit into `size` bytes.
    size_t Take(uint8_t* buffer, size_t size);

private:
    bool OpenEncoder(const AVFrame& first);
    bool ConfigureResampler(const AVFrame& frame);
    void Decoded(const AVFrame& frame);
    void ReservePlanes(int samples);
    // Resampled samples for the encoder, the start-up delay taken off first.
    void Resampled(uint8_t* const* planes, int count);
    void Silence(int count);  // output-rate samples
    void DrainResampler();
    // One frame from the queued samples, padded with silence when short.
    void Encode(int count);
    void CollectPackets();
    // Input samples of a frame that did not decode, from its header.
    int FrameRate(const uint8_t* frame, size_t length) const;

    OutputFormat format_;
    const AVCodec* encoderCodec_ = nullptr;
    AVCodecContext* decoder_ = nullptr;
    AVCodecContext* encoder_ = nullptr;
    SwrContext* resampler_ = nullptr;
    AVAudioFifo* fifo_ = nullptr;
    AVFrame* decoded_ = nullptr;
    AVFrame* toEncode_ = nullptr;
    AVPacket* packet_ = nullptr;
    std::vector<uint8_t> input_;       // the frame with the decoder's zero padding
    std::vector<uint8_t> planeStore_;  // resampler output
    std::vector<uint8_t*> planes_;     // into planeStore_, one per plane
    int planeCapacity_ = 0;            // samples each plane holds

    // The resampler's input format, to notice a change mid-stream.
    int inRate_ = 0;
    int inFormat_ = -1;
    int inChannels_ = 0;

    int skip_ = 0;            // encoder start-up delay still to take out
    int delay_ = 0;           // the encoder's start-up delay
    int pendingSilence_ = 0;  // silence before the first decoded frame (output samples)
    int64_t samplesIn_ = 0;   // samples given to the encoder so far
    bool finished_ = false;

    std::vector<uint8_t> out_;       // output frames not taken yet
    size_t outStart_ = 0;            // first byte not taken
    std::deque<uint32_t> outSizes_;  // their lengths, in order
};

}  // namespace sonvert
