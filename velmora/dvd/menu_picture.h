// The menu's background picture: a Windows bitmap or a JPEG file, held as
// bottom-up rows of blue-green-red pixels that the menu painter copies
// unscaled.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "velmora/dvd/dvd_message.h"

namespace velmora {

enum class PictureKind { kNone = 0, kBitmap = 1, kJpeg = 2 };

// By the name: a last character "G" or "g" (.jpg, .jpeg) is JPEG, anything else a bitmap.
PictureKind KindOfName(const std::string& name);

constexpr uint32_t kMenuPictureMaxWidth = 720;
constexpr uint32_t kMenuPictureMaxHeight = 480;
// Larger files are refused before they are read into memory.
constexpr uint64_t kMaxPictureFile = uint64_t{256} << 20;

class MenuPicture {
public:
    // Forgets the picture; the largest size becomes 720 x 480 again.
    void Clear();
    void SetPath(const std::filesystem::path& path);  // kind from the name, as a file dialog would
    void SetMaximum(uint32_t width, uint32_t height);  // JPEGs larger than this are scaled down while decoding

    // 0, or a negative number after a message (see LoadBmp, LoadJpeg).
    int Load(const MessageSink& message);
    int LoadBmp(const MessageSink& message);
    int LoadJpeg(const MessageSink& message);
    // The same readers on a file held in memory (fuzzers, tests).
    int DecodeBmp(std::vector<uint8_t> file, const MessageSink& message);
    int DecodeJpeg(const std::vector<uint8_t>& file, const MessageSink& message);

    PictureKind kind() const { return kind_; }
    const std::filesystem::path& path() const { return path_; }
    std::string title() const { return path_.filename().string(); }
    bool loaded() const { return loaded_; }
    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    // Pixel (x, y), y counted from the top: blue, green, red.
    const uint8_t* Pixel(uint32_t x, uint32_t y) const {
        const uint32_t row = topDown_ ? y : height_ - 1 - y;
        return data_.data() + pixelOffset_ + uint64_t{row} * stride_ + uint64_t{x} * bytesPerPixel_;
    }

private:
    int DecodeJpegWith(class JpegDecoder& decoder, const MessageSink& message);

    PictureKind kind_ = PictureKind::kNone;
    std::filesystem::path path_;
    std::vector<uint8_t> data_;  // a bitmap: the whole file; a JPEG: the rows
    uint64_t pixelOffset_ = 0;
    uint64_t stride_ = 0;
    uint32_t bytesPerPixel_ = 3;
    bool topDown_ = false;
    uint32_t width_ = 0, height_ = 0;
    uint32_t maxWidth_ = kMenuPictureMaxWidth, maxHeight_ = kMenuPictureMaxHeight;
    bool loaded_ = false;
};

}  // namespace velmora
