/*
 * Turns one key frame into a bitmap file: the payload is read, decoded to planes, converted to
 * 24-bit rows and wrapped by EncodeBmp24. The decoder is the caller's, so it is set up anew only
 * when the picture size changes.
 */
#include "quillcut/core/key_frame_bitmap.h"

#include "common/bmp_file.h"
#include "quillcut/core/picture_convert.h"

namespace velmora::quillcut {

bool DecodeKeyFrame(KeyFrames& keys, Mpeg2Decoder& decoder, int32_t k, KeyRecordHeader& header, std::string& error) {
    std::vector<uint8_t> payload;
    if (!keys.Read(k, header, payload)) {
        error = "Key frame " + std::to_string(k) + " cannot be read from the key file.";
        return false;
    }
    // Must come before DecodePicture, since it builds the sequence header that goes in front of
    // the payload.
    if (!decoder.SetSequence(header.width, header.height, error)) return false;
    if (!decoder.DecodePicture(payload, error)) {
        // An empty `error` means the block gave no picture, so the text is supplied here.
        if (error.empty()) error = "Key frame " + std::to_string(k) + " holds no picture.";
        return false;
    }
    return true;
}

std::vector<uint8_t> BitmapOf(const YuvPicture& pic) {
    std::vector<uint8_t> bgr;
    ToRgb24(pic, Fields::kBoth, bgr);
    return EncodeBmp24(static_cast<uint32_t>(pic.width), static_cast<uint32_t>(pic.height), bgr);
}

bool SaveKeyFrameBitmap(KeyFrames& keys, Mpeg2Decoder& decoder, int32_t k, const std::string& path,
                        ExistingFile existing, std::string& error) {
    KeyRecordHeader h;
    if (!DecodeKeyFrame(keys, decoder, k, h, error)) return false;
    std::vector<uint8_t> bmp = BitmapOf(decoder.picture());
    return WriteWholeFile(path, std::string_view(reinterpret_cast<const char*>(bmp.data()), bmp.size()), existing,
                          error);
}

}  // namespace velmora::quillcut
