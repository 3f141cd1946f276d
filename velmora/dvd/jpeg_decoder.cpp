/*
 * Decodes a JPEG picture into RGB lines with libjpeg. The constructors take in the whole file and
 * call Check, which scans the markers and reads the header; Begin then picks a scale and starts
 * decoding, and DecodeLine hands out one line per call. Begin must succeed before DecodeLine can
 * give a line. A failure is kept in status_, and later calls return it without going back to
 * libjpeg.
 */
#include "velmora/dvd/jpeg_decoder.h"

#include <csetjmp>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

namespace velmora {

namespace {

constexpr uint64_t kMaxJpegPixels = uint64_t{100} << 20;     // a lying header cannot make us decode for ever
constexpr long kMaxLibjpegMemory = 256L << 20;              // beyond this libjpeg fails instead of allocating

// The caller makes sure that at + 1 lies inside the data.
uint32_t Be16(std::span<const uint8_t> d, size_t at) { return uint32_t(d[at]) << 8 | d[at + 1]; }

}  // namespace

int64_t JpegSource::Read(uint8_t* buffer, size_t wanted, bool& end) {
    // Once the end or an error was met, the file is not touched again and the same outcome is
    // repeated.
    if (end_ || failed_) {
        end = end_;
        return failed_ ? -1 : 0;
    }
    size_t got = std::fread(buffer, 1, wanted, file_);
    // A short read means either an error or the end of the file; ferror tells which. The last
    // bytes and the end flag can arrive together.
    if (got < wanted) {
        if (std::ferror(file_)) {
            failed_ = true;
            return -1;
        }
        end_ = true;
    }
    end = end_;
    return int64_t(got);
}

// Walks from segment to segment up to the first frame header, so the kind of JPEG is known, with
// its own error code, before libjpeg sees the data.
int CheckJpegMarkers(std::span<const uint8_t> d) {
    if (d.size() < 2 || d[0] != 0xFF || d[1] != 0xD8) return kJpegNotJpeg;
    size_t pos = 2;
    while (true) {
        if (pos >= d.size()) return kJpegTruncated;
        if (d[pos] != 0xFF) return kJpegDecodeError;  // something other than a marker between segments
        while (pos < d.size() && d[pos] == 0xFF) ++pos;  // fill bytes
        if (pos >= d.size()) return kJpegTruncated;
        const uint8_t m = d[pos++];
        switch (m) {
            // Baseline, extended and progressive frames with Huffman coding. 0xC4 and 0xCC lie in
            // the same range but carry tables, not frames, so they reach the default branch and
            // are skipped.
            case 0xC0:
            case 0xC1:
            case 0xC2:
                return kJpegOk;
            case 0xC9:
                return kJpegArithmetic;
            case 0xC3:
            case 0xC5:
            case 0xC6:
            case 0xC7:
            case 0xCA:
            case 0xCB:
            case 0xCD:
            case 0xCE:
            case 0xCF:
                return kJpegUnsupported;
            case 0xDA:
            case 0xD9:
                return kJpegNoScan;  // a scan or the end before any frame header
            case 0xD8:
                return kJpegDecodeError;
            default:
                break;
        }
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) continue;  // markers without a length
        if (pos + 2 > d.size()) return kJpegTruncated;
        const uint32_t length = Be16(d, pos);
        // The length counts its own two bytes, so a smaller value is invalid. A length of 16 read
        // at position 4 leads to position 20; a jump past the end is caught at the top of the
        // loop.
        if (length < 2) return kJpegDecodeError;
        pos += length;
    }
}

// libjpeg ends the process in its default error handler; ours jumps back
// to the call that failed. Only C frames lie between the setjmp and the
// longjmp.
struct JpegDecoder::Lib {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr err{};
    // Valid only while the function that called setjmp is still running, so Create, Start and
    // ReadLine each set it anew before their first libjpeg call.
    std::jmp_buf jump;
    // Set once jpeg_create_decompress has returned; the destructor frees the libjpeg object only
    // then.
    bool created = false;
    bool damaged = false;  // libjpeg met the end of the data inside the picture

    static void ErrorExit(j_common_ptr c) { std::longjmp(static_cast<Lib*>(c->client_data)->jump, 1); }
    static void Message(j_common_ptr c, int level) {
        // Warnings come with level -1, trace messages with 0 and up. Only the early end of data is
        // remembered; other warnings let decoding go on.
        if (level < 0 && c->err->msg_code == JWRN_JPEG_EOF) static_cast<Lib*>(c->client_data)->damaged = true;
    }
    // Replaces the default handler, which prints to stderr.
    static void Output(j_common_ptr) {}
};

namespace {

// Each does one libjpeg step; false when libjpeg failed.
bool Create(JpegDecoder::Lib* lib, const uint8_t* data, size_t size);

}  // namespace

JpegDecoder::JpegDecoder(JpegSource& source) {
    uint8_t buf[65536];
    bool end = false;
    while (!end) {
        int64_t got = source.Read(buf, sizeof buf, end);
        if (got < 0) {
            status_ = kJpegReadError;
            return;
        }
        // Tested before the append, so data_ never grows beyond kMaxJpegFile.
        if (data_.size() + size_t(got) > kMaxJpegFile) {
            status_ = kJpegTooLarge;
            return;
        }
        data_.insert(data_.end(), buf, buf + got);
    }
    Check();
}

