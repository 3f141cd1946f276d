/*
 * Writes one container file through libavformat, whose bytes reach the caller's FileStream through
 * the two callbacks WriteBytes and SeekBytes. Start builds the muxer, the tracks and the header
 * and must come first, since it also clears the chapters. Write then feeds packets, AddChapter
 * only collects times, and Finish turns those into chapter entries and writes the trailer. Once
 * the libraries are loaded, errors go through Fail, which keeps the first message and makes later
 * calls of Write return false.
 */
#include "velmora/output/container_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/input_stream.h"
#include "velmora/output/av_library.h"


namespace velmora {

namespace {

constexpr AVRational kTicks = {1, 90000};
constexpr int kIoBufferSize = 1 << 16;

std::string AvErrorText(const AvLibrary& av, int err) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av.av_strerror(err, text, sizeof text);
    return text;
}

// Codec private data as libavformat owns it: its allocator, zero padding behind.
bool SetExtradata(const AvLibrary& av, AVCodecParameters& par, const std::vector<uint8_t>& bytes) {
    if (bytes.empty()) return true;
    // From here the codec parameters own the buffer and avformat_free_context frees it;
    // extradata_size leaves the padding out.
    par.extradata = static_cast<uint8_t*>(av.av_mallocz(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (par.extradata == nullptr) return false;
    std::memcpy(par.extradata, bytes.data(), bytes.size());
    par.extradata_size = static_cast<int>(bytes.size());
    return true;
}

// Code 1 (square pixels) and unknown codes give a zero numerator, which makes Start leave the
// pixel shape unset.
AVRational DisplayAspect(int code) {
    switch (code) {
        case 2: return {4, 3};
        case 3: return {16, 9};
        case 4: return {221, 100};
        default: return {0, 1};
    }
}

}  // namespace

const char* ContainerExtension(ContainerKind kind) { return kind == ContainerKind::kMp4 ? "mp4" : "mkv"; }

ContainerFile::ContainerFile() = default;

ContainerFile::~ContainerFile() { Release(); }

// Undoes Start, even one that stopped halfway, but leaves the caller's file open. The buffer is
// freed through io_->buffer, because libavformat may have replaced the one Start allocated, and
// before the context that points to it. `pb` is cleared so that the format context holds no
// pointer to freed memory.
void ContainerFile::Release() {
    if (av_ == nullptr) return;  // nothing was made without the libraries
    if (io_ != nullptr) {
        av_->av_freep(&io_->buffer);
        av_->avio_context_free(&io_);
    }
    if (fmt_ != nullptr) {
        fmt_->pb = nullptr;
        av_->avformat_free_context(fmt_);
        fmt_ = nullptr;
    }
    av_->av_packet_free(&packet_);
    streamOf_[0] = streamOf_[1] = -1;
    lastDts_[0] = lastDts_[1] = AV_NOPTS_VALUE;
}

// Returns false so that callers can return its result directly. It needs av_ for the error text,
// which is why Start reports a failed library load itself.
bool ContainerFile::Fail(const char* what, int err) {
    // The file's own error says more than the muxer's echo of it.
    if (writeErrno_ != 0) err = AVERROR(writeErrno_);
    if (!failed_) error_ = std::string(what) + ": " + AvErrorText(*av_, err);
    failed_ = true;
    return false;
}

// The muxer's write callback. After one failure it repeats the same error without touching the
// file, so nothing is written behind a gap. A short write counts as a failure too, as EIO when the
// file gives no cause. size_ grows only when the position passes it: in a file of 1000 bytes, 50
// bytes written at 100 leave position_ at 150 and size_ at 1000.
int ContainerFile::WriteBytes(void* opaque, uint8_t* buf, int size) {
    auto* self = static_cast<ContainerFile*>(opaque);
    if (self->writeErrno_ != 0) return AVERROR(self->writeErrno_);
    const int64_t n = self->out_->Write(buf, static_cast<size_t>(size));
    if (n != size) {
        self->writeErrno_ = self->out_->lastError() != 0 ? self->out_->lastError() : EIO;
        return AVERROR(self->writeErrno_);
    }
    self->position_ += size;
    self->size_ = std::max(self->size_, self->position_);
    return size;
}

// The muxer's seek callback. AVSEEK_SIZE only asks for the length and moves nothing; AVSEEK_FORCE
// is a hint and is masked off. position_ changes only after the file has really moved. A failed
// seek is also kept as the write error, because the bytes that follow would land in the wrong
// place.
int64_t ContainerFile::SeekBytes(void* opaque, int64_t offset, int whence) {
    auto* self = static_cast<ContainerFile*>(opaque);
    if ((whence & AVSEEK_SIZE) != 0) return self->size_;
    int64_t target = -1;
    switch (whence & ~AVSEEK_FORCE) {
        case SEEK_SET: target = offset; break;
        case SEEK_CUR: target = self->position_ + offset; break;
        case SEEK_END: target = self->size_ + offset; break;
        default: return AVERROR(EINVAL);
    }
    if (target < 0) return AVERROR(EINVAL);
    if (self->out_->Seek(target) != target) {
        const int err = self->out_->lastError() != 0 ? self->out_->lastError() : EIO;
        if (self->writeErrno_ == 0) self->writeErrno_ = err;
        return AVERROR(err);
    }
    self->position_ = target;
    return target;
}

// What a failed Start has already made stays in the members until the next Start or the destructor
// calls Release. The error paths therefore free only the I/O buffer, and only while no context
// holds it.
bool ContainerFile::Start(FileStream& out, ContainerKind kind, const VideoTrackFacts* video,
                          const AudioTrackFacts* audio, const std::string& title) {
    Release();
    out_ = &out;
    kind_ = kind;
    position_ = size_ = 0;
    failed_ = started_ = false;
    writeErrno_ = 0;
    error_.clear();
    chapters_.clear();
    adjusted_ = 0;

    std::string why;
    av_ = LoadAvLibrary(why);
    if (av_ == nullptr) {
        failed_ = true;
        error_ = why;
        return false;
    }
    const char* format = kind == ContainerKind::kMp4 ? "mp4" : "matroska";
    int rc = av_->avformat_alloc_output_context2(&fmt_, nullptr, format, nullptr);
    if (rc < 0 || fmt_ == nullptr) return Fail("cannot set up the container", rc < 0 ? rc : AVERROR(ENOMEM));
    auto* buffer = static_cast<uint8_t*>(av_->av_malloc(kIoBufferSize));
    // The 1 opens the context for writing, and `this` comes back to both callbacks as `opaque`, so
    // the object must stay where it is while the context lives.
    if (buffer != nullptr) io_ = av_->avio_alloc_context(buffer, kIoBufferSize, 1, this, nullptr, &WriteBytes, &SeekBytes);
    packet_ = av_->av_packet_alloc();
    if (io_ == nullptr || packet_ == nullptr) {
        if (io_ == nullptr) av_->av_free(buffer);
        return Fail("cannot set up the container", AVERROR(ENOMEM));
    }
    fmt_->pb = io_;
    // Tells libavformat that the I/O context is the caller's, so it does not close it.
    fmt_->flags |= AVFMT_FLAG_CUSTOM_IO;

    if (video != nullptr) {
        AVStream* st = av_->avformat_new_stream(fmt_, nullptr);
        if (st == nullptr) return Fail("cannot add the video track", AVERROR(ENOMEM));
        AVCodecParameters& par = *st->codecpar;
        par.codec_type = AVMEDIA_TYPE_VIDEO;
        par.codec_id = AV_CODEC_ID_MPEG2VIDEO;
        par.width = video->width;
        par.height = video->height;
        par.bit_rate = video->bitRate;
        const AVRational dar = DisplayAspect(video->aspectCode);
        if (dar.num != 0) {
            // Pixel shape is display shape times height over width: 4:3 at 720x480 gives
            // 1920:2160, reduced to 8:9.
            av_->av_reduce(&par.sample_aspect_ratio.num, &par.sample_aspect_ratio.den,
                      int64_t{dar.num} * video->height, int64_t{dar.den} * video->width, 1 << 16);
            st->sample_aspect_ratio = par.sample_aspect_ratio;
        }
        if (!SetExtradata(*av_, par, video->headers)) return Fail("cannot add the video track", AVERROR(ENOMEM));
        st->time_base = kTicks;
        // Players pick the default track of each kind.
        st->disposition = AV_DISPOSITION_DEFAULT;
        st->avg_frame_rate = st->r_frame_rate = AVRational{video->frameRateNum, video->frameRateDen};
        streamOf_[kVideo] = st->index;
    }
    if (audio != nullptr) {
        AVStream* st = av_->avformat_new_stream(fmt_, nullptr);
        if (st == nullptr) return Fail("cannot add the audio track", AVERROR(ENOMEM));
        AVCodecParameters& par = *st->codecpar;
        par.codec_type = AVMEDIA_TYPE_AUDIO;
        par.codec_id = audio->ac3 ? AV_CODEC_ID_AC3 : AV_CODEC_ID_MP2;
        par.sample_rate = audio->sampleRate;
        av_->av_channel_layout_default(&par.ch_layout, audio->channels);
        par.bit_rate = audio->bitRate;
        par.frame_size = audio->frameSamples;
        st->time_base = kTicks;
        st->disposition = AV_DISPOSITION_DEFAULT;
        streamOf_[kAudio] = st->index;
    }
    if (!title.empty()) av_->av_dict_set(&fmt_->metadata, "title", title.c_str(), 0);

    AVDictionary* options = nullptr;
    // Matroska's optional CRC-32 elements cost a checksum over every byte
    // written (about half the muxer's time); players do not need them.
    if (kind == ContainerKind::kMatroska) av_->av_dict_set(&options, "write_crc32", "0", 0);
    rc = av_->avformat_write_header(fmt_, &options);
    // The header call leaves the options it did not use in the dictionary, so it is freed on
    // success and failure alike.
    av_->av_dict_free(&options);
    if (rc < 0) return Fail("cannot write the container header", rc);
    started_ = true;
    return true;
}

bool ContainerFile::Write(Track track, const uint8_t* data, size_t size, int64_t pts, int64_t dts, bool key) {
    if (!started_ || failed_) return false;
    const int index = streamOf_[track];
    // A packet for a track the file lacks, an empty one or one too large for the packet's int size
    // is passed over without an error.
    if (index < 0 || size == 0 || size > INT32_MAX) return true;
    AVStream* st = fmt_->streams[index];
    // Clears the reused packet, so the key flag of the one before cannot carry over.
    av_->av_packet_unref(packet_);
    // Not reference counted: the muxer takes its own copy when it must wait.
    packet_->data = const_cast<uint8_t*>(data);
    packet_->size = static_cast<int>(size);
    packet_->stream_index = index;
    // The header call may replace the time base Start asked for: Matroska counts milliseconds, so
    // 90000 ticks become 1000 there.
    int64_t outPts = av_->av_rescale_q(pts, kTicks, st->time_base);
    int64_t outDts = av_->av_rescale_q(dts, kTicks, st->time_base);
    // The muxers refuse a decoding time that does not rise (MP4) or a
    // picture shown before it is decoded; a damaged stretch the intake let
    // through still gets written, moved by the least that satisfies them.
    int64_t& last = lastDts_[track];
    // AV_NOPTS_VALUE means no packet yet, so the first time is taken as it comes. After 5000, a
    // packet with both times at 5000 goes out with both at 5001.
    if (last != AV_NOPTS_VALUE && outDts <= last) {
        outDts = last + 1;
        ++adjusted_;
    }
    if (outPts < outDts) {
        outPts = outDts;
        ++adjusted_;
    }
    last = outDts;
    packet_->pts = outPts;
    packet_->dts = outDts;
    if (key) packet_->flags |= AV_PKT_FLAG_KEY;
    const int rc = av_->av_interleaved_write_frame(fmt_, packet_);
    if (rc < 0) return Fail("cannot write a packet", rc);
    return true;
}

// Order and repeats do not matter here, since Finish sorts the list and removes duplicates.
void ContainerFile::AddChapter(int64_t start) { chapters_.push_back(std::max<int64_t>(start, 0)); }

bool ContainerFile::Finish(int64_t end) {
    if (fmt_ == nullptr || !started_) return false;
    // Starts of 90000, 0, 90000 and 500000 with an end of 450000 leave 0 and 90000: one chapter up
    // to 90000 and one from there to 450000.
    std::sort(chapters_.begin(), chapters_.end());
    chapters_.erase(std::unique(chapters_.begin(), chapters_.end()), chapters_.end());
    // Chapters beyond the end of what was written would point nowhere.
    while (!chapters_.empty() && chapters_.back() >= end) chapters_.pop_back();
    // MP4 chapters run from the start without a gap (readers show the first
    // one at zero whatever it says), so the stretch before the first point
    // gets a chapter of its own.
    if (kind_ == ContainerKind::kMp4 && !chapters_.empty() && chapters_.front() > 0)
        chapters_.insert(chapters_.begin(), 0);
    if (!chapters_.empty() && !failed_) {
        // The list and its entries come from libavformat's allocator because avformat_free_context
        // frees them.
        auto** list = static_cast<AVChapter**>(av_->av_calloc(chapters_.size(), sizeof(AVChapter*)));
        if (list == nullptr) return Fail("cannot write the chapters", AVERROR(ENOMEM));
        fmt_->chapters = list;
        for (size_t i = 0; i < chapters_.size(); ++i) {
            auto* ch = static_cast<AVChapter*>(av_->av_mallocz(sizeof(AVChapter)));
            if (ch == nullptr) return Fail("cannot write the chapters", AVERROR(ENOMEM));
            ch->id = static_cast<int64_t>(i) + 1;
            ch->time_base = kTicks;
            ch->start = chapters_[i];
            ch->end = i + 1 < chapters_.size() ? chapters_[i + 1] : end;
            char name[32];
            std::snprintf(name, sizeof name, "Chapter %02zu", i + 1);
            av_->av_dict_set(&ch->metadata, "title", name, 0);
            list[i] = ch;
            // Raised entry by entry, so that if a later allocation fails the context counts only
            // chapters that exist.
            fmt_->nb_chapters = static_cast<unsigned>(i) + 1;
        }
    }
    const int rc = av_->av_write_trailer(fmt_);
    started_ = false;
    // The end of the trailer may still sit in the I/O buffer. Flushing sends it through
    // WriteBytes, so io_->error is read only afterwards, and the file's own flush comes last.
    av_->avio_flush(io_);
    if (rc < 0) Fail("cannot finish the container", rc);
    if (io_->error < 0) Fail("cannot finish the container", io_->error);
    if (out_->Flush() != 0) {
        if (writeErrno_ == 0) writeErrno_ = out_->lastError() != 0 ? out_->lastError() : EIO;
        Fail("cannot finish the container", AVERROR(writeErrno_));
    }
    return !failed_;
}

}  // namespace velmora
