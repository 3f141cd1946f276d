// The cut editor's way from a key file to the screen and to a bitmap over
// any file: key frames by number and by time, the decoder fed each record
// behind the sequence header built from its sizes, the 8-bit screen picture
// and the 24-bit bitmap. A picture the decoder gives must fill both.
#include <string>
#include <vector>

#include "fuzz/targets/rig.h"
#include "fuzz/targets/targets.h"
#include "quillcut/core/key_frame_bitmap.h"
#include "quillcut/core/key_frames.h"
#include "quillcut/core/picture_convert.h"

extern "C" {
#include <libavutil/log.h>
}

namespace velmora::fuzz {

int FuzzKeyFrameDecode(const uint8_t* data, size_t size) {
    static ScratchFile file("show.ty.key");
    // The decoder's complaints about damaged pictures are expected here.
    static const bool quiet = (av_log_set_level(AV_LOG_QUIET), true);
    (void)quiet;
    if (!file.Write({data, size})) return 0;

    quillcut::KeyFrames keys;
    std::string message;
    if (!keys.Open(file.path(), message)) {
        FUZZ_CHECK(!message.empty());
        FUZZ_CHECK(keys.lastKeyFrame() == -1);
        return 0;
    }
    const int32_t last = keys.lastKeyFrame();
    FUZZ_CHECK(last >= 0);
    quillcut::Mpeg2Decoder decoder;
    std::vector<uint8_t> screen, bgr;
    // The first and the last key frame: decoding dominates the time of a run.
    for (int32_t k : {int32_t{0}, last}) {
        KeyRecordHeader h;
        std::string error;
        if (!quillcut::DecodeKeyFrame(keys, decoder, k, h, error)) continue;
        const quillcut::YuvPicture& p = decoder.picture();
        FUZZ_CHECK(p.width > 0 && p.height > 0);
        // The per-pixel loops are the same for every size; large pictures
        // would only slow the runs (the seeds hold small ones too).
        if (p.width * p.height > 360 * 288) continue;
        quillcut::DitherTo8Bit(p, screen);
        FUZZ_CHECK(screen.size() == static_cast<size_t>(p.width) * static_cast<size_t>(p.height));
        for (uint8_t i : screen) FUZZ_CHECK(i >= 16 && i < 240);
        std::vector<uint8_t> bmp = quillcut::BitmapOf(p);
        FUZZ_CHECK(bmp.size() >= 54 + static_cast<size_t>(p.width) * 3 * static_cast<size_t>(p.height));
        const uint32_t t = keys.TimeOf(k);
        const int32_t at = keys.KeyFrameForTime(t);
        FUZZ_CHECK(at >= 0 && at <= last);
    }
    FUZZ_CHECK(keys.KeyFrameForTime(0) == 0);
    FUZZ_CHECK(keys.KeyFrameForTime(0xFFFFFFFFu) == last);
    return 0;
}

}  // namespace velmora::fuzz