JpegDecoder::JpegDecoder(std::vector<uint8_t> data) : data_(std::move(data)) {
    if (data_.size() > kMaxJpegFile) {
        status_ = kJpegTooLarge;
        return;
    }
    Check();
}

namespace {

bool Create(JpegDecoder::Lib* lib, const uint8_t* data, size_t size) {
    if (setjmp(lib->jump) != 0) return false;
    jpeg_create_decompress(&lib->cinfo);
    lib->created = true;
    // The memory manager exists only after jpeg_create_decompress, so the limit cannot be set
    // earlier.
    lib->cinfo.mem->max_memory_to_use = kMaxLibjpegMemory;
    // libjpeg reads straight from this buffer without copying it, so data_ must stay unchanged as
    // long as decoding goes on.
    jpeg_mem_src(&lib->cinfo, data, static_cast<unsigned long>(size));
    return jpeg_read_header(&lib->cinfo, TRUE) == JPEG_HEADER_OK;
}

bool Start(JpegDecoder::Lib* lib, uint32_t maxWidth, uint32_t maxHeight) {
    if (setjmp(lib->jump) != 0) return false;
    jpeg_decompress_struct& c = lib->cinfo;
    // Must follow jpeg_read_header, which fills in the default output settings.
    c.out_color_space = JCS_RGB;  // grey pictures too: they come out grey
    // The largest n/8 that fits the menu; 1/8 when none does (the rest is cut).
    c.scale_denom = 8;
    c.scale_num = 1;
    // Tries the full size first, so a small picture is never enlarged. For 1600x1200 in 720x480, n
    // = 4 gives 800x600, too large, and n = 3 gives 600x450, which fits. Adding 7 rounds up, as
    // libjpeg does for its output size.
    for (unsigned n = 8; n >= 1; --n) {
        const uint64_t w = (uint64_t{c.image_width} * n + 7) / 8, h = (uint64_t{c.image_height} * n + 7) / 8;
        if (w <= maxWidth && h <= maxHeight) {
            c.scale_num = n;
            break;
        }
    }
    return jpeg_start_decompress(&c) != 0;
}

bool ReadLine(JpegDecoder::Lib* lib, uint8_t* line) {
    if (setjmp(lib->jump) != 0) return false;
    JSAMPROW row = line;
    return jpeg_read_scanlines(&lib->cinfo, &row, 1) == 1;
}

}  // namespace

void JpegDecoder::Check() {
    status_ = CheckJpegMarkers(data_);
    if (status_ != kJpegOk) return;
    lib_ = std::make_unique<Lib>();
    // The handlers and client_data are in place before Create, because an error there already
    // jumps through them.
    lib_->cinfo.err = jpeg_std_error(&lib_->err);
    lib_->err.error_exit = &Lib::ErrorExit;
    lib_->err.emit_message = &Lib::Message;
    lib_->err.output_message = &Lib::Output;
    lib_->cinfo.client_data = lib_.get();
    if (!Create(lib_.get(), data_.data(), data_.size())) {
        status_ = lib_->damaged ? kJpegTruncated : kJpegDecodeError;
        return;
    }
    const jpeg_decompress_struct& c = lib_->cinfo;
    components_ = c.num_components;
    width_ = c.image_width;
    height_ = c.image_height;
    // The pixel limit applies to the full size from the header, not to the scaled size that Begin
    // picks.
    if (c.num_components == 4) status_ = kJpegCmyk;
    else if (c.num_components != 1 && c.num_components != 3) status_ = kJpegDecodeError;
    else if (uint64_t{width_} * height_ > kMaxJpegPixels) status_ = kJpegTooLarge;
}

JpegDecoder::~JpegDecoder() {
    if (lib_ && lib_->created) jpeg_destroy_decompress(&lib_->cinfo);
}

int JpegDecoder::Begin(uint32_t maxWidth, uint32_t maxHeight) {
    if (status_ != kJpegOk) return status_;
    if (!Start(lib_.get(), maxWidth, maxHeight)) {
        status_ = lib_->damaged ? kJpegTruncated : kJpegDecodeError;
        return status_;
    }
    // From here on the size is that of the scaled output, no longer that of the file.
    width_ = lib_->cinfo.output_width;
    height_ = lib_->cinfo.output_height;
    // Three bytes per pixel, matching the JCS_RGB output that Start asks for.
    line_.assign(size_t{width_} * 3, 0);
    started_ = true;
    return kJpegOk;
}

// Returns 0 with a line, 1 when all lines have been handed out, otherwise the error status. The
// line points into line_ and is overwritten by the next call, so the caller must use or copy it
// before then.
int JpegDecoder::DecodeLine(const uint8_t*& line, uint32_t& length) {
    if (status_ != kJpegOk || !started_) return status_ != kJpegOk ? status_ : kJpegDecodeError;
    if (lib_->cinfo.output_scanline >= lib_->cinfo.output_height) return 1;
    if (!ReadLine(lib_.get(), line_.data())) {
        status_ = lib_->damaged ? kJpegTruncated : kJpegDecodeError;
        return status_;
    }
    // A picture whose data ends early: libjpeg goes on with grey; we stop.
    if (lib_->damaged) {
        status_ = kJpegTruncated;
        return status_;
    }
    line = line_.data();
    length = uint32_t(line_.size());
    return 0;
}

}  // namespace velmora
