/*
 * Loads a background picture into one pixel buffer that Pixel() can address whatever the source
 * was. Load picks the reader by kind_; a bitmap's file is kept whole and read in place, while a
 * JPEG is decoded line by line into rows laid out like a bitmap's. Both readers end by setting the
 * same offset, stride, pixel size and row order, and loaded_ last. SetPath and, for JPEGs,
 * SetMaximum therefore have to come before Load.
 */
#include "velmora/dvd/menu_picture.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/bmp_file.h"
#include "velmora/dvd/jpeg_decoder.h"

namespace velmora {

namespace {

constexpr size_t kBmpOffCompression = 30;
constexpr uint32_t kBiRgb = 0;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

PictureKind KindOfName(const std::string& name) {
    // Just the last character counts, so "back.png" is taken for a JPEG as well; an empty name is
    // a bitmap.
    return !name.empty() && (name.back() == 'G' || name.back() == 'g') ? PictureKind::kJpeg : PictureKind::kBitmap;
}

void MenuPicture::Clear() {
    *this = MenuPicture();
}

void MenuPicture::SetPath(const std::filesystem::path& path) {
    path_ = path;
    kind_ = KindOfName(path.filename().string());
}

void MenuPicture::SetMaximum(uint32_t width, uint32_t height) {
    maxWidth_ = width;
    maxHeight_ = height;
}

int MenuPicture::Load(const MessageSink& message) {
    // kNone means that SetPath was not called; the empty path then counts as a bitmap and fails
    // the check below.
    if (kind_ == PictureKind::kNone) kind_ = KindOfName(path_.filename().string());
    // Only plain files: a FIFO or a device named by a template would hang the read or never end.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path_, ec)) {
        message(Formatted(kind_ == PictureKind::kBitmap ? "Error: Could not open the BMP file - %s\n"
                                                     : "JPG Error: Unable to open file \"%s\" for reading!\n",
                       path_.c_str()));
        return -1;
    }
    return kind_ == PictureKind::kBitmap ? LoadBmp(message) : LoadJpeg(message);
}

int MenuPicture::LoadBmp(const MessageSink& message) {
    std::vector<uint8_t> file;
    switch (ReadWholeFile(path_.string(), file, kMaxPictureFile)) {
        case FileReadResult::kOk:
            break;
        case FileReadResult::kCannotOpen:
            message(Formatted("Error: Could not open the BMP file - %s\n", path_.c_str()));
            return -1;
        case FileReadResult::kTooLarge:
            message("ACK! Could not malloc the bitmap buffer!");
            return -2;
        case FileReadResult::kShortRead:
            message("ERROR: Could not read the full BMP file!\n");
            return -2;
    }
    return DecodeBmp(std::move(file), message);
}

int MenuPicture::DecodeBmp(std::vector<uint8_t> file, const MessageSink& message) {
    // Dropped first, so that a refused file leaves the picture unloaded even though older pixels
    // may still be in data_.
    loaded_ = false;
    const auto magic = ReadLe16(file, 0);
    if (!magic || *magic != kBmpMagic) {
        message(Formatted("ERROR: The FOURCC code for the source (%s) is not a BMP file!\n", path_.c_str()));
        return -2;
    }
    const auto r1 = ReadLe16(file, kBmpOffReserved1), r2 = ReadLe16(file, kBmpOffReserved2);
    if (!r1 || !r2 || *r1 != 0 || *r2 != 0) {
        message("ERROR: The Reserved bytes are wrong!\n");
        return -2;
    }
    const auto offset = ReadLe32(file, kBmpOffPixels);
    const auto width = ReadLe32(file, kBmpOffWidth);
    const auto height = ReadLe32(file, kBmpOffHeight);
    const auto bits = ReadLe16(file, kBmpOffBitCount);
    const auto compression = ReadLe32(file, kBmpOffCompression);
    // The readers yield no value when the file ends before the field, so a truncated header stops
    // here and the dereferences below are valid.
    if (!offset || !width || !height || !bits || !compression) {
        message("ERROR: Could not read the full BMP file!\n");
        return -2;
    }
    // Only what can be copied as it stands: uncompressed 24 or 32 bits.
    if ((*bits != 24 && *bits != 32) || *compression != kBiRgb) {
        message("ERROR: Only 24bit, or better, BMPs are supported!\n");
        return -2;
    }
    const int32_t h = int32_t(*height);
    const int32_t w = int32_t(*width);
    // A negative height means rows stored top first: -480 gives 480 rows and topDown_. The
    // negation is done in 64 bits because the smallest int32_t has no positive counterpart.
    const uint64_t rows = h < 0 ? uint64_t(-int64_t{h}) : uint64_t(h);
    const uint64_t stride = BmpRowStride(*width, *bits);
    // Pixel() does no bounds check of its own, so the rows must be proved to lie inside the file
    // here. A width with its top bit set turns up as negative and is refused too.
    if (w <= 0 || rows == 0 || *offset < kBmpHeadersSize || !BmpRowsFit(file.size(), *offset, stride, rows)) {
        message("ERROR: The BMP file is damaged: its size, pixel offset or rows do not match the file!\n");
        return -2;
    }
    // The whole file becomes the pixel store; pixelOffset_ skips the headers, so no row is copied
    // or turned round.
    data_ = std::move(file);
    pixelOffset_ = *offset;
    stride_ = stride;
    bytesPerPixel_ = *bits / 8;
    topDown_ = h < 0;
    width_ = uint32_t(w);
    height_ = uint32_t(rows);
    loaded_ = true;
    return 0;
}

int MenuPicture::LoadJpeg(const MessageSink& message) {
    std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path_.c_str(), "rb"));
    if (!f) {
        message(Formatted("JPG Error: Unable to open file \"%s\" for reading!\n", path_.c_str()));
        return -1;
    }
    JpegSource source(f.get());
    JpegDecoder decoder(source);
    // The file is closed before any line is decoded, which works only if the source and decoder
    // need nothing more from it once constructed.
    f.reset();
    return DecodeJpegWith(decoder, message);
}

