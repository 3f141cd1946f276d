// The menu overlay bitmap reader over any file (from memory and from disk,
// which must agree), then the sub-picture coder over what it decoded.
#include <vector>

#include "fuzz/targets/rig.h"
#include "fuzz/targets/sub_picture_check.h"
#include "fuzz/targets/targets.h"
#include "spuweave/sub_picture.h"

namespace velmora::fuzz {

int FuzzOverlayBitmap(const uint8_t* data, size_t size) {
    static ScratchFile file("overlay.bmp");
    OverlayCanvas canvas;
    BitmapStatus status = DecodeOverlayBitmap({data, size}, canvas);
    bool toStderr = false;
    FUZZ_CHECK(BitmapStatusMessage(status, &toStderr) != nullptr);

    if (file.Write({data, size})) {
        OverlayCanvas fromDisk;
        FUZZ_CHECK(ReadOverlayBitmap(file.path(), fromDisk) == status);
        if (status == BitmapStatus::kOk) FUZZ_CHECK(fromDisk.pixels == canvas.pixels);
    }
    if (status != BitmapStatus::kOk) return 0;

    FUZZ_CHECK(canvas.width == kDisplayWidth && canvas.height == kDisplayHeight);
    FUZZ_CHECK(canvas.pixels.size() == size_t{kDisplayWidth} * kDisplayHeight);
    for (uint8_t p : canvas.pixels) FUZZ_CHECK(p == 0 || p == 1);
    CheckSubPictureUnit(canvas);
    return 0;
}

}  // namespace velmora::fuzz
