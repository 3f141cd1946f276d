// The whole menu chain, run for real: bitmap -> tessary -> mpeg2enc ->
// spuweave, checked with FFmpeg (command line and libraries) and dvdauthor.
#include <gtest/gtest.h>

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "spuweave/sub_picture.h"
#include "tests/spuweave/ps_parse.h"
#include "common/run_process.h"
#include "tests/spuweave/bmp_maker.h"
#include "tests/support/media_check.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_files.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Overlay: two button boxes, full-width lines on 2 and 479, a diagonal of
// single pixels, and pixels on lines 0 and 1, which lie outside the display.
uint8_t OverlayPixel(int x, int y) {
    // The ranges are half-open: this box is 200x40 pixels and the next 260x50.
    if (x >= 100 && x < 300 && y >= 200 && y < 240) return 1;
    if (x >= 400 && x < 660 && y >= 300 && y < 350) return 1;
    if (y == 2 || y == 479) return 1;
    if (y < 2 && x < 50) return 1;
    // Gives runs of a single pixel from (161, 11) to (549, 399), a contrast to the 720-pixel runs
    // of the full-width lines.
    if (x == y + 150 && y > 10 && y < 400) return 1;
    return 0;
}

// Red rises from 0 at the left edge to 255 at x = 719, green likewise down to y = 479, and blue
// alternates between 40 and 200 in 60-pixel squares. The result is packed as the 0xRRGGBB value
// that MakeBmp24 expects.
uint32_t MenuPixel(int x, int y) {
    const uint32_t r = static_cast<uint32_t>(x * 255 / 719), g = static_cast<uint32_t>(y * 255 / 479);
    const uint32_t b = ((x / 60 + y / 60) % 2) ? 200 : 40;
    return r << 16 | g << 8 | b;
}

// Runs the chain once for the whole suite and keeps the files and process results in static
// members. Tests share menu.mpg and its sources, so they must not change them; the DVD test adds
// files under names of its own.
class MenuChain : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<test::ScratchDir>();
        test::WriteFile(dir_->File("menu.bmp"), test::MakeBmp24(720, 480, MenuPixel));
        test::WriteFile(dir_->File("overlay.bmp"), test::MakeBmp8(720, 480, OverlayPixel));
        // Each step reads the file written by the one before, so the order is fixed. Results are
        // only stored here; a failed step does not stop the later ones.
        steps_.push_back(RunProcess({test::BuiltProgram("tessary").string(), File("menu.bmp"), File("menu.yuv")}));
        steps_.push_back(RunProcess({"mpeg2enc", "-q", "1", "-f", "8", "-o", File("menu.m2v"), File("menu.yuv")}));
        steps_.push_back(RunProcess(
            {test::BuiltProgram("spuweave").string(), File("menu.m2v"), File("overlay.bmp"), File("menu.mpg")}));
    }
    static void TearDownTestSuite() { dir_.reset(); }
    // Checks the stored results before every test. The first failed step is reported with its
    // output, and the fatal assertion keeps the test body from running on missing files.
    void SetUp() override {
        for (const ProcessResult& r : steps_) ASSERT_EQ(r.status, 0) << r.out << r.err;
    }
    // Needs dir_, so it may be used only between the suite's set-up and tear-down.
    static std::string File(const std::string& name) { return dir_->File(name); }

    static std::unique_ptr<test::ScratchDir> dir_;
    static std::vector<ProcessResult> steps_;
};

std::unique_ptr<test::ScratchDir> MenuChain::dir_;
std::vector<ProcessResult> MenuChain::steps_;

TEST_F(MenuChain, FfmpegDecodesVideoAndSubPicture) {
    EXPECT_EQ(test::FfmpegDecodeErrors(File("menu.mpg")), "");
    const ProcessResult probe = test::FfprobeStreams(File("menu.mpg"), "codec_name,codec_type");
    ASSERT_EQ(probe.status, 0) << probe.err;
    EXPECT_NE(probe.out.find("mpeg2video,video"), std::string::npos) << probe.out;
    EXPECT_NE(probe.out.find("dvd_subtitle,subtitle"), std::string::npos) << probe.out;
}

