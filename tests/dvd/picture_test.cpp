// Background pictures: bitmaps as stored (and the ones that lie about
// themselves), JPEGs through libjpeg with our marker check and error
// handler: baseline, progressive, grey, CMYK, scaled, damaged, refused kinds.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

#include "common/bmp_file.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_files.h"
#include "velmora/dvd/jpeg_decoder.h"
#include "velmora/dvd/menu_picture.h"

namespace velmora {
namespace {

// A bitmap whose pixel (x, y) (top first) is (x, y, 100) as red, green, blue.
std::vector<uint8_t> Bitmap(uint32_t w, uint32_t h, uint16_t bits) {
    // Rows are padded to a multiple of four bytes: 5 pixels at 24 bits are 15 bytes and take 16.
    const uint64_t stride = BmpRowStride(w, bits);
    std::vector<uint8_t> out;
    AppendBmpHeaders(out, w, h, bits, 3780, 0, uint32_t(stride * h));
    // The bottom row is written first. The test happens before the decrement, so the unsigned
    // counter ends after row 0 without another pass.
    for (uint32_t y = h; y-- > 0;) {
        const size_t start = out.size();
        for (uint32_t x = 0; x < w; ++x) {
            // Coordinates are stored as single bytes, so they identify a pixel only up to 255.
            out.insert(out.end(), {100, uint8_t(y), uint8_t(x)});
            if (bits == 32) out.push_back(0);
        }
        // Pads a short row with zeros and also cuts a long one. At 8 bits the loop writes 12 bytes
        // for 4 pixels, and 4 of them remain.
        out.resize(start + stride, 0);
    }
    return out;
}

// Overwrites four bytes in little-endian order, as BMP headers store numbers; the vector must
// already reach at + 3.
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

struct Said {
    std::vector<std::string> all;
    // The callback keeps a pointer to this object, so the object must stay in place for as long as
    // the callback is used.
    MessageSink sink() {
        return [this](const std::string& m) { all.push_back(m); };
    }
};

TEST(BmpReader, DrawnAsStoredOrRefusedWithTheMessage) {
    // A width of 5 needs a padding byte at 24 bits and none at 32, so a reader that ignored the
    // row length would go wrong in the first round.
    for (uint16_t bits : {24, 32}) {
        MenuPicture p;
        Said said;
        ASSERT_EQ(p.DecodeBmp(Bitmap(5, 3, bits), said.sink()), 0) << bits;
        EXPECT_EQ(p.width(), 5u);
        EXPECT_EQ(p.height(), 3u);
        // The last pixel of the 5 x 3 picture, in blue, green, red order: the fixed 100, then y =
        // 2, then x = 4.
        const uint8_t* px = p.Pixel(4, 2);
        EXPECT_EQ(px[0], 100);
        EXPECT_EQ(px[1], 2);
        EXPECT_EQ(px[2], 4);
    }
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        std::string message;
    };
    // Takes the bitmap by value and changes one thing in the copy, so each case differs from a
    // readable file in a single field.
    auto with = [](std::vector<uint8_t> b, auto change) {
        change(b);
        return b;
    };
    const std::string lies = "ERROR: The BMP file is damaged: its size, pixel offset or rows do not match the file!\n";
    // Some values are chosen to overflow 32 bits. A width of 0x40000000 times 24 bits wraps to 0,
    // and the offset 0xFFFFFFF0 plus 24 bytes of pixels wraps to 8; both would then seem to fit.
    // The order of checks shows too: the empty file fails on its first letters, the 11 byte one
    // only as incomplete.
    const Case cases[] = {
        {"8 bit", Bitmap(4, 2, 8), "ERROR: Only 24bit, or better, BMPs are supported!\n"},
        {"not BM", with(Bitmap(4, 2, 24), [](auto& b) { b[0] = 'X'; }),
         "ERROR: The FOURCC code for the source (pic.bmp) is not a BMP file!\n"},
        {"reserved", with(Bitmap(4, 2, 24), [](auto& b) { b[7] = 1; }), "ERROR: The Reserved bytes are wrong!\n"},
        {"compressed", with(Bitmap(4, 2, 24), [](auto& b) { b[30] = 1; }),
         "ERROR: Only 24bit, or better, BMPs are supported!\n"},
        {"taller than the file", with(Bitmap(4, 2, 24), [](auto& b) { Put32(b, 22, 3); }), lies},
        {"wider than the file", with(Bitmap(4, 2, 24), [](auto& b) { Put32(b, 18, 0x40000000); }), lies},
        {"pixels past the end", with(Bitmap(4, 2, 24), [](auto& b) { Put32(b, 10, 0xFFFFFFF0u); }), lies},
        {"pixels inside the headers", with(Bitmap(4, 2, 24), [](auto& b) { Put32(b, 10, 2); }), lies},
        {"no width", with(Bitmap(4, 2, 24), [](auto& b) { Put32(b, 18, 0); }), lies},
        {"negative width", with(Bitmap(4, 2, 24), [](auto& b) { Put32(b, 18, 0xFFFFFFFCu); }), lies},
        {"truncated", std::vector<uint8_t>{'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54}, "ERROR: Could not read the full BMP file!\n"},
        {"empty", {}, "ERROR: The FOURCC code for the source (pic.bmp) is not a BMP file!\n"},
    };
    for (const Case& c : cases) {
        MenuPicture p;
        p.SetPath("pic.bmp");
        Said said;
        EXPECT_EQ(p.DecodeBmp(c.file, said.sink()), -2) << c.what;
        // One refusal gives one message, so a reader that carried on after the first fault and
        // reported a second would fail here.
        ASSERT_EQ(said.all.size(), 1u) << c.what;
        EXPECT_EQ(said.all[0], c.message) << c.what;
        EXPECT_FALSE(p.loaded());
    }
    // A top-down bitmap (negative height) is read the right way up.
    std::vector<uint8_t> topDown = Bitmap(2, 2, 24);
    // Minus 2 in two's complement; the sign carries the row order and the magnitude the number of
    // rows.
    Put32(topDown, 22, uint32_t(-2));
    MenuPicture p;
    Said said;
    ASSERT_EQ(p.DecodeBmp(topDown, said.sink()), 0);
    // Bitmap() stored row 1 first, with green equal to 1, so that row must now be at the top.
    EXPECT_EQ(p.Pixel(0, 0)[1], 1);  // the first stored row is now the top
}

enum class JpegKind { kBaseline, kProgressive, kGrey, kCmyk };

// A w x h JPEG of a left (red) and right (blue) half, by libjpeg.
std::vector<uint8_t> Jpeg(uint32_t w, uint32_t h, JpegKind kind) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    // The error handler has to be in place before jpeg_create_compress, which may already report
    // through it.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    // Given a null buffer, libjpeg allocates the memory and leaves it to the caller to free.
    // Pointer and size are final only after jpeg_finish_compress.
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = w;
    c.image_height = h;
    const int comps = kind == JpegKind::kGrey ? 1 : kind == JpegKind::kCmyk ? 4 : 3;
    c.input_components = comps;
    c.in_color_space = kind == JpegKind::kGrey ? JCS_GRAYSCALE : kind == JpegKind::kCmyk ? JCS_CMYK : JCS_RGB;
    // The defaults depend on the input colour space, so that is set first. They also reset quality
    // and scan settings, so those two calls must follow.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 95, TRUE);
    if (kind == JpegKind::kProgressive) jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(size_t{w} * comps);
    // jpeg_write_scanlines advances next_scanline, which is what ends this loop.
    while (c.next_scanline < h) {
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = &row[size_t{x} * comps];
            const bool left = x < w / 2;
            if (comps == 1) p[0] = left ? 60 : 200;
            else if (comps == 3) p[0] = left ? 220 : 20, p[1] = 30, p[2] = left ? 20 : 220;
            else p[0] = p[1] = p[2] = p[3] = 128;
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    // Destroying the compressor doesn't free the output buffer, so it can still be copied here and
    // must then be freed by hand.
    std::vector<uint8_t> out(mem, mem + size);
    std::free(mem);
    return out;
}

// The first frame marker (SOF0..SOF2) replaced by `marker`.
std::vector<uint8_t> WithFrameMarker(std::vector<uint8_t> j, uint8_t marker) {
    // Starts after the two bytes of the start marker. Only the marker byte changes, so the
    // segment's length and content stay valid; if no frame is found, the data comes back as it
    // was.
    for (size_t i = 2; i + 1 < j.size(); ++i)
        if (j[i] == 0xFF && (j[i + 1] == 0xC0 || j[i + 1] == 0xC2)) {
            j[i + 1] = marker;
            break;
        }
    return j;
}

// The pixel is in blue, green, red order while the expected values are given as red, green, blue.
// JPEG is lossy, so each channel may be off by up to 11.
bool Near(const uint8_t* bgr, int r, int g, int b) {
    return std::abs(bgr[2] - r) < 12 && std::abs(bgr[1] - g) < 12 && std::abs(bgr[0] - b) < 12;
}

TEST(JpegLoading, BaselineProgressiveAndGreyLoad) {
    for (JpegKind kind : {JpegKind::kBaseline, JpegKind::kProgressive}) {
        MenuPicture p;
        Said said;
        ASSERT_EQ(p.DecodeJpeg(Jpeg(64, 32, kind), said.sink()), 0) << (said.all.empty() ? "" : said.all[0]);
        EXPECT_EQ(p.width(), 64u);
        EXPECT_EQ(p.height(), 32u);
        // Both points lie well away from the colour edge at x = 32, where compression would blur
        // the values.
        EXPECT_TRUE(Near(p.Pixel(5, 5), 220, 30, 20));
        EXPECT_TRUE(Near(p.Pixel(60, 30), 20, 30, 220));
    }
    MenuPicture grey;
    Said said;
    ASSERT_EQ(grey.DecodeJpeg(Jpeg(16, 8, JpegKind::kGrey), said.sink()), 0);
    // A single grey channel has to arrive as three equal ones, because pixels are read as colour.
    EXPECT_TRUE(Near(grey.Pixel(1, 1), 60, 60, 60));
    EXPECT_TRUE(Near(grey.Pixel(14, 6), 200, 200, 200));
}

TEST(JpegLoading, LargerThanTheMenuIsScaledWhileDecoding) {
    struct Case {
        uint32_t w, h, wantW, wantH;
    };
    // Decoding shrinks in steps of an eighth, and sizes are rounded up: 300 * 7/8 = 262.5 gives
    // 263, and 100 / 8 = 12.5 gives 13. The last case is still 1000 wide at 1/8, so it is cut to
    // 720.
    const Case cases[] = {
        {1440, 960, 720, 480},  // 4/8
        {800, 300, 700, 263},   // 7/8
        {720, 480, 720, 480},
        {8000, 100, 720, 13},   // 1/8 is still wider: cut at the right
    };
    for (const Case& c : cases) {
        MenuPicture p;
        Said said;
        ASSERT_EQ(p.DecodeJpeg(Jpeg(c.w, c.h, JpegKind::kBaseline), said.sink()), 0) << c.w;
        EXPECT_EQ(p.width(), c.wantW) << c.w;
        EXPECT_EQ(p.height(), c.wantH) << c.w;
        EXPECT_TRUE(Near(p.Pixel(2, 2), 220, 30, 20)) << c.w;
    }
}

TEST(JpegLoading, RefusedKindsAndDamageGiveTheirStatus) {
    const std::vector<uint8_t> good = Jpeg(32, 16, JpegKind::kBaseline);
    const std::vector<uint8_t> big = Jpeg(256, 256, JpegKind::kBaseline);
    // Nine tenths of the larger file reach past the headers into the coded picture, so the header
    // reads well and the decoding fails later.
    std::vector<uint8_t> truncated(big.begin(), big.begin() + big.size() * 9 / 10);
    // The start marker takes 2 bytes and libjpeg's JFIF segment 18, so 20 bytes end just before
    // the next segment and no frame header is present.
    std::vector<uint8_t> headerOnly(good.begin(), good.begin() + 20);
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        int result;
        std::string message;
    };
    // Both shortened files report -201, and the return value tells them apart: -2 for a file
    // refused before its picture is decoded, -5 for a failure while decoding it.
    const Case cases[] = {
        {"arithmetic", WithFrameMarker(good, 0xC9), -2, "JPG Error: Decoder failed! Error status: -215\n"},
        {"lossless", WithFrameMarker(good, 0xC3), -2, "JPG Error: Decoder failed! Error status: -218\n"},
        {"hierarchical", WithFrameMarker(good, 0xC5), -2, "JPG Error: Decoder failed! Error status: -218\n"},
        {"not a JPEG", Bitmap(4, 4, 24), -2, "JPG Error: Decoder failed! Error status: -217\n"},
        {"empty", {}, -2, "JPG Error: Decoder failed! Error status: -217\n"},
        {"cut in the picture", truncated, -5, "JPG Error: Decoder failed! Error status: -201\n"},
        {"cut before the frame", headerOnly, -2, "JPG Error: Decoder failed! Error status: -201\n"},
        {"CMYK", Jpeg(16, 16, JpegKind::kCmyk), -2, "JPG Error: CMYK pictures are not supported!\n"},
    };
    for (const Case& c : cases) {
        MenuPicture p;
        Said said;
        EXPECT_EQ(p.DecodeJpeg(c.file, said.sink()), c.result) << c.what;
        ASSERT_EQ(said.all.size(), 1u) << c.what;
        EXPECT_EQ(said.all[0], c.message) << c.what;
        // The picture that broke off while decoding must not count as loaded either, although some
        // of its rows may have been read.
        EXPECT_FALSE(p.loaded()) << c.what;
    }
    // The same bytes with their own frame marker pass, so the refusals above come from the changed
    // marker alone.
    EXPECT_EQ(CheckJpegMarkers(good), kJpegOk);
}

TEST(MenuPicture, TheNameChoosesTheReaderAndFilesAreRead) {
    // A last letter g, in either case, selects the JPEG reader; the names ending in p and f go to
    // the bitmap reader.
    EXPECT_EQ(KindOfName("a.jpeg"), PictureKind::kJpeg);
    EXPECT_EQ(KindOfName("a.JPG"), PictureKind::kJpeg);
    EXPECT_EQ(KindOfName("a.bmp"), PictureKind::kBitmap);
    EXPECT_EQ(KindOfName("a.tif"), PictureKind::kBitmap);
    EXPECT_EQ(KindOfName("a.png"), PictureKind::kJpeg);  // by its last letter, as the names were told apart
    test::ScratchDir dir;
    test::WriteFile(dir / "p.jpg", Jpeg(8, 8, JpegKind::kBaseline));
    test::WriteFile(dir / "p.bmp", Bitmap(3, 3, 24));
    for (const char* name : {"p.jpg", "p.bmp"}) {
        MenuPicture p;
        Said said;
        p.SetPath(dir / name);
        // Load picks the reader from the path set just before, so one call serves both kinds of
        // file.
        EXPECT_EQ(p.Load(said.sink()), 0) << name;
        EXPECT_TRUE(p.loaded());
    }
    MenuPicture missing;
    Said said;
    missing.SetPath(dir / "none.jpg");
    // A file that can't be opened gives -1, apart from the codes for bad content, and the message
    // carries the full path.
    EXPECT_EQ(missing.Load(said.sink()), -1);
    ASSERT_EQ(said.all.size(), 1u);
    EXPECT_EQ(said.all[0], "JPG Error: Unable to open file \"" + (dir / "none.jpg").string() + "\" for reading!\n");
}

}  // namespace
}  // namespace velmora
