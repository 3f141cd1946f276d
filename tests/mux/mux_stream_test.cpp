// Whole streams from real encoded media, every variant: pack layout, clock,
// P-STD extension, carried bytes, A/V offset, and ffmpeg's verdict.
#include <cmath>
#include <memory>

#include "mux_fixture.h"

namespace velmora::muxtest {
namespace {

// One parameter set of the test. The name doubles as the test's suffix, so it must be unique and
// keep to letters, digits and underscores. A negative audioLead means the audio starts first.
struct Variant {
    const char* name;
    bool gop;
    bool vob;
    uint32_t packSize;
    AudioKind audio;
    int32_t audioLead;  // first audio pts minus first video pts, in ticks
};

// googletest finds this by argument-dependent lookup, so it has to live in Variant's namespace;
// without it a failure would print the struct's raw bytes.
void PrintTo(const Variant& v, std::ostream* os) { *os << v.name; }

class MuxStreamTest : public MuxFixture, public ::testing::WithParamInterface<Variant> {};

constexpr uint32_t kFirstPts = 900000;

TEST_P(MuxStreamTest, WritesAValidStreamThatKeepsTheSourceOffset) {
    const Variant& v = GetParam();
    const std::vector<Unit> video = EncodeVideo(VideoSpec{}, kFirstPts);
    // The cast relies on unsigned wrap-around: a lead of -5000 becomes 2^32 - 5000, and the sum
    // comes out as 895000.
    const std::vector<Unit> audio = EncodeAudio(v.audio, 15.5, kFirstPts + static_cast<uint32_t>(v.audioLead));
    ASSERT_FALSE(video.empty());
    ASSERT_FALSE(audio.empty());

    std::unique_ptr<ProgramStreamMux> mux;
    if (v.gop)
        mux = std::make_unique<GopStreamMux>(ctx, v.vob, v.packSize);
    else
        mux = std::make_unique<ProgramStreamMux>(ctx, v.vob, v.packSize);
    ASSERT_EQ(mux->Open(input()), 0) << report.log;
    const std::string out = mux->mainName();
    StreamInfo info;
    info.audio = v.audio == AudioKind::kAc3 ? AudioCoding::kAc3 : AudioCoding::kLayerII;
    ASSERT_EQ(mux->Begin(info), 1);
    Feed(*mux, video, audio);
    // Close comes before both failed() and the read, so errors raised while finishing the stream
    // count as well.
    mux->Close();
    EXPECT_FALSE(mux->failed()) << report.log;

    const Stream s = Read(out, v.packSize);
    ASSERT_TRUE(s.endCode);
    ASSERT_FALSE(s.packs.empty());

    // Leading pack or navigation pack first.
    if (v.vob) {
        EXPECT_TRUE(s.packs[0].nav);
        EXPECT_EQ(s.packs[0].padding, v.packSize - 2048);
    } else {
        EXPECT_TRUE(s.packs[0].systemHeader);
        EXPECT_EQ(s.packs[0].scr, 1u);
        EXPECT_EQ(s.packs[0].muxRate, 25200u);
        EXPECT_TRUE(s.packs[0].pes.empty());
        const uint8_t audioId = v.audio == AudioKind::kAc3 ? 0xBD : 0xC0;
        EXPECT_EQ(s.packs[0].bounds, (std::vector<uint8_t>{0xE0, audioId}));
    }

    // The clock never falls.
    for (size_t i = 1; i < s.packs.size(); ++i) ASSERT_LE(s.packs[i - 1].scr, s.packs[i].scr) << "pack " << i;

    // Every byte carried, in order.
    EXPECT_TRUE(s.video == Concat(video)) << "video bytes differ";
    // The reader has already dropped the 4-byte header in front of each AC-3 payload, so both
    // codecs compare directly with the source units.
    EXPECT_TRUE(s.audio == Concat(audio)) << "audio bytes differ";

    // The P-STD extension in the first PES packet of each stream only.
    ASSERT_FALSE(s.videoPes.empty());
    ASSERT_FALSE(s.audioPes.empty());
    for (size_t i = 0; i < s.videoPes.size(); ++i) EXPECT_EQ(s.at(s.videoPes[i]).pstd, i == 0) << "video PES " << i;
    for (size_t i = 0; i < s.audioPes.size(); ++i) EXPECT_EQ(s.at(s.audioPes[i]).pstd, i == 0) << "audio PES " << i;
    const Pes& fv = s.at(s.videoPes[0]);
    // Scale 1 means units of 1024 bytes: 232 stands for 237568 bytes, 400 for 409600.
    EXPECT_EQ(fv.pstdScale, 1);
    EXPECT_EQ(fv.pstdSize, v.vob ? 232 : 400);

    // Audio stream ids; the AC-3 header counts the frames that start in the packet.
    for (const Stream::Ref& r : s.audioPes) {
        const Pes& p = s.at(r);
        ASSERT_EQ(p.id, v.audio == AudioKind::kAc3 ? 0xBD : 0xC0);
        if (p.id == 0xBD) {
            ASSERT_GE(p.payload.size(), 4u);
            EXPECT_EQ(p.payload[0], 0x80);
            // The pointer counts from 1 at the byte behind the 4-byte header, so first == 1 puts
            // the sync word 0B 77 at payload[4] and payload[5]. That leaves 0 for packets in which
            // no frame starts.
            const size_t first = (size_t{p.payload[2]} << 8) | p.payload[3];
            if (p.payload[1] > 0) {
                ASSERT_GE(first, 1u);
                ASSERT_LT(first + 4, p.payload.size() + 1);
                EXPECT_EQ(p.payload[3 + first], 0x0B);
                EXPECT_EQ(p.payload[4 + first], 0x77);
            } else {
                EXPECT_EQ(first, 0u);
            }
        }
    }

    // A/V offset as in the source: the first picture and first audio frame
    // keep the distance they had.
    const int64_t videoPts = fv.pts;
    const int64_t audioPts = s.at(s.audioPes[0]).pts;
    ASSERT_GE(videoPts, 0);
    ASSERT_GE(audioPts, 0);
    // With a lead of 1234 the video starts at 24024 and the audio at 25258; with -5000 the audio
    // starts at 24024 and the video at 29024.
    EXPECT_EQ(audioPts - videoPts, v.audioLead);
    // The earliest unit is presented 8 frame periods after the clock starts.
    EXPECT_EQ(std::min(videoPts, audioPts), v.gop ? 24024 : 8 * 3003);

    if (v.vob) {
        // Every group opens with a navigation pack; only I-pictures carry time stamps.
        int iPictures = 0;
        for (const Unit& u : video) iPictures += u.type == 1;
        int navs = 0, stamped = 0;
        for (size_t i = 0; i < s.packs.size(); ++i) {
            if (!s.packs[i].nav) continue;
            ++navs;
            // Audio may follow the navigation pack instead, so the time stamp is required only
            // when the next pack opens with video.
            if (i + 1 < s.packs.size() && !s.packs[i + 1].pes.empty() && s.packs[i + 1].pes[0].id == 0xE0) {
                EXPECT_GE(s.packs[i + 1].pes[0].pts, 0) << "the pack after navigation pack " << navs;
            }
        }
        for (const Stream::Ref& r : s.videoPes) stamped += s.at(r).pts >= 0;
        EXPECT_EQ(navs, iPictures);
        EXPECT_EQ(stamped, iPictures);
    }
    // Decoding times rise picture by picture (a B-picture decodes at its own time).
    int64_t lastDts = -1;
    for (const Stream::Ref& r : s.videoPes) {
        const Pes& p = s.at(r);
        if (p.pts < 0) continue;
        // The reader leaves -1 for a missing DTS; the PTS then serves for both.
        const int64_t dts = p.dts >= 0 ? p.dts : p.pts;
        EXPECT_LE(dts, p.pts);
        EXPECT_GT(dts, lastDts) << "video PES with PTS " << p.pts;
        lastDts = dts;
    }

    if (v.gop) {
        for (size_t i = 0; i < s.packs.size(); ++i) EXPECT_EQ(s.packs[i].muxRate, 25200u);
    } else {
        // Block variant: each second's packs, evenly spaced, span that second.
        const uint64_t origin = v.vob ? 0 : 1;
        size_t i = v.vob ? 0 : 1;
        while (i < s.packs.size()) {
            const uint64_t second = (s.packs[i].scr - origin) / 27000000;
            size_t j = i;
            while (j < s.packs.size() && (s.packs[j].scr - origin) / 27000000 == second) ++j;
            // The last block holds what was left at the end and need not fill its second, so its
            // spacing is not checked.
            if (j == s.packs.size()) break;  // the final flush
            EXPECT_EQ(s.packs[i].scr, origin + second * 27000000) << "block at pack " << i;
            const uint64_t count = j - i;
            const uint64_t step = count > 1 ? s.packs[i + 1].scr - s.packs[i].scr : 27000000;
            for (size_t k = i + 1; k < j; ++k) ASSERT_EQ(s.packs[k].scr - s.packs[k - 1].scr, step) << "pack " << k;
            // These two bounds leave room only for a step that was rounded down: 92 packs give
            // 293478 ticks, 92 * 293478 = 26999976 stays within the second, and one more tick per
            // pack passes it.
            EXPECT_LE(count * step, 27000000u);
            EXPECT_GE(count * step + count, 27000000u);
            // The rate field counts units of 50 bytes per second, and adding 25 rounds to the
            // nearest: 92 packs of 2048 bytes are 188416 bytes, which gives 3768.
            EXPECT_EQ(s.packs[i].muxRate, (count * v.packSize + 25) / 50);
            i = j;
        }
    }

    // The independent decoder.
    EXPECT_EQ(test::DecodeErrors(out), "");
    const Probe probe = ProbeFile(out);
    ASSERT_EQ(probe.codecs.size(), 2u) << probe.raw;
    // The stream order is not assumed. If index 0 is not MPEG-2 video, index 1 is taken, and the
    // next check fails when that is not video either.
    int vIndex = probe.codecs[0] == "mpeg2video" ? 0 : 1;
    EXPECT_EQ(probe.codecs[static_cast<size_t>(vIndex)], "mpeg2video") << probe.raw;
    EXPECT_EQ(probe.codecs[static_cast<size_t>(1 - vIndex)], v.audio == AudioKind::kAc3 ? "ac3" : "mp2");
    EXPECT_EQ(probe.frames[static_cast<size_t>(vIndex)], static_cast<int>(video.size())) << probe.raw;
    EXPECT_EQ(probe.frames[static_cast<size_t>(1 - vIndex)], static_cast<int>(audio.size())) << probe.raw;
    const double offset = probe.startTimes[static_cast<size_t>(1 - vIndex)] - probe.startTimes[static_cast<size_t>(vIndex)];
    // The tolerance equals 99 ticks of the 90 kHz clock, far less than one picture period of 3003,
    // so a slip by a whole picture fails.
    EXPECT_NEAR(offset, v.audioLead / 90000.0, 0.0011) << probe.raw;
}

// The largest lead, -40000 in GopPsAc3EarlyAudio, puts the audio at 24024 and the video at 64024,
// almost half a second apart.
INSTANTIATE_TEST_SUITE_P(
    Variants, MuxStreamTest,
    ::testing::Values(Variant{"BlockPsMp2", false, false, 2048, AudioKind::kMp2, 1234},
                      Variant{"BlockPsAc3EarlyAudio", false, false, 2048, AudioKind::kAc3, -5000},
                      Variant{"BlockPsVcd", false, false, 2324, AudioKind::kMp2, 0},
                      Variant{"BlockVobMp2", false, true, 2048, AudioKind::kMp2, 3000},
                      Variant{"BlockVobAc3", false, true, 2048, AudioKind::kAc3, -2000},
                      Variant{"BlockVobVcd", false, true, 2324, AudioKind::kMp2, 700},
                      Variant{"GopPsMp2", true, false, 2048, AudioKind::kMp2, 1234},
                      Variant{"GopPsAc3EarlyAudio", true, false, 2048, AudioKind::kAc3, -40000},
                      Variant{"GopVobMp2", true, true, 2048, AudioKind::kMp2, 2500},
                      Variant{"GopVobAc3", true, true, 2048, AudioKind::kAc3, -1000}),
    [](const ::testing::TestParamInfo<Variant>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace velmora::muxtest
