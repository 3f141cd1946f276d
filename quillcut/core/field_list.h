// The decoded fields of one group in display order (the frame editor's
// list): two entries per frame, three for a frame that repeats its first
// field; the entries of a frame share its planes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "quillcut/core/group_reader.h"
#include "quillcut/core/mpeg2_decoder.h"

namespace velmora::quillcut {

struct DecodedFrame {
    int width = 0, height = 0;
    std::vector<uint8_t> y, cb, cr;  // tightly packed planes, 4:2:0
    bool topFieldFirst = true;
    bool repeatFirstField = false;
    int codingType = 0;
    // A view of the planes as the converters take them.
    YuvPicture View() const;
};

struct FieldEntry {
    std::shared_ptr<const DecodedFrame> frame;
    bool topField = true;
};

using FieldList = std::vector<FieldEntry>;

// Decodes a trimmed group into its field list. False with `error` when the
// group does not decode (no sequence header, damaged beyond use).
bool DecodeFields(const std::vector<GroupPicture>& group, FieldList& out, std::string& error);

// Fields per frame of the list, in frame order (what common/field_frames.h counts).
std::vector<uint8_t> FieldsPerFrame(const FieldList& list);

}  // namespace velmora::quillcut
