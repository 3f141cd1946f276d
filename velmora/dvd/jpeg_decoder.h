// JPEG decoding for menu backgrounds, on libjpeg-turbo. Our own marker check
// runs first and gives the status codes of the kinds we refuse; libjpeg's
// errors come back as a status, never as the end of the process.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <vector>

namespace velmora {

// Status codes (0 = no error).
constexpr int kJpegOk = 0;
constexpr int kJpegDecodeError = -200;    // libjpeg refused the data
constexpr int kJpegTruncated = -201;      // the data ends before the frame header or inside the picture
constexpr int kJpegTooLarge = -202;       // the file is larger than kMaxJpegFile
constexpr int kJpegReadError = -203;      // the source could not be read
constexpr int kJpegCmyk = -204;           // four colour components (CMYK, YCCK)
constexpr int kJpegArithmetic = -215;     // arithmetic-coded frame (SOF9)
constexpr int kJpegNoScan = -216;         // a marker other than SOS or EOI where a scan is expected
constexpr int kJpegNotJpeg = -217;        // no start-of-image marker (FF D8)
constexpr int kJpegUnsupported = -218;    // lossless, hierarchical, other arithmetic frames

constexpr uint64_t kMaxJpegFile = uint64_t{64} << 20;

// The decoder's bytes: an open file read in pieces.
class JpegSource {
public:
    explicit JpegSource(std::FILE* file) : file_(file) {}
    // Bytes read; a short read at the end sets `end`; -1 on a read error.
    int64_t Read(uint8_t* buffer, size_t wanted, bool& end);
    bool failed() const { return failed_; }

private:
    std::FILE* file_;
    bool failed_ = false;
    bool end_ = false;
};

class JpegDecoder {
public:
    // Reads the source and the markers up to the frame header; check status() first.
    explicit JpegDecoder(JpegSource& source);
    // The same on bytes held in memory.
    explicit JpegDecoder(std::vector<uint8_t> data);
    ~JpegDecoder();
    JpegDecoder(const JpegDecoder&) = delete;
    JpegDecoder& operator=(const JpegDecoder&) = delete;

    // Output no larger than maxWidth x maxHeight where a scale of n/8 allows
    // it; 0 when ready to give lines.
    int Begin(uint32_t maxWidth, uint32_t maxHeight);
    // 0 with the next line (top first); non-zero at the end or on failure.
    int DecodeLine(const uint8_t*& line, uint32_t& length);

    uint32_t width() const { return width_; }    // after Begin: the output size
    uint32_t height() const { return height_; }
    int components() const { return components_; }
    int bytesPerPixel() const { return 3; }      // red, green, blue; grey comes out as grey RGB
    int status() const { return status_; }

    struct Lib;  // libjpeg's state; public only for the helpers in the .cpp

private:
    void Check();
    std::vector<uint8_t> data_;
    std::unique_ptr<Lib> lib_;
    std::vector<uint8_t> line_;
    uint32_t width_ = 0, height_ = 0;
    int components_ = 0;
    int status_ = kJpegOk;
    bool started_ = false;
};

// Our marker check alone: kJpegOk when a supported frame header is found.
int CheckJpegMarkers(std::span<const uint8_t> data);

}  // namespace velmora
