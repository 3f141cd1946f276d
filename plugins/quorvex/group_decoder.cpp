/*
 * Turns a linked list of coded MPEG-2 pictures into raw frames on disk. Decode calls DecodeGroup,
 * which checks the first picture's headers and finds where the group ends; Collect then feeds the
 * list through libavcodec, and Take moves finished frames into pictures_. Decode picks a range of
 * those by their field counts and writes it behind the header from Y4mHeader. Setup has to succeed
 * first, because DecodeGroup refuses to run without a context or on a sequence of another size.
 * The frames in pictures_ are owned here and freed by Clear.
 */
#include "group_decoder.h"

#include <cstdio>
#include <cstring>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include "common/field_frames.h"

namespace quorvex {

namespace {

// A group is at most a few dozen pictures; this only stops a list that
// runs on (or loops) from being walked for ever.
constexpr int kMaxNodes = 4096;
constexpr uint32_t kMaxPicture = 16u << 20;

const uint8_t* FindCode(const uint8_t* p, const uint8_t* end, uint8_t code) {
    for (; end - p >= 4; ++p)
        if (p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == code) return p;
    return nullptr;
}

struct Rate {
    int num, den;
};
constexpr Rate kRates[9] = {{0, 0},         {24000, 1001}, {24, 1},       {25, 1}, {30000, 1001},
                            {30, 1},        {50, 1},       {60000, 1001}, {60, 1}};

// The type follows the ten bits of the temporal reference, eight in p[4] and two at the top of
// p[5], so it is bits 5 to 3 of p[5]. 1 is an I-picture; 0 is returned when no complete picture
// header is found.
int PictureCodingType(const uint8_t* data, size_t size) {
    const uint8_t* p = FindCode(data, data + size, 0x00);
    if (p == nullptr || data + size - p < 6) return 0;
    return (p[5] >> 3) & 7;
}

struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

}  // namespace

int FieldCount(const AVFrame* frame) { return frame->repeat_pict > 0 ? 3 : 2; }

bool ReadSequence(const uint8_t* data, size_t size, SequenceFacts& out) {
    const uint8_t* end = data + size;
    const uint8_t* p = FindCode(data, end, 0xB3);
    if (p == nullptr || end - p < 12) return false;
    // Width and height have twelve bits each and share p[5]: the bytes 2D 02 40 give 0x2D0 = 720
    // and 0x240 = 576.
    out.width = (p[4] << 4) | (p[5] >> 4);
    out.height = ((p[5] & 0x0F) << 8) | p[6];
    out.aspectCode = p[7] >> 4;
    out.frameRateCode = p[7] & 0x0F;
    out.progressive = false;
    // The sequence extension follows the header (and its matrices).
    if (const uint8_t* x = FindCode(p + 4, end, 0xB5); x != nullptr && end - x >= 6 && (x[4] >> 4) == 1)
        out.progressive = (x[5] & 0x08) != 0;
    return out.width > 0 && out.height > 0;
}

std::string Y4mHeader(const SequenceFacts& f, bool topFieldFirst) {
    if (f.frameRateCode < 1 || f.frameRateCode > 8 || f.width <= 0 || f.height <= 0) return {};
    // The sample aspect that gives the coded display aspect at this size.
    long long sarNum = 0, sarDen = 0;
    switch (f.aspectCode) {
        case 1: sarNum = 1; sarDen = 1; break;
        case 2: sarNum = 4LL * f.height; sarDen = 3LL * f.width; break;
        // Display aspect divided by width over height. For 720x576 this is 9216:6480, and the
        // divisor found below, 144, reduces it to 64:45.
        case 3: sarNum = 16LL * f.height; sarDen = 9LL * f.width; break;
        case 4: sarNum = 221LL * f.height; sarDen = 100LL * f.width; break;
        default: return {};
    }
    long long a = sarNum, b = sarDen;
    while (b != 0) {
        const long long t = a % b;
        a = b;
        b = t;
    }
    const Rate r = kRates[f.frameRateCode];
    char text[160];
    std::snprintf(text, sizeof text, "YUV4MPEG2 W%d H%d F%d:%d I%c A%lld:%lld C420mpeg2\n", f.width, f.height, r.num,
                  r.den, f.progressive ? 'p' : (topFieldFirst ? 't' : 'b'), sarNum / a, sarDen / a);
    return text;
}

GroupDecoder::~GroupDecoder() {
    Clear();
    avcodec_free_context(&ctx_);
}

void GroupDecoder::Clear() {
    for (Picture& p : pictures_) av_frame_free(&p.frame);
    pictures_.clear();
}

bool GroupDecoder::Setup(int width, int height) {
    if (width <= 0 || height <= 0 || width > 4095 || height > 4095) return false;
    avcodec_free_context(&ctx_);
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MPEG2VIDEO);
    if (codec == nullptr) return false;
    ctx_ = avcodec_alloc_context3(codec);
    if (ctx_ == nullptr) return false;
    ctx_->thread_count = 1;
    if (avcodec_open2(ctx_, codec, nullptr) < 0) {
        avcodec_free_context(&ctx_);
        return false;
    }
    width_ = width;
    height_ = height;
    return true;
}

