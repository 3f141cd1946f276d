// Menu backgrounds over any file: the bitmap reader and the JPEG path
// (marker check, libjpeg behind our error handler, scaling). A picture that
// loads is read whole, so a pixel outside the file is a sanitizer report.
#include "fuzz/targets/rig.h"
#include "fuzz/targets/targets.h"
#include "velmora/dvd/menu_picture.h"

namespace velmora::fuzz {

namespace {

void ReadEveryPixel(const MenuPicture& p) {
    unsigned sum = 0;
    for (uint32_t y = 0; y < p.height(); ++y)
        for (uint32_t x = 0; x < p.width(); ++x) sum += p.Pixel(x, y)[0] + p.Pixel(x, y)[2];
    FUZZ_CHECK(sum != 1u << 31);  // keeps the reads
}

}  // namespace

int FuzzMenuBmp(const uint8_t* data, size_t size) {
    MenuPicture p;
    int messages = 0;
    const int r = p.DecodeBmp(std::vector<uint8_t>(data, data + size), [&](const std::string&) { ++messages; });
    FUZZ_CHECK(r == 0 || r == -2);
    FUZZ_CHECK((r == 0) == p.loaded());
    FUZZ_CHECK(messages == (r == 0 ? 0 : 1));
    if (r == 0) ReadEveryPixel(p);
    return 0;
}

int FuzzMenuJpeg(const uint8_t* data, size_t size) {
    MenuPicture p;
    int messages = 0;
    const int r = p.DecodeJpeg(std::vector<uint8_t>(data, data + size), [&](const std::string&) { ++messages; });
    FUZZ_CHECK(r == 0 || r == -2 || r == -3 || r == -5);
    FUZZ_CHECK((r == 0) == p.loaded());
    FUZZ_CHECK(messages == (r == 0 ? 0 : 1));
    if (r == 0) {
        FUZZ_CHECK(p.width() <= kMenuPictureMaxWidth && p.height() <= kMenuPictureMaxHeight);
        ReadEveryPixel(p);
    }
    return 0;
}

}  // namespace velmora::fuzz
