// The program stream parser on streams packed byte by byte: pack size,
// audio coding and reference values, pictures and audio frames with their
// time stamps, read sizes that split packs, and broken input.
#include <gtest/gtest.h>

#include "cli_run.h"
#include "es_builder.h"
#include "ps_pack.h"
#include "tests/support/job_run.h"
#include "vob_harness.h"

namespace velmora::vobtest {
namespace {

using namespace velmora::estest;
using pstest::Unit;
namespace fs = std::filesystem;

constexpr uint32_t kShift = 9000000;
constexpr uint32_t kFrameLen = 576;  // Layer II, 48 kHz, 192 kbit/s
constexpr uint32_t kFrameTicks = 2160;

// A Layer II frame (valid header, filler body without 0xFF) telling its number.
Bytes AudioFrame(uint32_t n) {
    Bytes f(kFrameLen, static_cast<uint8_t>(0x10 + (n % 0x60)));
    f[0] = 0xFF;
    f[1] = 0xFD;
    f[2] = 0xA4;
    f[3] = 0x00;
    f[4] = static_cast<uint8_t>(n);
    f[5] = static_cast<uint8_t>(n >> 8);
    return f;
}

// A recording in decode order: groups of I B B P B B P with every picture
// large enough to be its own unit, the I-pictures stamped (the first at
// zero), and audio in runs of frames whose PES packets do not start on a
// frame boundary.
struct Material {
    std::vector<Unit> units;
    std::vector<Bytes> pictures;        // as they must leave the parser (decode order)
    std::vector<uint32_t> picturePts;   // their stamps
    std::vector<Bytes> frames;
    std::vector<uint32_t> framePts;
};

Material MakeMaterial(int groups, uint32_t rateCode = 4, size_t pictureBytes = 1500) {
    Material m;
    const uint32_t f = rateCode == 3 ? 3600 : 3003;
    const char order[] = {'I', 'B', 'B', 'P', 'B', 'B', 'P'};
    uint32_t audioNo = 0;
    Bytes pendingAudio;  // bytes not yet packed
    uint32_t groupStart = 0;
    for (int g = 0; g < groups; ++g) {
        for (int i = 0; i < 7; ++i) {
            int type = order[i] == 'I' ? 1 : order[i] == 'P' ? 2 : 3;
            Bytes pic = Picture(type, pictureBytes + static_cast<size_t>(g * 7 + i), type == 1, 720, 480, false, rateCode);
            // Display slots: I 2, B 0, B 1, P 5, B 3, B 4, P 6 (the group's B-pictures come before its I).
            static const int slot[] = {2, 0, 1, 5, 3, 4, 6};
            uint32_t pts = groupStart + static_cast<uint32_t>(slot[i]) * f;
            Unit u{0xE0, pic, type == 1 ? pts : pstest::kNoStamp};
            m.units.push_back(u);
            // The first group is open: its leading B-pictures are dropped.
            if (!(g == 0 && (i == 1 || i == 2))) {
                m.pictures.push_back(pic);
                m.picturePts.push_back(pts + kShift);
            }
            // Audio: a frame and a bit per picture, so PES packets cut frames.
            for (int k = 0; k < 2 && audioNo < 1000; ++k) {
                Bytes fr = AudioFrame(audioNo);
                m.frames.push_back(fr);
                m.framePts.push_back(audioNo * kFrameTicks + kShift);
                pendingAudio.insert(pendingAudio.end(), fr.begin(), fr.end());
                ++audioNo;
            }
            size_t take = pendingAudio.size() - 300;  // keep part of a frame back
            // The stamp of a PES is that of the first frame that starts in it.
            uint32_t firstFrame = audioNo - 2;
            Unit a{0xC0, Bytes(pendingAudio.begin(), pendingAudio.begin() + static_cast<ptrdiff_t>(take)),
                   firstFrame * kFrameTicks};
            m.units.push_back(a);
            pendingAudio.erase(pendingAudio.begin(), pendingAudio.begin() + static_cast<ptrdiff_t>(take));
        }
        groupStart += 7 * f;
    }
    // The rest of the audio, unstamped: it ends the last frame.
    m.units.push_back(Unit{0xC0, pendingAudio, pstest::kNoStamp});
    // The last picture's group headers come from the holding queue's flush.
    return m;
}

struct ParserCase {
    const char* name;
    uint32_t packSize;
    size_t readSize;
};
void PrintTo(const ParserCase& c, std::ostream* os) { *os << c.name; }

class VobParserStreams : public ::testing::TestWithParam<ParserCase> {};

TEST_P(VobParserStreams, PicturesAndFramesComeOutWithTheirStamps) {
    const ParserCase& c = GetParam();
    clitest::ScratchDir dir;
    Material m = MakeMaterial(4);
    fs::path file = dir / "in.mpg";
    clitest::WriteFile(file, pstest::PackUnits(m.units, c.packSize));
    VobRun r = RunVob(file, 0, c.readSize);

    EXPECT_EQ(r.startup, 0);
    EXPECT_EQ(r.packSize, static_cast<int32_t>(c.packSize));
    EXPECT_EQ(r.tivoType, RecorderFamily::kProgramStream);
    EXPECT_EQ(r.audioType, AudioCoding::kLayerII);
    EXPECT_EQ(r.standardFrameLength, kFrameLen);
    EXPECT_EQ(r.standardAudioDiff, kFrameTicks);
    EXPECT_NE(r.log.find("Detected Tivo Type: VOB/MPEG File\nDetected Audio Stream Type: MPEG Layer II\n"
                         "Final standardAudioSize = 576\nFinal standardFrameLength = 576\n"
                         "Final standardAudioDiff = 2160 or 00:00:00.024\n"),
              std::string::npos)
        << r.log;

    ASSERT_EQ(r.video.size(), m.pictures.size());
    for (size_t i = 0; i < m.pictures.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(r.video[i].bytes == m.pictures[i]) << r.video[i].bytes.size() << " vs " << m.pictures[i].size();
        EXPECT_EQ(r.video[i].pts, m.picturePts[i]);
        EXPECT_EQ(r.video[i].srcOffset, kNoOffset);
    }
    ASSERT_EQ(r.audio.size(), m.frames.size());
    for (size_t i = 0; i < m.frames.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(r.audio[i].bytes == m.frames[i]);
        EXPECT_EQ(r.audio[i].pts, m.framePts[i]);
    }
    // Packs that do not divide the reads leave bytes over; the end code does not.
    bool leftOver = r.log.find("Left over bytes = ") != std::string::npos;
    EXPECT_EQ(leftOver, (c.readSize % c.packSize) != 0) << r.log;
    EXPECT_EQ(r.log.find("VOB:"), std::string::npos) << r.log;
}

INSTANTIATE_TEST_SUITE_P(Packs, VobParserStreams,
                         ::testing::Values(ParserCase{"dvd_packs", 2048, 131072},
                                           ParserCase{"vcd_packs", 2324, 131072},
                                           ParserCase{"odd_reads", 2048, 5000}),
                         [](const ::testing::TestParamInfo<ParserCase>& p) { return p.param.name; });

TEST(VobParser, TwentyFiveHertzMaterialIsCountedInItsFrames) {
    clitest::ScratchDir dir;
    Material m = MakeMaterial(2, 3);
    fs::path file = dir / "pal.mpg";
    clitest::WriteFile(file, pstest::PackUnits(m.units));
    VobRun r = RunVob(file);
    EXPECT_EQ(r.frameDuration, 3600u);
    EXPECT_TRUE(r.is25Hz);
    ASSERT_EQ(r.video.size(), m.pictures.size());
    for (size_t i = 0; i < m.pictures.size(); ++i) EXPECT_EQ(r.video[i].pts, m.picturePts[i]) << i;
}

TEST(VobParser, PicturesUnder200BytesJoinTheNextUnit) {
    clitest::ScratchDir dir;
    Bytes big = Picture(1, 400, true);
    Bytes tiny = Picture(2, 60);  // well under 200 bytes with its headers
    Bytes after = Picture(2, 400);
    std::vector<Unit> units = {{0xE0, big, 0}, {0xE0, tiny}, {0xE0, after}, {0xE0, Picture(2, 400)}};
    fs::path file = dir / "tiny.mpg";
    clitest::WriteFile(file, pstest::PackUnits(units));
    VobRun r = RunVob(file);
    ASSERT_EQ(r.video.size(), 3u);
    EXPECT_TRUE(r.video[0].bytes == big);
    EXPECT_TRUE(r.video[1].bytes == Cat({tiny, after}));
    EXPECT_EQ(r.video[0].pts, kShift);  // an input stamp of 0 moves 100 seconds on
}

// Pictures longer than a pack, and picture start codes cut between two
// packets after each of their first three bytes: every picture is found
// whole, however the search over the packets before it went.
TEST(VobParser, PictureCodesSplitBetweenPacketsAreFound) {
    clitest::ScratchDir dir;
    std::vector<Bytes> pictures;
    Bytes es;
    std::vector<size_t> starts;
    for (int i = 0; i < 12; ++i) {
        pictures.push_back(Picture(i == 0 ? 1 : 2, 4000 + static_cast<size_t>(i) * 700, i == 0));
        starts.push_back(es.size());
        es.insert(es.end(), pictures.back().begin(), pictures.back().end());
    }
    // Each packet ends k = i % 4 bytes into the next picture's start code.
    std::vector<Unit> units;
    size_t from = 0;
    for (size_t i = 1; i <= pictures.size(); ++i) {
        size_t to = i < pictures.size() ? starts[i] + i % 4 : es.size();
        units.push_back({0xE0, Bytes(es.begin() + static_cast<ptrdiff_t>(from), es.begin() + static_cast<ptrdiff_t>(to)),
                         i == 1 ? 0u : pstest::kNoStamp});
        from = to;
    }
    fs::path file = dir / "split.mpg";
    clitest::WriteFile(file, pstest::PackUnits(units));
    for (size_t readSize : {size_t{131072}, size_t{5000}}) {
        SCOPED_TRACE(readSize);
        VobRun r = RunVob(file, 0, readSize);
        ASSERT_EQ(r.video.size(), pictures.size());
        for (size_t i = 0; i < pictures.size(); ++i) EXPECT_TRUE(r.video[i].bytes == pictures[i]) << i;
    }
}

TEST(VobParser, Ac3InPrivateStreamOneIsDetectedButNotTakenOut) {
    clitest::ScratchDir dir;
    // DVD private stream 1: sub-stream 0x80, frame count, first access unit; then an
    // AC-3 frame header (48 kHz, frame size code 28: 1536 bytes).
    Bytes ac3 = {0x80, 0x01, 0x00, 0x01, 0x0B, 0x77, 0x00, 0x00, 0x1C, 0x40};
    ac3.resize(1540, 0x21);
    Material m = MakeMaterial(1);
    std::vector<Unit> units;
    for (const Unit& u : m.units)
        if (u.streamId == 0xE0) units.push_back(u), units.push_back(Unit{0xBD, ac3, 0});
    fs::path file = dir / "ac3.vob";
    clitest::WriteFile(file, pstest::PackUnits(units));
    VobRun r = RunVob(file);
    EXPECT_EQ(r.audioType, AudioCoding::kAc3);
    EXPECT_NE(r.log.find("Detected Audio Stream Type: Dolby Digital 5.1\n"), std::string::npos) << r.log;
    EXPECT_EQ(r.standardFrameLength, 1536u);
    EXPECT_EQ(r.standardAudioDiff, 2880u);
    EXPECT_TRUE(r.audio.empty());
    EXPECT_EQ(r.video.size(), m.pictures.size());
}

TEST(VobParser, NoPackStartCodeMeansNoPackSize) {
    clitest::ScratchDir dir;
    Bytes one = pstest::PackUnits({{0xE0, Picture(1, 400, true), 0}}, 2048, false);
    for (const Bytes& content : {Bytes(70000, 0x47), one}) {
        fs::path file = dir / "ts.mpg";
        fs::remove(file);
        clitest::WriteFile(file, content);
        VobRun r = RunVob(file);
        EXPECT_EQ(r.startup, -1);
        EXPECT_NE(r.log.find("ERROR: Could not located a PACK Size within the VOB file!\n"), std::string::npos);
        EXPECT_TRUE(r.video.empty());
        EXPECT_TRUE(r.audio.empty());
    }
}

// Broken input: a log line, the damaged data dropped, everything after it
// still delivered, and nothing read outside its buffer.
struct DamageCase {
    const char* name;
    void (*damage)(std::vector<Unit>& units, Bytes& stream);
    const char* logLine;
    size_t minPictures;  // of the 19 good ones
    size_t minFrames;    // of the 42 good ones
};
void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

class VobParserDamage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(VobParserDamage, LoggedDroppedAndTheJobGoesOn) {
    const DamageCase& c = GetParam();
    clitest::ScratchDir dir;
    Material m = MakeMaterial(3);
    std::vector<Unit> units = m.units;
    Bytes stream;
    c.damage(units, stream);
    if (stream.empty()) stream = pstest::PackUnits(units);
    fs::path file = dir / "broken.vob";
    clitest::WriteFile(file, stream);
    VobRun r = RunVob(file);
    EXPECT_EQ(r.startup, 0);
    EXPECT_NE(r.log.find(c.logLine), std::string::npos) << r.log;
    EXPECT_GE(r.video.size(), c.minPictures);
    EXPECT_GE(r.audio.size(), c.minFrames);
    // The last group arrives whole and in order.
    ASSERT_GE(r.video.size(), 7u);
    for (size_t k = 1; k <= 7; ++k)
        EXPECT_TRUE(r.video[r.video.size() - k].bytes == m.pictures[m.pictures.size() - k]) << k;
    EXPECT_TRUE(r.audio.back().bytes == m.frames.back());

