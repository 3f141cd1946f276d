/*
 * Decodes a group of MPEG-2 pictures and lays the result out field by field. The first picture's
 * sequence header gives the size the decoder is set up with, the pictures go in as one linked
 * chain, and each decoded frame is copied once and then shared by two or three list entries. A
 * second function counts those entries back into frames by comparing frame pointers, so the
 * entries of a frame must stay next to each other.
 */
#include "quillcut/core/field_list.h"

extern "C" {
#include <libavutil/frame.h>
}

#include "plugins/quorvex/group_decoder.h"

namespace velmora::quillcut {

// The view borrows the planes, so it holds only while this frame lives and its vectors are not
// resized.
YuvPicture DecodedFrame::View() const {
    YuvPicture p;
    p.width = width;
    p.height = height;
    p.y = y.data();
    p.cb = cb.data();
    p.cr = cr.data();
    p.yStride = width;
    p.cStride = p.chromaWidth();
    p.topFieldFirst = topFieldFirst;
    p.repeatFirstField = repeatFirstField;
    p.codingType = codingType;
    return p;
}

bool DecodeFields(const std::vector<GroupPicture>& group, FieldList& out, std::string& error) {
    out.clear();
    error.clear();
    quorvex::SequenceFacts facts;
    if (group.empty() || !quorvex::ReadSequence(group.front().data.data(), group.front().data.size(), facts)) {
        error = "The group holds no sequence header.";
        return false;
    }
    // The same group decoder the multiplexer's engine uses.
    quorvex::GroupDecoder decoder;
    if (!decoder.Setup(facts.width, facts.height)) {
        error = "The MPEG-2 decoder could not start.";
        return false;
    }
    // Sized in full before the loop, since each node keeps the address of the next and growing the
    // vector would move them. The nodes only point at the bytes in `group`.
    std::vector<QuorvexNode> view(group.size());
    for (size_t i = 0; i < group.size(); ++i) {
        view[i] = QuorvexNode{};
        view[i].type = 1;
        view[i].size = view[i].alloc = static_cast<uint32_t>(group[i].data.size());
        view[i].pts = group[i].pts;
        view[i].data = group[i].data.data();
        if (i + 1 < group.size()) view[i].next = &view[i + 1];
    }
    if (!decoder.DecodeGroup(view.data())) {
        error = "The group of pictures could not be decoded.";
        return false;
    }
    for (size_t i = 0; i < decoder.pictureCount(); ++i) {
        const AVFrame* f = decoder.picture(i);
        auto frame = std::make_shared<DecodedFrame>();
        frame->width = f->width;
        frame->height = f->height;
        frame->topFieldFirst = f->top_field_first != 0;
        frame->repeatFirstField = quorvex::FieldCount(f) == 3;
        frame->codingType = f->pict_type == AV_PICTURE_TYPE_I ? 1 : f->pict_type == AV_PICTURE_TYPE_P ? 2 : 3;
        // Rounded up so that an odd size keeps its last chroma sample: 5 gives 3.
        const int cw = (f->width + 1) / 2, ch = (f->height + 1) / 2;
        // Decoded rows may be padded, with linesize above the width, so they are copied one by one
        // into tight planes.
        auto copy = [](const uint8_t* src, int stride, int w, int h, std::vector<uint8_t>& dst) {
            dst.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
            for (int row = 0; row < h; ++row)
                std::copy(src + static_cast<ptrdiff_t>(row) * stride, src + static_cast<ptrdiff_t>(row) * stride + w,
                          dst.begin() + static_cast<ptrdiff_t>(row) * w);
        };
        copy(f->data[0], f->linesize[0], f->width, f->height, frame->y);
        copy(f->data[1], f->linesize[1], cw, ch, frame->cb);
        copy(f->data[2], f->linesize[2], cw, ch, frame->cr);
        // The first field, the second, and the first again when it repeats.
        const bool first = frame->topFieldFirst;
        out.push_back({frame, first});
        out.push_back({frame, !first});
        if (frame->repeatFirstField) out.push_back({frame, first});
    }
    return true;
}

std::vector<uint8_t> FieldsPerFrame(const FieldList& list) {
    std::vector<uint8_t> fields;
    const DecodedFrame* last = nullptr;
    for (const FieldEntry& e : list) {
        // A new pointer starts a new count: a frame with three entries and then one with two give
        // {3, 2}.
        if (e.frame.get() != last) {
            fields.push_back(0);
            last = e.frame.get();
        }
        ++fields.back();
    }
    return fields;
}

}  // namespace velmora::quillcut