TEST_F(MenuChain, ByteLayoutOfTheMenuStream) {
    const std::vector<uint8_t> stream = test::ReadFile(File("menu.mpg"));
    std::vector<test::ParsedPack> packs;
    std::string error;
    ASSERT_TRUE(test::ParseMenuStream(stream, packs, error)) << error;
    ASSERT_GE(packs.size(), 3u);
    EXPECT_EQ(packs[0].systemHeader.size(), 24u);
    std::vector<uint8_t> video, unit;
    for (size_t i = 0; i < packs.size(); ++i) {
        // The clock starts at 0 and grows by the same step per pack: pack 2 must carry 87770.
        EXPECT_EQ(packs[i].scr, i * 43885);
        for (const test::ParsedPes& p : packs[i].packets) {
            if (p.streamId == 0xE0) {
                // Taken before the payload is appended, so it is true just for the packet that
                // begins the stream. That packet carries the time stamps and buffer size; later
                // ones must have none, which the parser reports as -1.
                const bool first = video.empty();
                EXPECT_EQ(p.pts, first ? 16020 : -1);
                EXPECT_EQ(p.dts, first ? 7011 : -1);
                EXPECT_EQ(p.pstdSize, first ? 232 : -1);
                EXPECT_EQ(p.flags, first ? 0x88 : 0x81);
                video.insert(video.end(), p.payload.begin(), p.payload.end());
            } else if (p.streamId == 0xBD) {
                const bool first = unit.empty();
                // The same value as for the first video packet, so picture and overlay are due at
                // the same moment.
                EXPECT_EQ(p.pts, first ? 16020 : -1);
                EXPECT_EQ(p.pstdSize, first ? 58 : -1);
                EXPECT_EQ(p.flags, first ? 0x88 : 0x81);
                // Every sub-picture payload begins with a substream id. It is checked and then
                // left out, because it is not part of the unit being reassembled.
                ASSERT_EQ(p.payload.at(0), 0x20);
                unit.insert(unit.end(), p.payload.begin() + 1, p.payload.end());
            }
        }
    }
    // The joined payloads must equal the encoder's file byte for byte, so a lost, repeated or
    // reordered piece shows up here.
    EXPECT_EQ(video, test::ReadFile(File("menu.m2v")));
    OverlayCanvas canvas;
    ASSERT_EQ(ReadOverlayBitmap(File("overlay.bmp"), canvas), BitmapStatus::kOk);
    // The builder fills a buffer of the largest size and reports the used length through size; the
    // rest is cut off before comparing.
    std::vector<uint8_t> expected(kSubPictureBufferSize);
    size_t size = 0;
    ASSERT_EQ(BuildSubPictureUnit(canvas, expected, size), SubPictureStatus::kOk);
    expected.resize(size);
    EXPECT_EQ(unit, expected);
}

