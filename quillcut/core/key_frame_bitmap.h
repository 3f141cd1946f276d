// Save Bitmap: one key frame decoded and written as a 24-bit bitmap file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/replace_file.h"
#include "quillcut/core/key_frames.h"
#include "quillcut/core/mpeg2_decoder.h"

namespace velmora::quillcut {

// Decodes key frame k; false with `error` when it cannot be read or holds
// no picture the decoder can give.
bool DecodeKeyFrame(KeyFrames& keys, Mpeg2Decoder& decoder, int32_t k, KeyRecordHeader& header, std::string& error);

// The bitmap file bytes of the decoder's picture (both fields).
std::vector<uint8_t> BitmapOf(const YuvPicture& pic);

bool SaveKeyFrameBitmap(KeyFrames& keys, Mpeg2Decoder& decoder, int32_t k, const std::string& path,
                        ExistingFile existing, std::string& error);

}  // namespace velmora::quillcut
