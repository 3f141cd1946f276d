/*
 * Converts a stream of Layer II frames to another rate, bit rate or coding while keeping its
 * timing. Send decodes a frame and passes it to Decoded, which resamples it; Resampled queues the
 * samples in fifo_, Encode takes them out one encoder frame at a time, and CollectPackets stores
 * the result until Take fetches it. Open comes first, but the encoder is opened only at the first
 * decoded frame, whose channel count it needs. Input that cannot be decoded is replaced by silence
 * where its length is known. Finish empties the stages in the same order, after which Send refuses
 * input.
 */
#include "audio_conversion.h"

#include <algorithm>
#include <cstring>
#include <iterator>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace sonvert {

namespace {

constexpr int kLayerIISamples = 1152;
// Resampler output fetched per call while draining it.
constexpr int kDrainChunk = 4096;

constexpr int kLayerIIKbps[] = {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
constexpr int kAc3Kbps[] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 448, 512, 576, 640};

}  // namespace

bool Supported(const OutputFormat& f) {
    if (f.sampleRate != 32000 && f.sampleRate != 44100 && f.sampleRate != 48000) return false;
    // Only whole kilobits pass, so the division below loses nothing: 192500 is refused and not
    // taken for 192.
    if (f.bitRate <= 0 || f.bitRate % 1000 != 0) return false;
    const int kbps = f.bitRate / 1000;
    if (f.mpeg) return std::find(std::begin(kLayerIIKbps), std::end(kLayerIIKbps), kbps) != std::end(kLayerIIKbps);
    return std::find(std::begin(kAc3Kbps), std::end(kAc3Kbps), kbps) != std::end(kAc3Kbps);
}

AudioConversion::~AudioConversion() {
    avcodec_free_context(&decoder_);
    avcodec_free_context(&encoder_);
    swr_free(&resampler_);
    if (fifo_ != nullptr) av_audio_fifo_free(fifo_);
    av_frame_free(&decoded_);
    av_frame_free(&toEncode_);
    av_packet_free(&packet_);
}

bool AudioConversion::Open(const OutputFormat& format) {
    // An object is opened once. After a failure that left decoder_ allocated, a further call fails
    // as well, and the destructor frees whatever was made.
    if (decoder_ != nullptr || !Supported(format)) return false;
    format_ = format;
    // The encoders ffmpeg picks by these names, so a conversion here and
    // one by the ffmpeg command sound alike.
    encoderCodec_ = avcodec_find_encoder_by_name(format.mpeg ? "mp2" : "ac3");
    if (encoderCodec_ == nullptr) encoderCodec_ = avcodec_find_encoder(format.mpeg ? AV_CODEC_ID_MP2 : AV_CODEC_ID_AC3);
    const AVCodec* dec = avcodec_find_decoder(AV_CODEC_ID_MP2);
    if (encoderCodec_ == nullptr || dec == nullptr) return false;
    decoder_ = avcodec_alloc_context3(dec);
    if (decoder_ == nullptr || avcodec_open2(decoder_, dec, nullptr) < 0) return false;
    decoded_ = av_frame_alloc();
    toEncode_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    return decoded_ != nullptr && toEncode_ != nullptr && packet_ != nullptr;
}