// Lets unique_ptr own the FFmpeg object. The library wants the address of a pointer so it can null
// it, and here that is the parameter's local copy. The two deleters below work the same way.
struct AvFormatCloser {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct AvCodecFreer {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct AvPacketFreer {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

// Decodes the sub-picture with FFmpeg's decoder and lays it over a black
// 720x480 frame; returns the lit pixels (1) of that frame.
std::vector<uint8_t> DecodeOverlay(const std::string& path, std::string& error) {
    // Stays a raw pointer until opening succeeds: on failure avformat_open_input frees the context
    // itself, so there is nothing to own yet.
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) {
        error = "cannot open";
        return {};
    }
    std::unique_ptr<AVFormatContext, AvFormatCloser> format(raw);
    if (avformat_find_stream_info(format.get(), nullptr) < 0) {
        error = "no stream info";
        return {};
    }
    const int index = av_find_best_stream(format.get(), AVMEDIA_TYPE_SUBTITLE, -1, -1, nullptr, 0);
    if (index < 0) {
        error = "no subtitle stream";
        return {};
    }
    const AVCodecParameters* par = format->streams[index]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    std::unique_ptr<AVCodecContext, AvCodecFreer> ctx(avcodec_alloc_context3(codec));
    // The codec lookup may have returned null, so it is tested first, before the context is filled
    // or opened.
    if (codec == nullptr || !ctx || avcodec_parameters_to_context(ctx.get(), par) < 0 ||
        avcodec_open2(ctx.get(), codec, nullptr) < 0) {
        error = "cannot open the decoder";
        return {};
    }
    std::unique_ptr<AVPacket, AvPacketFreer> packet(av_packet_alloc());
    std::vector<uint8_t> frame(720 * 480, 0);
    int subtitles = 0;
    while (av_read_frame(format.get(), packet.get()) >= 0) {
        if (packet->stream_index == index) {
            AVSubtitle sub{};
            int got = 0;
            // A sub-picture can be spread over several packets. The decoder then succeeds with got
            // at 0 until the unit is complete, so both values are needed.
            if (avcodec_decode_subtitle2(ctx.get(), &sub, &got, packet.get()) >= 0 && got) {
                ++subtitles;
                for (unsigned r = 0; r < sub.num_rects; ++r) {
                    const AVSubtitleRect* rect = sub.rects[r];
                    if (rect->type != SUBTITLE_BITMAP) continue;
                    // For bitmap rectangles, data[1] holds 32-bit colours with alpha in the top
                    // byte, and data[0] holds one palette index per pixel.
                    const uint32_t* palette = reinterpret_cast<const uint32_t*>(rect->data[1]);
                    for (int y = 0; y < rect->h; ++y) {
                        for (int x = 0; x < rect->w; ++x) {
                            // Rows are linesize bytes apart, which may be more than the width:
                            // with a linesize of 720, pixel (5, 2) is at index 1445.
                            const uint32_t argb = palette[rect->data[0][y * rect->linesize[0] + x]];
                            const uint32_t alpha = argb >> 24;
                            // Black under the colour with this opacity: lit if anything shows.
                            const bool lit = alpha != 0 && (argb & 0xFFFFFF) != 0;
                            // Rectangle coordinates are relative to its own corner. Adding the
                            // position gives frame coordinates, and the next line drops whatever
                            // falls outside the frame.
                            const int fx = rect->x + x, fy = rect->y + y;
                            if (lit && fx >= 0 && fx < 720 && fy >= 0 && fy < 480) frame[fy * 720 + fx] = 1;
                        }
                    }
                }
                avsubtitle_free(&sub);
            }
        }
        // The same packet object is reused for the next read, so its data must be released in each
        // round, also for packets of other streams.
        av_packet_unref(packet.get());
    }
    // The menu must contain exactly one sub-picture. The empty vector returned otherwise is what
    // callers see as failure, with the reason in error.
    if (subtitles != 1) {
        error = "decoded " + std::to_string(subtitles) + " sub-pictures";
        return {};
    }
    return frame;
}

TEST_F(MenuChain, SubPictureShowsTheOverlayOnLines2To479) {
    std::string error;
    const std::vector<uint8_t> shown = DecodeOverlay(File("menu.mpg"), error);
    ASSERT_EQ(shown.size(), 720u * 480) << error;
    size_t lit = 0;
    for (int y = 0; y < 480; ++y) {
        for (int x = 0; x < 720; ++x) {
            const int want = y >= 2 && OverlayPixel(x, y) != 0 ? 1 : 0;
            ASSERT_EQ(shown[y * 720 + x], want) << "pixel " << x << "," << y;
            lit += want;
        }
    }
    // Guards against comparing two blank pictures. The boxes alone light 200 * 40 + 260 * 50 =
    // 21000 pixels.
    EXPECT_GT(lit, 20000u);
}

TEST_F(MenuChain, DvdauthorAcceptsTheMenu) {
    // The disc needs a title for the menu button to jump to, so FFmpeg makes a one-second one with
    // test picture and tone.
    const ProcessResult title = RunProcess({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                              "testsrc=s=720x480:r=30000/1001:d=1", "-f", "lavfi", "-i",
                                              "sine=d=1:r=48000", "-target", "ntsc-dvd", File("title.mpg")});
    ASSERT_EQ(title.status, 0) << title.err;
    const std::string xml = R"(<dvdauthor dest=")" + File("DVD") + R"(">
  <vmgm>
    <menus>
      <video format="ntsc" aspect="4:3"/>
      <subpicture lang="en"/>
      <pgc entry="title">
        <button name="1">jump title 1;</button>
        <vob file=")" + File("menu.mpg") + R"(" pause="inf"/>
      </pgc>
    </menus>
  </vmgm>
  <titleset>
    <titles>
      <video format="ntsc"/>
      <pgc><vob file=")" + File("title.mpg") + R"("/><post>call vmgm menu 1;</post></pgc>
    </titles>
  </titleset>
</dvdauthor>
)";
    const std::string xmlPath = File("dvd.xml");
    test::WriteFile(xmlPath, std::vector<uint8_t>(xml.begin(), xml.end()));
    ProcessOptions ntsc;
    // Gives dvdauthor its default video format, so the result does not depend on the settings of
    // the machine running the test.
    ntsc.extraEnv = {"VIDEO_FORMAT=NTSC"};
    const ProcessResult r = RunProcess({"dvdauthor", "-x", xmlPath}, ntsc);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Error text is searched for in both outputs even after exit status 0, so a reported problem
    // cannot pass unnoticed.
    EXPECT_EQ((r.out + r.err).find("ERR:"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Processing " + File("menu.mpg")), std::string::npos) << r.err;
    // The VIDEO_TS files hold the menu and the VTS_01 files the title, so both halves of the disc
    // are checked.
    for (const char* name : {"VIDEO_TS.IFO", "VIDEO_TS.VOB", "VTS_01_0.IFO", "VTS_01_1.VOB"}) {
        const fs::path p = fs::path(File("DVD")) / "VIDEO_TS" / name;
        // Existence is tested first because file_size throws for a missing file, which would end
        // the test before the other names are tried.
        EXPECT_TRUE(fs::exists(p) && fs::file_size(p) > 0) << name;
    }
    // The menu VOB holds the whole menu stream: at least its packs.
    EXPECT_GE(fs::file_size(fs::path(File("DVD")) / "VIDEO_TS" / "VIDEO_TS.VOB"), fs::file_size(File("menu.mpg")));
}

}  // namespace
}  // namespace velmora
