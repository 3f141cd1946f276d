// What tygen means is what the start-up analysis finds: family, audio coding,
// frame rate and reference values, for every variant, plain and in a container.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/input_stream.h"
#include "common/tmf_stream.h"
#include "tests/support/scratch_dir.h"
#include "tygen/generator.h"
#include "velmora/core/job_context.h"
#include "velmora/ty/stream_analysis.h"
#include "velmora/ty/ty_parser.h"

namespace velmora::tygen {
namespace {

namespace fs = std::filesystem;

// One row of the table: what the generator is asked for, and so what the analysis has to find
// again from the bytes alone.
struct Variant {
    const char* name;
    Family family;
    AudioCoding audio;
    VideoRate rate;
    uint32_t sampleRate, bitRate;
    bool crc;
    bool tmf;
};

class AnalysisSees : public ::testing::TestWithParam<Variant> {};

// Generates a short recording, opens it through the matching stream class and runs the parser's
// start-up on it. Results that were asked for directly are compared with the row, and derived ones
// such as tick counts and the first PTS with the manifest.
TEST_P(AnalysisSees, WhatTygenMeant) {
    const Variant& v = GetParam();
    velmora::test::ScratchDir scratch("tygen-accept");
    const fs::path& dir = scratch.path();
    GenOptions o;
    o.family = v.family;
    o.audio = v.audio;
    o.rate = v.rate;
    o.sampleRate = v.sampleRate;
    o.bitRate = v.bitRate;
    o.crc = v.crc;
    o.seconds = 4;
    o.seed = 5;
    o.clipSeconds = 8;
    o.cacheDir = fs::path(VELMORA_BINARY_DIR) / "tygen-cache";
    // The name has to follow the container, since the generator refuses a tmf fault for an output
    // not named .tmf.
    o.out = dir / (v.tmf ? "rec.tmf" : "rec.ty");
    // The damaged chunk sits 0.2 seconds in, early enough for the start-up analysis to run into
    // it.
    o.faults.push_back({FaultKind::kBadChunk, 0.2, -1});
    if (v.tmf) o.faults.push_back({FaultKind::kTmf, -1, 3});
    Manifest m;
    std::string error;
    ASSERT_TRUE(Generate(o, m, &error)) << error;

    Settings settings;
    StringReport report;
    JobContext ctx(settings, &report);
    TyParser parser(ctx);
    // Both streams are handled through FileStream, so the parser is called the same way with or
    // without a container.
    std::unique_ptr<FileStream> in = v.tmf ? std::make_unique<TmfStream>() : std::make_unique<FileStream>();
    // The two calls report success differently: Open returns 1, Startup returns 0.
    ASSERT_EQ(in->Open(o.out.string(), "rb"), 1);
    ASSERT_EQ(parser.Startup(*in), 0) << report.log;
    EXPECT_EQ(parser.tivoType, v.family) << report.log;
    EXPECT_EQ(parser.audioType, v.audio) << report.log;
    // The expected length depends on the family alone, so the AC-3 variants also expect 11 or 16
    // here.
    EXPECT_EQ(parser.audioHdrLen, v.family == Family::kDTivo ? 11 : 16);
    EXPECT_EQ(parser.frameDuration, m.frameTicks) << report.log;
    EXPECT_EQ(parser.is25Hz, v.rate == VideoRate::k25);
    // Rounds down to whole milliseconds, which are 90 ticks each. A Layer II frame at 48 kHz lasts
    // 24 ms, and 2160 / 90 * 90 stays 2160.
    EXPECT_EQ(parser.standardAudioDiff, m.audioFrameTicks / 90 * 90) << report.log;
    EXPECT_EQ(parser.standardFrameLength, m.audioFrames[0].size);
    EXPECT_EQ(parser.firstVidPTS, m.pictures[0].pts);
    // The part header and the bad chunk were skipped as bad chunks.
    EXPECT_GE(parser.badChunks.size(), 2u);
    // Chunk 0 is the part header, so it must be the first entry in the list.
    EXPECT_EQ(parser.badChunks[0], 0u);
    in->Close();
}

// Standalone appears only with Layer II at 32 kHz, because the generator refuses AC-3 and 48 kHz
// for it. The lambda turns the row's name into the test name, so names must be unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Variants, AnalysisSees,
    ::testing::Values(
        Variant{"StandaloneMp2_32k192_2997", Family::kStandalone, AudioCoding::kLayerII, VideoRate::k2997, 32000, 192, false, false},
        Variant{"StandaloneMp2_32k160Crc_25", Family::kStandalone, AudioCoding::kLayerII, VideoRate::k25, 32000, 160, true, false},
        Variant{"DTivoMp2_48k192_2997", Family::kDTivo, AudioCoding::kLayerII, VideoRate::k2997, 48000, 192, false, false},
        Variant{"DTivoMp2_48k160Crc_25", Family::kDTivo, AudioCoding::kLayerII, VideoRate::k25, 48000, 160, true, false},
        Variant{"DTivoAc3_2997Tmf", Family::kDTivo, AudioCoding::kAc3, VideoRate::k2997, 48000, 384, false, true},
        Variant{"DTivoAc3_25", Family::kDTivo, AudioCoding::kAc3, VideoRate::k25, 48000, 384, false, false},
        Variant{"Series2Mp2_48k192_2997", Family::kSeries2, AudioCoding::kLayerII, VideoRate::k2997, 48000, 192, false, false},
        Variant{"Series2Mp2_32k160Crc_25Tmf", Family::kSeries2, AudioCoding::kLayerII, VideoRate::k25, 32000, 160, true, true},
        Variant{"Series2Ac3_2997", Family::kSeries2, AudioCoding::kAc3, VideoRate::k2997, 48000, 384, false, false},
        Variant{"Series2Ac3_25", Family::kSeries2, AudioCoding::kAc3, VideoRate::k25, 48000, 384, false, false}),
    [](const ::testing::TestParamInfo<Variant>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace velmora::tygen