int MenuPicture::DecodeJpeg(const std::vector<uint8_t>& file, const MessageSink& message) {
    JpegDecoder decoder(file);
    return DecodeJpegWith(decoder, message);
}

int MenuPicture::DecodeJpegWith(JpegDecoder& decoder, const MessageSink& message) {
    loaded_ = false;
    if (decoder.status() == kJpegCmyk) {
        message("JPG Error: CMYK pictures are not supported!\n");
        return -2;
    }
    if (decoder.status() != kJpegOk) {
        message(Formatted("JPG Error: Decoder failed! Error status: %i\n", decoder.status()));
        return -2;
    }
    // The maximum is given before the first line because the decoder settles its output size here;
    // width() and height() are read after it.
    if (decoder.Begin(maxWidth_, maxHeight_) != 0) {
        message(Formatted("Error: Decoder failed! Error status: %i\n", decoder.status()));
        return -3;
    }
    // Anything still larger than the menu (past 1/8 scaling) is cut at the right and bottom.
    const uint32_t w = std::min(decoder.width(), maxWidth_), h = std::min(decoder.height(), maxHeight_);
    // 718 pixels take 2154 bytes, which round up to 2156.
    const uint64_t stride = (uint64_t{w} * 3 + 3) / 4 * 4;  // rows padded as a bitmap's are
    std::vector<uint8_t> pixels;
    try {
        // White to start with, so padding and any row the decoder does not deliver stay 255.
        pixels.assign(stride * h, 255);
    } catch (const std::bad_alloc&) {
        message("ACK! Could not malloc the bitmap buffer!");
        return -2;
    }
    const uint8_t* line = nullptr;
    uint32_t length = 0;
    const int step = decoder.bytesPerPixel();
    // The loop stops at any non-zero result, be it the end or an error; the status check after it
    // tells the two apart.
    for (uint32_t y = 0; decoder.DecodeLine(line, length) == 0; ++y) {
        if (y >= h) continue;  // read to the end, so a damaged tail is still seen
        uint8_t* row = pixels.data() + (h - 1 - y) * stride;  // bottom-up
        for (uint32_t x = 0; x < w; ++x) {
            const uint8_t* p = line + size_t{x} * step;
            row[3 * x] = p[2];
            row[3 * x + 1] = p[1];
            row[3 * x + 2] = p[0];
        }
    }
    if (decoder.status() != kJpegOk) {
        message(Formatted("JPG Error: Decoder failed! Error status: %i\n", decoder.status()));
        return -5;
    }
    // The members change only now, after the last line decoded well, so they describe one complete
    // picture.
    data_ = std::move(pixels);
    pixelOffset_ = 0;
    stride_ = stride;
    bytesPerPixel_ = 3;
    topDown_ = false;
    width_ = w;
    height_ = h;
    loaded_ = true;
    return 0;
}

}  // namespace velmora