bool AudioConversion::Send(const uint8_t* frame, size_t length) {
    if (finished_ || decoder_ == nullptr) return false;
    if (frame == nullptr || length == 0) return true;
    // The decoder reads a little past the end of its input.
    input_.assign(frame, frame + length);
    input_.resize(length + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    packet_->data = input_.data();
    packet_->size = static_cast<int>(length);
    bool decoded = false;
    if (avcodec_send_packet(decoder_, packet_) >= 0) {
        while (avcodec_receive_frame(decoder_, decoded_) >= 0) {
            decoded = true;
            Decoded(*decoded_);
            av_frame_unref(decoded_);
        }
    }
    // packet_ also carries the encoder's output in CollectPackets, which can run inside the loop
    // above. That works because the decoder has taken its input by then; clearing the fields
    // leaves no pointer into input_ behind.
    packet_->data = nullptr;
    packet_->size = 0;
    // A damaged frame still takes its time, or everything after it would
    // come out early.
    if (!decoded) {
        // A frame without a readable header is taken to have the rate of the ones before it.
        const int rate = FrameRate(frame, length);
        if (resampler_ != nullptr && (rate == inRate_ || rate == 0)) {
            // Counted at the input rate. Going through the resampler keeps the fractions of a
            // sample that a rate change produces.
            swr_inject_silence(resampler_, kLayerIISamples);
        } else if (rate > 0) {
            // Counted at the output rate: a 44100 Hz frame going to 48000 gives 1152 x 48000 /
            // 44100, cut to 1253 samples.
            Silence(static_cast<int>(int64_t{kLayerIISamples} * format_.sampleRate / rate));
        }
    }
    return true;
}

// Returns the sample rate from the MPEG audio header, or 0 when the sync bits are missing or a
// reserved value is found. MPEG-2 halves the table's rate and MPEG-2.5 quarters it: index 1 means
// 48000, 24000 or 12000.
int AudioConversion::FrameRate(const uint8_t* f, size_t length) const {
    if (length < 4 || f[0] != 0xFF || (f[1] & 0xE0) != 0xE0) return 0;
    static constexpr int kRates[3] = {44100, 48000, 32000};
    const int version = (f[1] >> 3) & 3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    const int index = (f[2] >> 2) & 3;
    if (index == 3 || version == 1) return 0;
    return kRates[index] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
}

void AudioConversion::Decoded(const AVFrame& frame) {
    if (encoder_ == nullptr && !OpenEncoder(frame)) return;
    if (frame.sample_rate != inRate_ || frame.format != inFormat_ || frame.ch_layout.nb_channels != inChannels_) {
        // The old resampler still holds the end of the earlier audio, which has to be queued
        // before any sample in the new format.
        if (resampler_ != nullptr) DrainResampler();
        if (!ConfigureResampler(frame)) return;
    }
    // An upper bound that includes samples the resampler has kept back, so the output always fits
    // the reserved planes.
    const int capacity = swr_get_out_samples(resampler_, frame.nb_samples);
    if (capacity <= 0) return;
    ReservePlanes(capacity);
    const int n = swr_convert(resampler_, planes_.data(), capacity, const_cast<const uint8_t**>(frame.extended_data),
                              frame.nb_samples);
    if (n > 0) Resampled(planes_.data(), n);
}

bool AudioConversion::OpenEncoder(const AVFrame& first) {
    encoder_ = avcodec_alloc_context3(encoderCodec_);
    if (encoder_ == nullptr) return false;
    encoder_->sample_rate = format_.sampleRate;
    encoder_->bit_rate = format_.bitRate;
    encoder_->time_base = AVRational{1, format_.sampleRate};
    // The layout is fixed by the first decoded frame, as mono or stereo. Later frames with another
    // channel count are mixed to it by the resampler.
    av_channel_layout_default(&encoder_->ch_layout, std::clamp(first.ch_layout.nb_channels, 1, 2));
    encoder_->sample_fmt = encoderCodec_->sample_fmts != nullptr ? encoderCodec_->sample_fmts[0] : AV_SAMPLE_FMT_S16;
    // A frame size of 0 would keep the loop in Resampled running for ever, as the queue is never
    // shorter than that.
    if (avcodec_open2(encoder_, encoderCodec_, nullptr) < 0 || encoder_->frame_size <= 0) {
        avcodec_free_context(&encoder_);
        return false;
    }
    fifo_ = av_audio_fifo_alloc(encoder_->sample_fmt, encoder_->ch_layout.nb_channels, 2 * encoder_->frame_size);
    toEncode_->format = encoder_->sample_fmt;
    toEncode_->nb_samples = encoder_->frame_size;
    toEncode_->sample_rate = encoder_->sample_rate;
    if (fifo_ == nullptr || av_channel_layout_copy(&toEncode_->ch_layout, &encoder_->ch_layout) < 0 ||
        av_frame_get_buffer(toEncode_, 0) < 0) {
        avcodec_free_context(&encoder_);
        return false;
    }
    // The encoder's output lags its input by this many samples; taking as
    // many off the front keeps output frame n at input sample n x frame.
    delay_ = skip_ = std::max(0, encoder_->initial_padding);
    // Silence from before the first decoded frame goes in only now, because it needs the encoder
    // and the queue, and skip_ must be set so that the delay is taken off this silence first.
    const int silence = pendingSilence_;
    pendingSilence_ = 0;
    Silence(silence);
    return true;
}

bool AudioConversion::ConfigureResampler(const AVFrame& frame) {
    swr_free(&resampler_);
    inRate_ = frame.sample_rate;
    inFormat_ = frame.format;
    inChannels_ = frame.ch_layout.nb_channels;
    if (swr_alloc_set_opts2(&resampler_, &encoder_->ch_layout, encoder_->sample_fmt, encoder_->sample_rate,
                            const_cast<AVChannelLayout*>(&frame.ch_layout), static_cast<AVSampleFormat>(frame.format),
                            frame.sample_rate, 0,
                            nullptr) < 0 ||
        swr_init(resampler_) < 0) {
        swr_free(&resampler_);
        // Makes the next frame differ from the stored format, so Decoded configures again and does
        // not go on with a null resampler.
        inRate_ = 0;
        return false;
    }
    return true;
}

// Only ever grows the buffer. Growing discards its contents and moves the planes, so callers
// reserve first and fill afterwards. Planar formats get one pointer per channel, interleaved ones
// a single pointer.
void AudioConversion::ReservePlanes(int samples) {
    const auto fmt = encoder_->sample_fmt;
    const int channels = encoder_->ch_layout.nb_channels;
    if (samples <= planeCapacity_ && !planes_.empty()) return;
    int lineSize = 0;
    const int bytes = av_samples_get_buffer_size(&lineSize, channels, samples, fmt, 1);
    if (bytes <= 0) return;
    planeStore_.assign(static_cast<size_t>(bytes), 0);
    planes_.assign(av_sample_fmt_is_planar(fmt) ? channels : 1, nullptr);
    av_samples_fill_arrays(planes_.data(), &lineSize, planeStore_.data(), channels, samples, fmt, 1);
    planeCapacity_ = samples;
}

void AudioConversion::Resampled(uint8_t* const* planes, int count) {
    int from = std::min(skip_, count);
    // With 256 samples to skip and 1000 arriving, 744 are queued; with 100 arriving, none are and
    // 156 remain to skip.
    skip_ -= from;
    if (from < count) {
        const auto fmt = encoder_->sample_fmt;
        const bool planar = av_sample_fmt_is_planar(fmt) != 0;
        const int channels = encoder_->ch_layout.nb_channels;
        const int step = av_get_bytes_per_sample(fmt) * (planar ? 1 : channels);
        uint8_t* at[8] = {};
        const int n = planar ? std::min(channels, 8) : 1;
        for (int i = 0; i < n; ++i) at[i] = planes[i] + static_cast<ptrdiff_t>(from) * step;
        av_audio_fifo_write(fifo_, reinterpret_cast<void**>(at), count - from);
    }
    while (av_audio_fifo_size(fifo_) >= encoder_->frame_size) Encode(encoder_->frame_size);
}

void AudioConversion::Silence(int count) {
    if (count <= 0) return;
    if (encoder_ == nullptr) {
        pendingSilence_ += count;
        return;
    }
    while (count > 0) {
        // Chunks keep the plane buffer small: 10000 samples go out as 4096, 4096 and 1808.
        const int n = std::min(count, kDrainChunk);
        ReservePlanes(n);
        av_samples_set_silence(planes_.data(), 0, n, encoder_->ch_layout.nb_channels, encoder_->sample_fmt);
        Resampled(planes_.data(), n);
        count -= n;
    }
}

void AudioConversion::DrainResampler() {
    if (resampler_ == nullptr) return;
    ReservePlanes(kDrainChunk);
    for (;;) {
        // Null input makes the resampler give up the samples it holds, until it returns none.
        const int n = swr_convert(resampler_, planes_.data(), kDrainChunk, nullptr, 0);
        if (n <= 0) break;
        Resampled(planes_.data(), n);
    }
}

void AudioConversion::Encode(int count) {
    const int size = encoder_->frame_size;
    // The encoder may still hold a reference to the previous frame's buffer, which must not be
    // overwritten.
    if (av_frame_make_writable(toEncode_) < 0) return;
    toEncode_->nb_samples = size;
    const int got = av_audio_fifo_read(fifo_, reinterpret_cast<void**>(toEncode_->data), std::min(count, size));
    if (got < size) {
        av_samples_set_silence(toEncode_->data, std::max(got, 0), size - std::max(got, 0),
                               encoder_->ch_layout.nb_channels, encoder_->sample_fmt);
    }
    // The time base is one sample, so with 1152 samples a frame the stamps run 0, 1152, 2304.
    toEncode_->pts = samplesIn_;
    samplesIn_ += size;
    if (avcodec_send_frame(encoder_, toEncode_) >= 0) CollectPackets();
}

void AudioConversion::CollectPackets() {
    while (avcodec_receive_packet(encoder_, packet_) >= 0) {
        if (packet_->size > 0) {
            out_.insert(out_.end(), packet_->data, packet_->data + packet_->size);
            outSizes_.push_back(static_cast<uint32_t>(packet_->size));
        }
        av_packet_unref(packet_);
    }
}

// The order matters, since each stage can still push samples into the next. Without a single
// decoded frame there is no encoder, and nothing comes out. A second call does nothing.
void AudioConversion::Finish() {
    if (finished_ || decoder_ == nullptr) return;
    finished_ = true;
    if (avcodec_send_packet(decoder_, nullptr) >= 0) {
        while (avcodec_receive_frame(decoder_, decoded_) >= 0) {
            Decoded(*decoded_);
            av_frame_unref(decoded_);
        }
    }
    if (encoder_ == nullptr) return;
    DrainResampler();
    // The samples still inside the encoder's delay come out behind this much silence.
    Silence(delay_);
    // Less than one frame is left here, because Resampled has already encoded the full ones.
    const int left = av_audio_fifo_size(fifo_);
    if (left > 0) Encode(left);
    if (avcodec_send_frame(encoder_, nullptr) >= 0) CollectPackets();
}

// Returns 0 both when nothing is waiting and when the next frame is larger than the buffer; that
// frame then stays queued. With two frames of 576 bytes and room for 1000, one is copied.
size_t AudioConversion::Take(uint8_t* buffer, size_t size) {
    size_t n = 0;
    while (!outSizes_.empty() && n + outSizes_.front() <= size) {
        const uint32_t length = outSizes_.front();
        std::memcpy(buffer + n, out_.data() + outStart_, length);
        n += length;
        outStart_ += length;
        outSizes_.pop_front();
    }
    // The bytes already taken are dropped only once the queue is empty, which saves moving the
    // rest forward at each call.
    if (outSizes_.empty()) {
        out_.clear();
        outStart_ = 0;
    }
    return n;
}

}  // namespace sonvert
