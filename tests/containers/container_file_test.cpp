// The libavformat layer on its own: encoded MPEG-2 pictures and Layer II or
// AC-3 frames with known time stamps go in; ffprobe, ffmpeg and mkvmerge
// must find the tracks, every unit, the offset between the tracks, the
// chapters and the title. A full disk is reported, not passed over.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "../mux/mux_media.h"
#include "common/es_headers.h"
#include "common/input_stream.h"
#include "container_probe.h"
#include "velmora/output/container_file.h"
#include "velmora/output/decode_time.h"

namespace velmora::containertest {
namespace {

using muxtest::AudioKind;
using test::Unit;

struct FileCase {
    ContainerKind kind;
    AudioKind audio;
};

class ContainerFileTracks : public ::testing::TestWithParam<FileCase> {};

// Everything written, in arrival order: each picture, then the audio shown by then.
bool WriteAll(ContainerFile& f, const std::vector<Unit>& video, const std::vector<Unit>& audio, uint32_t base) {
    DecodeTimes dts;
    size_t a = 0;
    for (const Unit& v : video) {
        // One frame at 30000/1001 per second lasts 3003 ticks of the 90 kHz clock. Type 1 is an
        // I-picture, passed on below as the last argument.
        const uint32_t d = dts.Next(v.type, v.pts, 3003);
        if (!f.Write(ContainerFile::kVideo, v.data.data(), v.data.size(), v.pts - base, d - base, v.type == 1))
            return false;
        // The index is kept between pictures, so each frame goes out once even though display
        // times fall back at B-pictures. An audio frame at 13509 waits through pictures shown at
        // 9009 and 12012 and follows the first one shown at 13509 or later.
        for (; a < audio.size() && audio[a].pts <= v.pts; ++a)
            if (!f.Write(ContainerFile::kAudio, audio[a].data.data(), audio[a].data.size(), audio[a].pts - base,
                         audio[a].pts - base, true))
                return false;
    }
    // Audio stamped later than every picture has not gone out yet; without this loop the frame
    // count would fall short.
    for (; a < audio.size(); ++a)
        if (!f.Write(ContainerFile::kAudio, audio[a].data.data(), audio[a].data.size(), audio[a].pts - base,
                     audio[a].pts - base, true))
            return false;
    return true;
}

TEST_P(ContainerFileTracks, IndependentReadersSeeWhatWasWritten) {
    const FileCase& c = GetParam();
    test::ScratchDir dir("velmora-container");
    const std::string path = dir.File(std::string("show.") + ContainerExtension(c.kind));
    // The first picture decodes at 0 and is shown three frame periods later;
    // audio starts 50 ms after it.
    const uint32_t first = 3 * 3003;
    const std::vector<Unit> video = muxtest::EncodeVideo({.frames = 120}, first);
    // 4500 ticks of 90 kHz are the 50 ms that the start times are compared against below.
    const std::vector<Unit> audio = muxtest::EncodeAudio(c.audio, 3.5, first + 4500);
    VideoTrackFacts vf;
    AudioTrackFacts af;
    // The track facts come out of the first unit of each track and have to be ready before Start,
    // which takes both.
    ASSERT_TRUE(ReadVideoTrackFacts(video[0].data.data(), video[0].data.size(), vf));
    ASSERT_TRUE(ReadAudioTrackFacts(audio[0].data.data(), audio[0].data.size(), af));
    EXPECT_EQ(vf.width, 176);
    EXPECT_EQ(vf.height, 144);
    // Cross-multiplied, so the rate may be held as any fraction equal to 30000/1001 and no
    // rounding enters.
    EXPECT_EQ(vf.frameRateNum * 1001, 30000 * vf.frameRateDen);
    EXPECT_EQ(af.ac3, c.audio == AudioKind::kAc3);
    EXPECT_EQ(af.sampleRate, 48000);
    EXPECT_EQ(af.channels, 2);

    FileStream out;
    ASSERT_EQ(out.Open(path, "wxb"), 1);
    ContainerFile f;
    ASSERT_TRUE(f.Start(out, c.kind, &vf, &af, "Evening News")) << f.error();
    ASSERT_TRUE(WriteAll(f, video, audio, 0)) << f.error();
    // On the same 90 kHz clock as the written time stamps, whose base is 0 here: these points are
    // read back as 1.0 and 2.0 seconds.
    f.AddChapter(90000);
    f.AddChapter(2 * 90000);
    // The last picture is shown at 9009 + 119 * 3003 and lasts one frame, so the stream ends at
    // 369369 ticks, 4.1041 seconds; the last chapter must end there too.
    const int64_t end = first + 120 * 3003;
    ASSERT_TRUE(f.Finish(end)) << f.error();
    EXPECT_EQ(f.adjusted(), 0u);
    ASSERT_EQ(out.Close(), 0);

    EXPECT_EQ(test::DecodeErrors(path), "");
    const muxtest::Probe p = muxtest::ProbeFile(path);
    ASSERT_EQ(p.codecs.size(), 2u) << p.raw;
    EXPECT_EQ(p.codecs[0], "mpeg2video");
    EXPECT_EQ(p.codecs[1], AudioCodecName(c.kind, c.audio == AudioKind::kAc3));
    EXPECT_EQ(p.frames[0], static_cast<int>(video.size())) << p.raw;
    EXPECT_EQ(p.frames[1], static_cast<int>(audio.size())) << p.raw;
    // The tolerance is just over a millisecond, for containers that round times to whole
    // milliseconds.
    EXPECT_NEAR(p.startTimes[1] - p.startTimes[0], 0.050, 0.0011) << p.raw;

    // MP4 chapters cover the stream from its start.
    const std::vector<double> starts = c.kind == ContainerKind::kMp4 ? std::vector<double>{0.0, 1.0, 2.0}
                                                                     : std::vector<double>{1.0, 2.0};
    const Chapters ch = ProbeChapters(path);
    ASSERT_EQ(ch.starts.size(), starts.size()) << ch.raw;
    for (size_t i = 0; i < starts.size(); ++i) EXPECT_NEAR(ch.starts[i], starts[i], 0.0011) << ch.raw;
    EXPECT_NEAR(ch.ends.back(), end / 90000.0, 0.0011) << ch.raw;
    EXPECT_EQ(ch.title, "Evening News");
    if (c.kind == ContainerKind::kMatroska) EXPECT_EQ(MkvmergeComplaint(path), "");
}

INSTANTIATE_TEST_SUITE_P(Kinds, ContainerFileTracks,
                         ::testing::Values(FileCase{ContainerKind::kMatroska, AudioKind::kMp2},
                                           FileCase{ContainerKind::kMatroska, AudioKind::kAc3},
                                           FileCase{ContainerKind::kMp4, AudioKind::kMp2},
                                           FileCase{ContainerKind::kMp4, AudioKind::kAc3}),
                         [](const ::testing::TestParamInfo<FileCase>& p) {
                             // Test names may hold only letters, digits and underscores, so the
                             // extension has to come without its dot.
                             return std::string(ContainerExtension(p.param.kind)) +
                                    (p.param.audio == AudioKind::kAc3 ? "_ac3" : "_mp2");
                         });

TEST(ContainerFile, DecodingTimesThatDoNotRiseAreMovedNotRefused) {
    test::ScratchDir dir("velmora-container");
    const std::vector<Unit> video = muxtest::EncodeVideo({.frames = 24}, 9009);
    VideoTrackFacts vf;
    ASSERT_TRUE(ReadVideoTrackFacts(video[0].data.data(), video[0].data.size(), vf));
    for (ContainerKind kind : {ContainerKind::kMatroska, ContainerKind::kMp4}) {
        const std::string path = dir.File(std::string("odd.") + ContainerExtension(kind));
        FileStream out;
        ASSERT_EQ(out.Open(path, "wxb"), 1);
        ContainerFile f;
        ASSERT_TRUE(f.Start(out, kind, &vf, nullptr, "")) << f.error();
        // Every picture claims the same decoding time.
        for (const Unit& v : video)
            ASSERT_TRUE(f.Write(ContainerFile::kVideo, v.data.data(), v.data.size(), v.pts, 0, v.type == 1))
                << f.error();
        ASSERT_TRUE(f.Finish(9009 + 24 * 3003)) << f.error();
        // The first picture can keep 0; each of the others has to move past the one before, which
        // makes 23 for 24 pictures.
        EXPECT_EQ(f.adjusted(), video.size() - 1);
        ASSERT_EQ(out.Close(), 0);
        const muxtest::Probe p = muxtest::ProbeFile(path);
        ASSERT_EQ(p.codecs.size(), 1u) << p.raw;
        EXPECT_EQ(p.frames[0], static_cast<int>(video.size())) << p.raw;
    }
}

TEST(ContainerFile, AFullDiskIsReported) {
    const std::vector<Unit> video = muxtest::EncodeVideo({.frames = 120}, 9009);
    VideoTrackFacts vf;
    ASSERT_TRUE(ReadVideoTrackFacts(video[0].data.data(), video[0].data.size(), vf));
    for (ContainerKind kind : {ContainerKind::kMatroska, ContainerKind::kMp4}) {
        // Opened below with "wb" rather than "wxb": the device node already exists, and an
        // exclusive create would fail on it.
        FileStream out;
        // Every write to this device fails with ENOSPC.
        ASSERT_EQ(out.Open("/dev/full", "wb"), 1);
        ContainerFile f;
        // Output may be buffered, so the failure can surface at Start, at some write or not before
        // Finish; ok gathers all three.
        bool ok = f.Start(out, kind, &vf, nullptr, "");
        for (size_t i = 0; ok && i < video.size(); ++i)
            ok = f.Write(ContainerFile::kVideo, video[i].data.data(), video[i].data.size(), video[i].pts,
                         video[i].pts - 9009, video[i].type == 1);
        // Finish stands on the left of && so that it runs even after a failed write, and an
        // earlier failure still keeps ok false.
        ok = f.Finish(9009 + 120 * 3003) && ok;
        EXPECT_FALSE(ok);
        // The message must still name the system's reason after Finish has run on the failed file.
        EXPECT_NE(f.error().find(std::strerror(ENOSPC)), std::string::npos) << f.error();
        out.Close();
    }
}

}  // namespace
}  // namespace velmora::containertest
