// The packet intake: realignment, GOP marker repair, the first-I gate, PTS
// resets, repeated audio and audio holes - on real ffmpeg streams where the
// output must decode.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/es_headers.h"
#include "test_media.h"
#include "tests/support/capture_writer.h"
#include "velmora/core/job_context.h"
#include "velmora/output/split_writer.h"

namespace velmora {
namespace {

using test::Bytes;
using test::ReadFile;
using test::TempDir;
using test::Unit;

using test::CaptureWriter;
using test::Got;

// The split writer, noting the time stamps it is given.
class SpyWriter : public SplitWriter {
public:
    explicit SpyWriter(JobContext& c) : SplitWriter(c) {}
    void AddPacket(MuxNodePtr n) override {
        if (n->type == kNodeAudio) audioPts.push_back(n->pts);
        SplitWriter::AddPacket(std::move(n));
    }
    std::vector<uint32_t> audioPts;
};

Bytes Picture(int type, int tref = 0) { return test::BarePicture(type, tref); }

std::string Types(const std::vector<Got>& got) {
    std::string s;
    for (const Got& g : got) s += " IPB"[PictureType(g.data.data(), g.data.size()) & 3];
    return s;
}

struct GateCase {
    const char* in;
    const char* out;
};

TEST(IntakeTest, NothingBeforeTheFirstIPictureNorTheBPicturesRightAfterIt) {
    const GateCase cases[] = {
        {"BPIBBPBBIBB", "IPBBIBB"},
        {"IBBPB", "IPB"},
        {"PBBP", ""},  // no I-picture: not even the held last picture comes out
        {"IIB", "IIB"},
    };
    for (const GateCase& c : cases) {
        Settings s;
        JobContext ctx(s);
        CaptureWriter w(ctx);
        uint32_t pts = 90000;
        for (const char* t = c.in; *t; ++t, pts += 3003) {
            w.AcceptPacket(test::VideoNode(Picture(*t == 'I' ? 1 : *t == 'P' ? 2 : 3), pts));
        }
        w.Close();
        EXPECT_EQ(Types(w.got), c.out) << c.in;
    }
}

TEST(IntakeTest, LeadingBytesOfTheFirstPictureDropped) {
    Settings s;
    JobContext ctx(s);
    CaptureWriter w(ctx);
    Bytes first = Picture(1);
    first.insert(first.begin(), {0xAA, 0xBB, 0xCC, 0xDD, 0xEE});
    w.AcceptPacket(test::VideoNode(first, 90000));
    w.Close();
    ASSERT_EQ(w.got.size(), 1u);
    EXPECT_EQ(w.got[0].data, Picture(1));
}

TEST(IntakeTest, GopMarkerSetOnlyInPicturesThatStartWithASequenceHeader) {
    // Sequence header, GOP header with the time-code marker (0x08 of byte 5) clear, picture.
    Bytes seq = {0, 0, 1, 0xB3, 0x0B, 0x00, 0x90, 0x14, 0xFF, 0xFF, 0xE0, 0x50, 0, 0, 1, 0xB8, 0x00, 0x00, 0x00, 0x00};
    Bytes withSeq = seq;
    Bytes pic = Picture(1);
    withSeq.insert(withSeq.end(), pic.begin(), pic.end());
    Bytes gopOnly(seq.begin() + 12, seq.end());
    Bytes p = Picture(2);
    gopOnly.insert(gopOnly.end(), p.begin(), p.end());

    Settings s;
    JobContext ctx(s);
    CaptureWriter w(ctx);
    w.AcceptPacket(test::VideoNode(withSeq, 90000));
    w.AcceptPacket(test::VideoNode(gopOnly, 93003));
    w.Close();
    ASSERT_EQ(w.got.size(), 2u);
    Bytes fixed = withSeq;
    fixed[12 + 5] |= 0x08;
    EXPECT_EQ(w.got[0].data, fixed);
    EXPECT_EQ(w.got[1].data, gopOnly);
}

// A picture whose bytes after its first ones are lent (they stay in the
// input's map) comes out of the intake as a whole copy would: still lent
// when its own bytes hold what the intake reads (the start code, the group
// header of a sequence start, the picture header), taken whole otherwise,
// and taken whole when bytes of the next picture must be put at its end.
TEST(IntakeTest, LentPictureBytesComeOutAsAWholeCopyWould) {
    // Sequence header, GOP header with the time-code marker clear, an I-picture and slice bytes.
    Bytes seq = {0, 0, 1, 0xB3, 0x0B, 0x00, 0x90, 0x14, 0xFF, 0xFF, 0xE0, 0x50, 0, 0, 1, 0xB8, 0x00, 0x00, 0x00, 0x00};
    Bytes i = seq;
    for (uint8_t b : Picture(1)) i.push_back(b);
    for (int k = 0; k < 40; ++k) i.push_back(static_cast<uint8_t>(0x20 + k));
    Bytes fixed = i;
    fixed[12 + 5] |= 0x08;
    const Bytes p = Picture(2);
    Bytes pTail = p;
    for (int k = 0; k < 40; ++k) pTail.push_back(static_cast<uint8_t>(0x60 + k));
    struct Case {
        const char* what;
        uint32_t own;        // bytes of the I-picture the node holds itself
        uint32_t nextLead;   // bytes of the I-picture's end that come with the next picture
        bool staysLent;
    };
    const Case cases[] = {
        {"headers owned", 34, 0, true},
        {"no whole start code owned", 2, 0, false},
        {"group header cut short", 17, 0, false},
        {"picture header not owned", 22, 0, false},
        {"bytes joined at its end", 34, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Settings s;
        JobContext ctx(s);
        CaptureWriter w(ctx);
        Bytes first(i.begin(), i.end() - c.nextLead);
        Bytes second(i.end() - c.nextLead, i.end());
        second.insert(second.end(), pTail.begin(), pTail.end());
        MuxNodePtr n = test::VideoNode(Bytes(first.begin(), first.begin() + c.own), 90000);
        n->lent = std::make_unique<LentBytes>();
        ASSERT_TRUE(n->lent->Add(first.data() + c.own, static_cast<uint32_t>(first.size() - c.own)));
        w.AcceptPacket(std::move(n));
        w.AcceptPacket(test::VideoNode(second, 93003));
        w.Close();
        ASSERT_EQ(w.got.size(), 2u);
        EXPECT_EQ(w.got[0].data, fixed);
        EXPECT_EQ(w.got[0].lent, c.staysLent);
        EXPECT_EQ(w.got[1].data, pTail);
    }
}

// Series2 pictures end in 16 zero bytes; bytes of a picture that arrive
// with the next one go back in front of those zeros.
TEST(IntakeTest, Series2PictureTailRejoinedBeforeItsPadding) {
    for (uint32_t k : {1u, 3u, 6u}) {
        Settings s;
        JobContext ctx(s);
        CaptureWriter w(ctx);
        w.tivoType = RecorderFamily::kSeries2;
        Bytes whole = Picture(1);
        for (uint32_t i = 0; i < 8; ++i) whole.push_back(static_cast<uint8_t>(0x40 + i));
        Bytes first(whole.begin(), whole.end() - k);
        first.resize(first.size() + 16, 0);
        Bytes second(whole.end() - k, whole.end());
        Bytes p = Picture(2);
        second.insert(second.end(), p.begin(), p.end());
        second.resize(second.size() + 16, 0);
        w.AcceptPacket(test::VideoNode(first, 90000));
        w.AcceptPacket(test::VideoNode(second, 93600));
        w.Close();
        ASSERT_EQ(w.got.size(), 2u);
        Bytes want = whole;
        want.resize(want.size() + 16, 0);
        EXPECT_EQ(w.got[0].data, want) << k;
        Bytes wantSecond = p;
        wantSecond.resize(wantSecond.size() + 16, 0);
        EXPECT_EQ(w.got[1].data, wantSecond) << k;
    }
}

// Real MPEG-2 video handed over mid-group, with the last bytes of pictures
// arriving at the start of the next one and the GOP marker bits cleared:
// the file holds exactly the original pictures from the first I-picture on
// (without the B-pictures right after it) and decodes cleanly.
TEST(IntakeTest, RealVideoRealignedRepairedAndGated) {
    TempDir dir;
    std::vector<Unit> units = test::MakePictures(dir.path(), 48, 90000);
    ASSERT_GT(units.size(), 30u);
    const size_t start = 2;  // inside the first group

    Bytes expected;
    int expectedPictures = 0;
    {
        size_t i = start;
        while (i < units.size() && units[i].type != 1) ++i;
        ASSERT_LT(i, units.size());
        expected.insert(expected.end(), units[i].data.begin(), units[i].data.end());
        ++expectedPictures;
        for (++i; i < units.size() && units[i].type == 3; ++i) {
        }
        for (; i < units.size(); ++i, ++expectedPictures)
            expected.insert(expected.end(), units[i].data.begin(), units[i].data.end());
    }

    // What the parser would hand over.
    std::vector<Unit> in(units.begin() + static_cast<ptrdiff_t>(start), units.end());
    const size_t shifts[] = {1, 2, 3, 5};
    int cleared = 0;
    for (size_t i = 0; i < in.size(); ++i) {
        Bytes& d = in[i].data;
        if (d.size() > 16 && d[3] == 0xB3) {
            for (size_t p = 0; p + 5 < d.size(); ++p) {
                if (d[p] == 0 && d[p + 1] == 0 && d[p + 2] == 1 && d[p + 3] == 0xB8) {
                    ASSERT_TRUE(d[p + 5] & 0x08);
                    d[p + 5] &= ~0x08;
                    ++cleared;
                    break;
                }
            }
        }
    }
    ASSERT_GT(cleared, 2);
    for (size_t i = in.size() - 1; i > 0; --i) {
        size_t k = shifts[i % 4];
        Bytes& prev = in[i - 1].data;
        in[i].data.insert(in[i].data.begin(), prev.end() - static_cast<ptrdiff_t>(k), prev.end());
        prev.resize(prev.size() - k);
    }

    Settings s;
    StringReport report;
    JobContext ctx(s, &report);
    {
        SplitWriter w(ctx);
        ASSERT_EQ(w.Open(dir / "show.ty"), 0);
        for (const Unit& u : in) {
            w.AcceptPacket(test::VideoNode(u.data, u.pts));
            w.Pump(PumpMode::kRoutine);
        }
        // One audio frame so the segment starts.
        Bytes silent(576, 0);
        silent[0] = 0xFF, silent[1] = 0xFD, silent[2] = 0xA4, silent[3] = 0x04;
        w.AcceptPacket(test::AudioNode(silent, 90000));
        w.Close();
    }
    EXPECT_NE(report.log.find("\n\nWARNING: Found a video skip that is > 3 @ 5\n"), std::string::npos);
    Bytes out = ReadFile(dir / "show.ty.m2v");
    EXPECT_EQ(out.size(), expected.size());
    EXPECT_TRUE(out == expected);
    EXPECT_EQ(test::DecodeErrors(dir / "show.ty.m2v"), "");
    EXPECT_EQ(test::CountPictures(dir / "show.ty.m2v"), expectedPictures);
}

// Video and audio whose raw time stamps fall back by ten seconds half way.
struct ResetCase {
    const char* title;
    bool audioFirst;  // the audio side meets the reset before the video side
};
void PrintTo(const ResetCase& c, std::ostream* os) { *os << c.title; }


class ResetTest : public ::testing::TestWithParam<ResetCase> {};

TEST_P(ResetTest, BridgedFourFramePeriodsAfterTheLastPictureWithAudioShiftedAlike) {
    const bool audioFirst = GetParam().audioFirst;
    Settings s;
    s.patchAudio = false;
    StringReport report;
    JobContext ctx(s, &report);
    CaptureWriter w(ctx);
    const uint32_t before = 10 * 90000;
    const uint32_t after = 5000;
    const int n = 30;
    Bytes frame(576, 0);
    frame[0] = 0xFF, frame[1] = 0xFD, frame[2] = 0xA4;

    auto video = [&](int i, uint32_t base) {
        w.AcceptPacket(test::VideoNode(Picture(base == before && i == 0 ? 1 : 2), base + 3003u * static_cast<uint32_t>(i)));
    };
    auto audio = [&](int i, uint32_t base) { w.AcceptPacket(test::AudioNode(frame, base + 2160u * static_cast<uint32_t>(i))); };
    for (int i = 0; i < n; ++i) {
        video(i, before);
        audio(i, before);
    }
    if (audioFirst) {
        for (int i = 0; i < 5; ++i) audio(i, after);
        for (int i = 0; i < n; ++i) video(i, after);
        for (int i = 5; i < n; ++i) audio(i, after);
    } else {
        for (int i = 0; i < 5; ++i) video(i, after);
        for (int i = 0; i < n; ++i) audio(i, after);
        for (int i = 5; i < n; ++i) video(i, after);
    }
    w.Close();

    const uint32_t lastVideo = before + 3003u * (n - 1);
    const uint32_t offset = lastVideo + 4 * 3003 - after;
    std::vector<Got> v = w.Of(kNodeVideo);
    std::vector<Got> a = w.Of(kNodeAudio);
    ASSERT_EQ(v.size(), 2u * n);
    ASSERT_EQ(a.size(), 2u * n);
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(v[static_cast<size_t>(i)].pts, before + 3003u * static_cast<uint32_t>(i));
        EXPECT_EQ(v[static_cast<size_t>(n + i)].pts, lastVideo + 4 * 3003 + 3003u * static_cast<uint32_t>(i));
        EXPECT_EQ(a[static_cast<size_t>(i)].pts, before + 2160u * static_cast<uint32_t>(i));
        EXPECT_EQ(a[static_cast<size_t>(n + i)].pts, after + offset + 2160u * static_cast<uint32_t>(i));
    }
    EXPECT_NE(report.log.find("\nPTS Reset Detected... Correction in progress...\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Order, ResetTest,
                         ::testing::Values(ResetCase{"AudioFirst", true}, ResetCase{"VideoFirst", false}),
                         [](const ::testing::TestParamInfo<ResetCase>& info) { return std::string(info.param.title); });

// Where a fall back of the time stamps turns into a reset: video by more
// than ten frame periods; audio within ten seconds is a repeat (dropped
// when its stamp was passed on), further back a reset.
struct FallBackCase {
    const char* title;
    uint32_t videoBack;  // frame periods the video falls back
    uint32_t audioBack;  // audio frames (2160 ticks) the audio falls back
    bool videoReset;
    bool audioRepeat;    // dropped as a repeat, else held for a reset
};
class FallBack : public ::testing::TestWithParam<FallBackCase> {};

TEST_P(FallBack, ThresholdsOfResetAndRepeat) {
    const FallBackCase& c = GetParam();
    Settings s;
    s.patchAudio = false;
    StringReport report;
    JobContext ctx(s, &report);
    CaptureWriter w(ctx);
    const uint32_t base = 9000000;
    const uint32_t n = 450;  // audio frames: more than ten seconds
    Bytes frame(576, 0);
    frame[0] = 0xFF, frame[1] = 0xFD, frame[2] = 0xA4;
    for (uint32_t i = 0; i < 20; ++i) w.AcceptPacket(test::VideoNode(Picture(i == 0 ? 1 : 2), base + 3003 * i));
    const uint32_t lastVideo = base + 3003 * 19;
    w.AcceptPacket(test::VideoNode(Picture(2), lastVideo - 3003 * c.videoBack));
    w.AcceptPacket(test::VideoNode(Picture(2), lastVideo + 3003));
    for (uint32_t i = 0; i < n; ++i) w.AcceptPacket(test::AudioNode(frame, base + 2160 * i));
    w.AcceptPacket(test::AudioNode(frame, base + 2160 * (n - 1 - c.audioBack)));
    w.Close();

    const std::vector<Got> v = w.Of(kNodeVideo);
    ASSERT_EQ(v.size(), 22u);
    const uint32_t fallen = lastVideo - 3003 * c.videoBack;
    EXPECT_EQ(v[20].pts, c.videoReset ? lastVideo + 4 * 3003 : fallen);
    // A reset frame goes on under the video's offset (the video met its reset first here).
    EXPECT_EQ(w.Of(kNodeAudio).size(), size_t{n} + (c.audioRepeat ? 0 : 1));
    EXPECT_EQ(report.log.find("Dropping a repeated audio frame") != std::string::npos, c.audioRepeat) << report.log;
    EXPECT_EQ(report.log.find("PTS Reset Detected") != std::string::npos, !c.audioRepeat) << report.log;
}

INSTANTIATE_TEST_SUITE_P(Boundaries, FallBack,
                         ::testing::Values(FallBackCase{"TenFramesAndJustUnderTenSeconds", 10, 416, false, true},
                                           FallBackCase{"ElevenFramesAndJustOverTenSeconds", 11, 417, true, false}),
                         [](const ::testing::TestParamInfo<FallBackCase>& info) { return std::string(info.param.title); });

TEST(IntakeTest, SecondResetAddsToTheFirst) {
    Settings s;
    JobContext ctx(s);
    CaptureWriter w(ctx);
    uint32_t bases[] = {900000, 5000, 2000};
    uint32_t expect = 900000;
    std::vector<uint32_t> want;
    for (int seg = 0; seg < 3; ++seg) {
        for (int i = 0; i < 20; ++i) {
            w.AcceptPacket(test::VideoNode(Picture(seg == 0 && i == 0 ? 1 : 2), bases[seg] + 3003u * static_cast<uint32_t>(i)));
            want.push_back(expect);
            expect += 3003;
        }
        expect += 3 * 3003;
    }
    w.Close();
    std::vector<Got> v = w.Of(kNodeVideo);
    ASSERT_EQ(v.size(), want.size());
    for (size_t i = 0; i < v.size(); ++i) EXPECT_EQ(v[i].pts, want[i]) << i;
}

// Real Layer II audio with frames taken out.
struct HoleCase {
    const char* title;
    int missing;      // frames removed after frame 10
    int32_t tivoType;
    bool patch;
    bool filled;
};
void PrintTo(const HoleCase& c, std::ostream* os) { *os << c.title; }


class HoleTest : public ::testing::TestWithParam<HoleCase> {};

TEST_P(HoleTest, FilledWithSilentFramesOneFrameDurationApart) {
    const HoleCase& c = GetParam();
    TempDir dir;
    std::vector<Unit> frames = test::MakeAudioFrames(dir.path(), 1.0, 192, 180000);
    ASSERT_GT(frames.size(), 30u);
    const size_t gap = 10;

    Settings s;
    s.patchAudio = c.patch;
    StringReport report;
    JobContext ctx(s, &report);
    Bytes expected;
    {
        SpyWriter w(ctx);
        w.tivoType = static_cast<RecorderFamily>(c.tivoType);
        w.audioFrameTicks = 2160;
        w.audioFrameBytes = 576;
        ASSERT_EQ(w.Open(dir / "show.ty"), 0);
        w.AcceptPacket(test::VideoNode(Picture(1), 180000));
        for (size_t i = 0; i < frames.size(); ++i) {
            if (i >= gap && i < gap + static_cast<size_t>(c.missing)) {
                if (c.filled && i == gap) {
                    // Silence with the header of the frame after the hole.
                    Bytes fill(frames[gap + static_cast<size_t>(c.missing)].data.size(), 0);
                    std::memcpy(fill.data(), frames[gap + static_cast<size_t>(c.missing)].data.data(), 4);
                    for (int k = 0; k < c.missing; ++k) expected.insert(expected.end(), fill.begin(), fill.end());
                }
                continue;
            }
            expected.insert(expected.end(), frames[i].data.begin(), frames[i].data.end());
            w.AcceptPacket(test::AudioNode(frames[i].data, frames[i].pts));
            w.Pump(PumpMode::kRoutine);
        }
        w.Close();
        std::vector<uint32_t> want;
        for (size_t i = 0; i < frames.size(); ++i)
            if (c.filled || i < gap || i >= gap + static_cast<size_t>(c.missing)) want.push_back(frames[i].pts);
        EXPECT_EQ(w.audioPts, want);
    }
    std::string m2a = dir / "show.ty.m2a";
    EXPECT_TRUE(ReadFile(m2a) == expected);
    EXPECT_EQ(test::DecodeErrors(m2a, "mp3"), "");
    if (c.filled) {
        char line[80];
        std::snprintf(line, sizeof line, "\nAudDIFF: \t Need to add %d empty audio packets!\n", c.missing);
        EXPECT_NE(report.log.find(line), std::string::npos) << report.log;
        EXPECT_NE(report.log.find("Successfully filled in the Audio hole!\n"), std::string::npos);
        // Past the first fill frame (the filter bank still rings out the
        // last real one) the decoded fill is exact silence.
        std::vector<int16_t> pcm = test::DecodeAudio(m2a);
        ASSERT_EQ(pcm.size(), frames.size() * 1152 * 2);
        size_t from = (gap + 1) * 1152 * 2;
        size_t to = (gap + static_cast<size_t>(c.missing)) * 1152 * 2;
        for (size_t i = from; i < to; ++i) ASSERT_EQ(pcm[i], 0) << "sample " << i;
        bool sound = false;
        for (size_t i = to + 2000; i < to + 2400; ++i) sound = sound || pcm[i] != 0;
        EXPECT_TRUE(sound);
    } else {
        EXPECT_EQ(report.log.find("AudDIFF"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Holes, HoleTest,
    ::testing::Values(HoleCase{"ThreeFramesDTivo", 3, 1, true, true}, HoleCase{"OneFrameSeries2", 1, 2, true, true},
                      HoleCase{"FiveFramesStandalone", 5, 0, true, true},
                      HoleCase{"PatchingOff", 3, 1, false, false}, HoleCase{"UnknownRecorder", 3, -1, true, false}),
    [](const ::testing::TestParamInfo<HoleCase>& info) { return std::string(info.param.title); });

// Holes that are not filled are still reported at verbose level 2.
TEST(IntakeTest, Ac3AndUnknownRecorderHolesAreNeverPatched) {
    struct Case {
        const char* name;
        int32_t tivoType;
        Bytes frame;
        const char* typeLine;
    };
    Bytes ac3(768, 0);
    ac3[0] = 0x0B, ac3[1] = 0x77, ac3[4] = 0x1C;
    Bytes mp2(576, 0);
    mp2[0] = 0xFF, mp2[1] = 0xFD, mp2[2] = 0xA4;
    const Case cases[] = {
        {"AC-3 DTivo", 1, ac3, "Detected Tivo Type: DTivo/Series2\n"},
        {"AC-3 Standalone", 0, ac3, "Detected Tivo Type: Standalone\n"},
        {"Layer II, unknown recorder", -1, mp2, "Detected Tivo Type: DTivo/Series2\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings s;
        s.patchAudio = true;
        StringReport report;
        JobContext ctx(s, &report);
        ctx.trace.setVerbose(2);
        CaptureWriter w(ctx);
        w.tivoType = static_cast<RecorderFamily>(c.tivoType);
        w.audioFrameTicks = 2880;
        w.audioFrameBytes = 768;
        for (uint32_t i : {0u, 1u, 2u, 6u, 7u}) w.AcceptPacket(test::AudioNode(c.frame, 90000 + 2880 * i));
        w.Close();
        EXPECT_EQ(w.Of(kNodeAudio).size(), 5u);
        EXPECT_EQ(report.log.find("AudDIFF"), std::string::npos) << report.log;
        EXPECT_EQ(report.log.find("Sorry"), std::string::npos) << report.log;
        // One hole, reported once.
        size_t at = report.log.find(c.typeLine);
        ASSERT_NE(at, std::string::npos) << report.log;
        EXPECT_EQ(report.log.find("Detected Tivo Type", at + 1), std::string::npos) << report.log;
        EXPECT_NE(report.log.find("\nBit rate == ", at), std::string::npos) << report.log;
    }
}

TEST(IntakeTest, RepeatedAudioFramesDropped) {
    TempDir dir;
    std::vector<Unit> frames = test::MakeAudioFrames(dir.path(), 1.0, 192, 180000);
    ASSERT_GT(frames.size(), 30u);
    Settings s;
    StringReport report;
    JobContext ctx(s, &report);
    {
        SplitWriter w(ctx);
        w.tivoType = RecorderFamily::kDTivo;
        w.audioFrameTicks = 2160;
        w.audioFrameBytes = 576;
        ASSERT_EQ(w.Open(dir / "show.ty"), 0);
        w.AcceptPacket(test::VideoNode(Picture(1), 180000));
        for (size_t i = 0; i < frames.size(); ++i) {
            w.AcceptPacket(test::AudioNode(frames[i].data, frames[i].pts));
            if (i == 5) w.AcceptPacket(test::AudioNode(frames[i].data, frames[i].pts));  // straight after itself
            if (i == 25) w.AcceptPacket(test::AudioNode(frames[3].data, frames[3].pts));  // 22 frames back
            w.Pump(PumpMode::kRoutine);
        }
        w.Close();
    }
    Bytes expected;
    for (const Unit& f : frames) expected.insert(expected.end(), f.data.begin(), f.data.end());
    std::string m2a = dir / "show.ty.m2a";
    EXPECT_TRUE(ReadFile(m2a) == expected);
    EXPECT_EQ(test::DecodeErrors(m2a, "mp3"), "");
    EXPECT_EQ(report.log.find("AudDIFF"), std::string::npos) << report.log;
    EXPECT_EQ(report.log.find("PTS Reset"), std::string::npos) << report.log;
}

TEST(IntakeTest, StoppedJobWritesNoMoreAudio) {
    Settings s;
    JobContext ctx(s);
    CaptureWriter w(ctx);
    Bytes frame(576, 0);
    frame[0] = 0xFF, frame[1] = 0xFD, frame[2] = 0xA4;
    w.AcceptPacket(test::AudioNode(frame, 90000));
    ctx.running = false;
    w.AcceptPacket(test::AudioNode(frame, 92160));
    EXPECT_EQ(w.Of(kNodeAudio).size(), 1u);
}

}  // namespace
}  // namespace velmora
