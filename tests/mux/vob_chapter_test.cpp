// VOB streams with cuts and chapter points: the chapter file, the stream
// ffmpeg decodes, and a DVD title set dvdauthor builds from it.
#include <algorithm>
#include <sstream>

#include "common/clock_time.h"
#include "common/run_process.h"
#include "mux_fixture.h"
#include "velmora/output/cut_mux.h"

namespace velmora::muxtest {
namespace {

constexpr uint32_t kFirstPts = 900000;

VideoSpec DvdVideo() {
    VideoSpec v;
    v.frames = 900;
    v.size = "352x240";
    v.gop = 15;
    v.bitrate = "1500k";
    v.extra = {"-aspect", "4:3"};
    return v;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

class VobChapterTest : public MuxFixture {
protected:
    void SetUp() override {
        video = EncodeVideo(DvdVideo(), kFirstPts);
        audio = EncodeAudio(AudioKind::kMp2, 30.5, kFirstPts + 1500);
        for (const Unit& u : video)
            if (u.type == 1) iTimes.push_back(u.pts);
        ASSERT_GT(iTimes.size(), 55u);
    }
    void Write(bool gop) {
        std::unique_ptr<ProgramStreamMux> mux;
        if (gop)
            mux = std::make_unique<GopStreamMux>(ctx, true, 2048);
        else
            mux = std::make_unique<ProgramStreamMux>(ctx, true, 2048);
        ASSERT_EQ(mux->Open(input()), 0) << report.log;
        vobName = mux->mainName();
        chapterName = mux->secondName();
        ASSERT_EQ(mux->Begin(StreamInfo{}), 1);
        Feed(*mux, video, audio);
        mux->Close();
        ASSERT_FALSE(mux->failed()) << report.log;
    }
    std::string DvdAuthorErrors() {
        const std::string dvd = dir / "dvd";
        ProcessOptions ntsc;
        ntsc.extraEnv = {"VIDEO_FORMAT=NTSC"};
        ntsc.mergeOutput = true;
        std::string log;
        // The title set first, then the table of contents over it.
        for (const std::vector<std::string>& argv : {std::vector<std::string>{"dvdauthor", "-o", dvd, "-t", vobName},
                                                     std::vector<std::string>{"dvdauthor", "-o", dvd, "-T"}}) {
            const ProcessResult r = RunProcess(argv, ntsc);
            log += r.started ? r.out : r.error;
            if (!r.Succeeded()) return log.empty() ? "failed" : log;
        }
        if (log.find("ERR:") != std::string::npos) return log;
        if (!test::Exists(dvd + "/VIDEO_TS/VTS_01_1.VOB")) return "no title set:\n" + log;
        return "";
    }

    std::vector<Unit> video, audio;
    std::vector<uint32_t> iTimes;
    std::string vobName, chapterName;
};

TEST_F(VobChapterTest, WithoutCutsTheChapterFileHoldsOnlyTheStopLine) {
    Write(false);
    const test::Bytes raw = test::ReadFile(chapterName);
    const auto lines = Lines(std::string(raw.begin(), raw.end()));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("STOP: ", 0), 0u);
    EXPECT_EQ(test::DecodeErrors(vobName), "");
    EXPECT_EQ(DvdAuthorErrors(), "");
}

class VobCutTest : public VobChapterTest, public ::testing::WithParamInterface<bool> {};

TEST_P(VobCutTest, CutsAndChaptersComeOutAsChapterLines) {
    const bool gop = GetParam();
    const uint32_t s1 = iTimes[3], e1 = iTimes[6], s2 = iTimes[14], e2 = iTimes[18];
    auto addCut = [&](uint32_t s, uint32_t e) {
        CutEntry& c = ctx.cuts.cutTable[static_cast<size_t>(ctx.cuts.cutCount++)];
        c.start = PacketTime(s);
        c.end = PacketTime(e);
    };
    addCut(s1, e1);
    addCut(s2, e2);
    // One chapter point before the first block is written, two later.
    ctx.cuts.chapterTable[0] = PacketTime(iTimes[1]);
    ctx.cuts.chapterTable[1] = PacketTime(iTimes[40]);
    ctx.cuts.chapterTable[2] = PacketTime(iTimes[50]);
    ctx.cuts.chapterCount = 3;
    Write(gop);

    const test::Bytes raw = test::ReadFile(chapterName);
    const auto lines = Lines(std::string(raw.begin(), raw.end()));
    int chap = 0, chp2 = 0, stop = 0;
    for (const std::string& l : lines) {
        chap += l.rfind("CHAP: ", 0) == 0;
        chp2 += l.rfind("CHP2: ", 0) == 0;
        stop += l.rfind("STOP: ", 0) == 0;
        EXPECT_EQ(l.size(), 6u + 12u) << l;
    }
    EXPECT_EQ(chap, 2);
    EXPECT_EQ(chp2, 3);
    EXPECT_EQ(stop, 1);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("STOP: ", 0), 0u);