    // Through the driver the job ends normally and its outputs decode.
    const test::JobRun run = test::RunFileJob(file, JobKind::kSplit, dir.path(), Settings{});
    EXPECT_EQ(run.status, ProcessStatus::kDone) << run.log;
    EXPECT_NE(run.log.find(c.logLine), std::string::npos);
    EXPECT_GT(fs::file_size(dir / "broken.vob.m2v"), 0u);
    EXPECT_GT(fs::file_size(dir / "broken.vob.m2a"), 0u);
}

void BreakPackHeader(std::vector<Unit>& units, Bytes& s) {
    s = pstest::PackUnits(units);
    s[2048 * 5 + 2] = 0x07;  // the sixth pack's start code
}

void PesPastPack(std::vector<Unit>& units, Bytes& s) {
    s = pstest::PackUnits(units);
    // The first PES packet of the fourth pack claims more than the pack holds.
    s[2048 * 3 + 14 + 4] = 0x0F;
}

void AudioWithoutHeaders(std::vector<Unit>& units, Bytes&) {
    units.insert(units.begin() + 5, Unit{0xC0, Bytes(9000, 0x00), 123456});
}

void OversizedPicture(std::vector<Unit>& units, Bytes&) {
    Bytes huge = Slice(1500000, 0x33);  // far more than a picture may hold
    units.insert(units.begin() + 21, Unit{0xE0, huge});  // behind the second group's first P
}

void PackTruncated(std::vector<Unit>& units, Bytes& s) {
    s = pstest::PackUnits(units);
    s.erase(s.begin() + 2048 * 8 + 100, s.begin() + 2048 * 8 + 900);  // a pack 800 bytes short
}

INSTANTIATE_TEST_SUITE_P(
    Broken, VobParserDamage,
    ::testing::Values(DamageCase{"pack_header", BreakPackHeader, "VOB: no pack header at input byte 10240;", 18, 36},
                      DamageCase{"pes_past_pack", PesPastPack, "runs past its pack", 18, 36},
                      DamageCase{"audio_without_headers", AudioWithoutHeaders, "audio bytes without a frame header",
                                 19, 42},
                      DamageCase{"oversized_picture", OversizedPicture, "outgrew the video buffer", 18, 42},
                      DamageCase{"short_pack", PackTruncated, "VOB: no pack header", 17, 34}),
    [](const ::testing::TestParamInfo<DamageCase>& p) { return p.param.name; });

}  // namespace
}  // namespace velmora::vobtest