// Runs until the decoder has nothing ready, which also leaves it able to accept the next packet. A
// frame that is pushed belongs to pictures_ from then on.
void GroupDecoder::Take() {
    for (;;) {
        AVFrame* f = av_frame_alloc();
        if (f == nullptr) return;
        if (avcodec_receive_frame(ctx_, f) < 0) {
            av_frame_free(&f);
            return;
        }
        pictures_.push_back({f, static_cast<uint32_t>(f->pts)});
    }
}

bool GroupDecoder::Collect(const QuorvexNode* first, uint32_t endPts, bool bounded) {
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    if (!packet) return false;
    // The previous call ended by draining the decoder, and a drained decoder takes no packets
    // until it is flushed.
    avcodec_flush_buffers(ctx_);
    std::vector<uint8_t> buffer;
    int count = 0;
    // Goes on past the next I-picture, because the B-pictures behind it in the list are shown
    // before it and still belong to this group.
    for (const QuorvexNode* n = first; n != nullptr && count < kMaxNodes; n = n->next, ++count) {
        if (n->data == nullptr || n->size == 0 || n->size > kMaxPicture) continue;
        buffer.assign(n->data, n->data + n->size);
        buffer.resize(n->size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        av_packet_unref(packet.get());
        // The packet only borrows the buffer. libavcodec copies data that is not
        // reference-counted, so the buffer can be refilled for the next picture.
        packet->data = buffer.data();
        packet->size = static_cast<int>(n->size);
        packet->pts = n->pts;
        // A damaged picture is passed over; the pictures around it still come out.
        if (avcodec_send_packet(ctx_, packet.get()) == AVERROR(ENOMEM)) return false;
        Take();
    }
    // A null packet starts the drain; without it the last reference picture would stay inside the
    // decoder.
    avcodec_send_packet(ctx_, nullptr);
    Take();
    // The group runs from its first picture to the one before the next
    // I-picture in display order; that I-picture only closed the group.
    std::vector<Picture> kept;
    for (Picture& p : pictures_) {
        // With I2 B0 B1 P5 B3 B4 I8 B6 B7, numbered by pts, pictures 2 to 7 stay: 0 and 1 are
        // shown before the first picture, and 8 is endPts.
        const bool inside = p.pts >= first->pts && (!bounded || p.pts < endPts) &&
                            p.frame->width == width_ && p.frame->height == height_ &&
                            p.frame->format == AV_PIX_FMT_YUV420P;
        if (inside)
            kept.push_back(p);
        else
            av_frame_free(&p.frame);
    }
    pictures_ = std::move(kept);
    return true;
}

bool GroupDecoder::DecodeGroup(const QuorvexNode* first) {
    Clear();
    if (ctx_ == nullptr || first == nullptr || first->data == nullptr) return false;
    if (!ReadSequence(first->data, first->size, facts_) || facts_.width != width_ || facts_.height != height_)
        return false;
    if (PictureCodingType(first->data, first->size) != 1) return false;
    // The group ends at the next I-picture in decode order.
    uint32_t endPts = 0;
    // Kept apart from endPts because 0 is a possible pts. Without a further I-picture there is no
    // upper limit.
    bool bounded = false;
    int walked = 0;
    for (const QuorvexNode* n = first->next; n != nullptr && walked < kMaxNodes; n = n->next, ++walked) {
        if (n->data != nullptr && n->size <= kMaxPicture && PictureCodingType(n->data, n->size) == 1) {
            endPts = n->pts;
            bounded = true;
            break;
        }
    }
    if (!Collect(first, endPts, bounded)) {
        Clear();
        return false;
    }
    return !pictures_.empty();
}

int GroupDecoder::Decode(const char* y4mPath, const QuorvexNode* first, int which, int frameIndex) {
    if (y4mPath == nullptr || (which != QUORVEX_CUT_START && which != QUORVEX_CUT_END)) return -1;
    if (!DecodeGroup(first)) return -1;
    const SequenceFacts facts = facts_;
    std::vector<uint8_t> fields;
    fields.reserve(pictures_.size());
    for (const Picture& p : pictures_) fields.push_back(static_cast<uint8_t>(FieldCount(p.frame)));
    // The range excludes `to`: a cut start shortens the tail, a cut end the head. An empty range
    // returns 0 and makes no file.
    size_t from = 0, to = pictures_.size();
    if (which == QUORVEX_CUT_START)
        to = static_cast<size_t>(velmora::FramesBeforeCutStart(fields, frameIndex));
    else
        from = static_cast<size_t>(velmora::FirstFrameAfterCutEnd(fields, frameIndex));
    if (from >= to) {
        Clear();
        return 0;
    }
    // Progressive frames (film, whatever fields they are shown as) are
    // said to be progressive, so the encoder codes them as frames: only
    // such a picture may repeat a field when its flags are put back.
    SequenceFacts written = facts;
    bool frames = true;
    // One interlaced picture in the range is enough to keep a field order in the header, unless
    // the sequence itself is progressive.
    for (size_t i = from; i < to; ++i) frames = frames && pictures_[i].frame->interlaced_frame == 0;
    written.progressive = written.progressive || frames;
    const std::string header = Y4mHeader(written, pictures_[from].frame->top_field_first != 0);
    if (header.empty()) {
        Clear();
        return -1;
    }
    // "x": the caller names a new file; an existing one is never replaced.
    FILE* out = std::fopen(y4mPath, "wbx");
    if (out == nullptr) {
        Clear();
        return -1;
    }
    bool ok = std::fputs(header.c_str(), out) >= 0;
    for (size_t i = from; i < to && ok; ++i) {
        const AVFrame* f = pictures_[i].frame;
        ok = std::fputs("FRAME\n", out) >= 0;
        for (int plane = 0; plane < 3 && ok; ++plane) {
            const int w = plane == 0 ? f->width : (f->width + 1) / 2;
            const int h = plane == 0 ? f->height : (f->height + 1) / 2;
            // Rows are written one by one because linesize can be larger than the visible width.
            for (int y = 0; y < h && ok; ++y)
                ok = std::fwrite(f->data[plane] + static_cast<ptrdiff_t>(y) * f->linesize[plane], 1,
                                 static_cast<size_t>(w), out) == static_cast<size_t>(w);
        }
    }
    // Buffered data may be written only at the close, so a full disk can first show here.
    if (std::fclose(out) != 0) ok = false;
    Clear();
    if (!ok) {
        // A partial file would also block another try under the same name, since the open above
        // refuses existing files.
        std::remove(y4mPath);
        return -1;
    }
    return static_cast<int>(to - from);
}

}  // namespace quorvex