    // "CHAP: " times are the written times of the join pictures.
    const Stream s = Read(vobName, 2048);
    std::vector<std::string> iStamps;
    for (const Stream::Ref& r : s.videoPes)
        if (s.at(r).pts >= 0) iStamps.push_back(FormatClockTime(static_cast<uint32_t>(s.at(r).pts)));
    for (const std::string& l : lines) {
        if (l.rfind("CHAP: ", 0) != 0) continue;
        EXPECT_NE(std::find(iStamps.begin(), iStamps.end(), l.substr(6)), iStamps.end()) << l;
    }
    // Every chapter point: the written time of its group's I-picture, the
    // early one too (its line waits for the stream's time base), in order.
    const uint32_t shift = (PacketTime(e1) - PacketTime(s1)) + (PacketTime(e2) - PacketTime(s2));
    const uint32_t base = gop ? kFirstPts - 24024 : kFirstPts - 8 * 3003;
    std::vector<std::string> want, got;
    want.push_back("CHP2: " + FormatClockTime(iTimes[1] - base));
    for (int i : {40, 50}) want.push_back("CHP2: " + FormatClockTime(iTimes[static_cast<size_t>(i)] - shift - base));
    for (const std::string& l : lines)
        if (l.rfind("CHP2: ", 0) == 0) got.push_back(l);
    EXPECT_EQ(got, want) << std::string(raw.begin(), raw.end());

    EXPECT_EQ(test::DecodeErrors(vobName), "");
    const Probe probe = ProbeFile(vobName);
    size_t expected = 0;
    for (const Unit& u : video) expected += !((u.pts >= s1 && u.pts < e1) || (u.pts >= s2 && u.pts < e2));
    ASSERT_EQ(probe.codecs.size(), 2u) << probe.raw;
    EXPECT_EQ(probe.frames[0], static_cast<int>(expected)) << probe.raw;
    EXPECT_EQ(DvdAuthorErrors(), "");
}

// Chapter points between group starts go to the nearest one, in order,
// whether or not the first block has been written when they are met.
class VobChapterPlacement : public VobChapterTest, public ::testing::WithParamInterface<bool> {};

TEST_P(VobChapterPlacement, ChaptersComeOutAtTheNearestGroupStart) {
    const bool gop = GetParam();
    struct Point {
        size_t group;    // the group start it lies near
        int32_t offset;  // ticks from it
    };
    // Groups are 15 pictures (0.5 s) apart: 2, 4 and 6 s in; a point just
    // before a group start, one just after, one at it; and one at 20 s.
    const Point points[] = {{4, 0}, {8, 9000}, {12, -9000}, {40, 20000}};
    for (const Point& p : points)
        ctx.cuts.chapterTable[static_cast<size_t>(ctx.cuts.chapterCount++)] =
            PacketTime(iTimes[p.group] + static_cast<uint32_t>(p.offset));
    Write(gop);
    const uint32_t base = gop ? kFirstPts - 24024 : kFirstPts - 8 * 3003;
    std::vector<std::string> want;
    for (const Point& p : points) want.push_back("CHP2: " + FormatClockTime(iTimes[p.group] - base));
    want.push_back("STOP: " + FormatClockTime(video.back().pts - base));
    const test::Bytes raw = test::ReadFile(chapterName);
    std::vector<std::string> lines = Lines(std::string(raw.begin(), raw.end()));
    // The last picture queued is the last in decode order; the STOP line is checked apart.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("STOP: ", 0), 0u);
    want.pop_back();
    lines.pop_back();
    EXPECT_EQ(lines, want);
}

INSTANTIATE_TEST_SUITE_P(Variants, VobChapterPlacement, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Gop" : "Block"; });

INSTANTIATE_TEST_SUITE_P(Variants, VobCutTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Gop" : "Block"; });

}  // namespace
}  // namespace velmora::muxtest
