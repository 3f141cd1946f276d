// The audio output stage with transcoding: restarts on discontinuities
// only, output stamps counted from each (re)start, AC-3 passed or refused
// by mode, each frame sent whole, and every engine failure ending the job
// with its message.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "common/trace.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_files.h"
#include "tests/transcode/audio_compare.h"
#include "tests/transcode/fake_engines.h"
#include "velmora/output/audio_transcoder.h"

namespace velmora {
namespace {

using transcodetest::FakeEngineDir;
using transcodetest::Frames;

// Warn text is gathered apart from the inherited log and without separators, so comparing the
// whole string also shows that a message was sent just once.
class WarnReport : public StringReport {
public:
    void Warn(std::string_view text) override { warnings.append(text); }
    std::string warnings;
};

// Member order matters: trace points to report and the callback given to tc writes to out, so tc
// comes last, built after them and destroyed before them.
struct Stage {
    WarnReport report;
    Trace trace{&report, 1};
    std::vector<MuxNodePtr> out;
    AudioTranscoder tc;
    explicit Stage(int mode) : tc(trace, mode, [this](MuxNodePtr n) { out.push_back(std::move(n)); }) {
        // 2160 ticks is one frame of 1152 samples at 48 kHz on the 90 kHz clock (1152 * 90000 /
        // 48000); 576 bytes is its length at 192 kbit/s.
        tc.SetReference(2160, 576);
    }
    bool Send(const std::vector<uint8_t>& frame, uint32_t pts) {
        MuxNodePtr n = NewAudioNode(static_cast<uint32_t>(frame.size()), pts, nullptr, NodeFill::kNone);
        std::memcpy(n->data.get(), frame.data(), frame.size());
        return tc.Submit(std::move(n));
    }
};

constexpr uint32_t kBase = 900000;  // 10 s
constexpr uint32_t kTicks48 = 2160;

class TranscoderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        scratch_ = new test::ScratchDir("sonvert-stage");
        frames48_ = transcodetest::MakeLayerII(*scratch_ / "a48.m2a", 48000, 192, 2);
        frames48at160_ = transcodetest::MakeLayerII(*scratch_ / "a48-160.m2a", 48000, 160, 0.5);
    }
    static void TearDownTestSuite() {
        delete scratch_;
        scratch_ = nullptr;
    }
    static test::ScratchDir* scratch_;
    static Frames frames48_, frames48at160_;
};

test::ScratchDir* TranscoderTest::scratch_ = nullptr;
Frames TranscoderTest::frames48_, TranscoderTest::frames48at160_;

TEST_F(TranscoderTest, StampsCountFromTheStartAndRoundingIsNoGap) {
    Stage r(2);  // 44.1 kHz
    ASSERT_GT(frames48_.size(), 60u);
    for (size_t i = 0; i < frames48_.size(); ++i) {
        // The recorder's stamps wander by a tick now and then.
        const uint32_t jitter = i % 7 == 3 ? 1 : i % 11 == 5 ? static_cast<uint32_t>(-1) : 0;
        // The cast -1 wraps, so adding it takes one tick off. Frame 16 is a tick early and frame
        // 17 a tick late, a step of 2162 that still must not count as a gap. Frame 0 has no
        // jitter, so the expected stamps start at exactly kBase.
        ASSERT_TRUE(r.Send(frames48_[i], kBase + static_cast<uint32_t>(i) * kTicks48 + jitter));
    }
    ASSERT_TRUE(r.tc.Finish());
    EXPECT_EQ(r.tc.restarts, 0);
    // Each input frame becomes 1058.4 samples at 44.1 kHz. Ten frames would give 10584 samples, or
    // 9.19 output frames, hence the rounding up: the partly filled last frame is expected too.
    const double samples = 1152.0 * frames48_.size() * 44100 / 48000;
    ASSERT_EQ(r.out.size(), static_cast<size_t>(std::ceil(samples / 1152)));
    for (size_t n = 0; n < r.out.size(); ++n) {
        // Multiplying before dividing keeps the fraction of the 2351.02-tick step: frame 49 is due
        // 115200 ticks after the start, where 49 steps of 2351 would give 115199.
        ASSERT_EQ(r.out[n]->pts, kBase + static_cast<uint32_t>(n * 1152 * 90000 / 44100)) << n;
        ASSERT_EQ(r.out[n]->type, kNodeAudio);
    }
    EXPECT_EQ(r.report.log.find("ERROR"), std::string::npos) << r.report.log;
}

TEST_F(TranscoderTest, AGapRestartsAndLaterFramesAreTimedFromTheFrameAfterIt) {
    Stage r(5);
    for (size_t i = 0; i < frames48_.size(); ++i) {
        if (i == 30 || i == 31) continue;  // two frames missing
        ASSERT_TRUE(r.Send(frames48_[i], kBase + static_cast<uint32_t>(i) * kTicks48));
    }
    ASSERT_TRUE(r.tc.Finish());
    EXPECT_EQ(r.tc.restarts, 1);
    // 48 kHz in and out: as many frames out as in, the first 30 before the
    // gap, the rest from frame 32's stamp on.
    ASSERT_EQ(r.out.size(), frames48_.size() - 2);
    for (size_t n = 0; n < r.out.size(); ++n) {
        // The gap is a step of 6480 ticks from frame 29 to frame 32. Output 30 is made from frame
        // 32 and is due at 900000 + 32 * 2160 = 969120.
        const size_t source = n < 30 ? n : n + 2;
        ASSERT_EQ(r.out[n]->pts, kBase + static_cast<uint32_t>(source) * kTicks48) << n;
    }
}

TEST(TranscoderStamps, AnHourAt44100DoesNotDrift) {
    // 137,812 frames of 1152 samples: an hour. A per-frame step of 2351
    // ticks would be 2,800 ticks (31 ms) short by then.
    const uint64_t n = 137812;
    const uint32_t start = 123456;
    const double exact = start + n * 1152.0 * 90000 / 44100;
    // The start is passed in 27 MHz units, 300 to a tick, and widened first because a large 32-bit
    // stamp times 300 would overflow.
    const uint32_t got = AudioTranscoder::OutputPts(uint64_t{start} * 300, n, 1152, 44100);
    EXPECT_LE(std::abs(static_cast<double>(got) - exact), 1.0);
    EXPECT_EQ(AudioTranscoder::OutputPts(uint64_t{start} * 300, 1, 1152, 44100), start + 2351u);
    EXPECT_EQ(AudioTranscoder::OutputPts(uint64_t{start} * 300, 1, 1536, 48000), start + 2880u);
}

TEST_F(TranscoderTest, EachFrameGoesWithItsOwnLength) {
    // 192 and 160 kbit/s frames (576 and 480 bytes) in one stream; the
    // reference length is 576. What comes out is what the engine makes of
    // the frames as they are.
    Frames mixed(frames48_.begin(), frames48_.begin() + 10);
    // The shorter frames sit in the middle, so the length changes both ways. Sending the reference
    // length of 576 for each would read past the end of the 480-byte ones.
    mixed.insert(mixed.end(), frames48at160_.begin(), frames48at160_.begin() + 10);
    mixed.insert(mixed.end(), frames48_.begin() + 10, frames48_.begin() + 20);
    Stage r(6);
    for (size_t i = 0; i < mixed.size(); ++i) ASSERT_TRUE(r.Send(mixed[i], kBase + static_cast<uint32_t>(i) * kTicks48));
    ASSERT_TRUE(r.tc.Finish());

    // The expected bytes come from driving the engine directly, in the order Load, processArgs,
    // setup, sendData, flush, getData, shutdown.
    TranscodeLibrary lib;
    ASSERT_TRUE(lib.Load());
    ASSERT_EQ(lib.processArgs(1, 48000, 224000, 0, 576), 0);
    ASSERT_EQ(lib.setup(), 0);
    for (const auto& f : mixed) lib.sendData(f.data(), static_cast<int>(f.size()));
    lib.flush();
    std::vector<uint8_t> direct(SONVERT_OUTPUT_BUFFER_SIZE * 4);
    size_t size = 0;
    // Reads until getData returns zero or less. A read may fill one whole buffer, so what came
    // before it must not exceed three of the four.
    for (int n; (n = lib.getData(direct.data() + size, SONVERT_OUTPUT_BUFFER_SIZE)) > 0;) size += n;
    lib.shutdown();
    direct.resize(size);

    std::vector<uint8_t> staged;
    for (const auto& n : r.out) staged.insert(staged.end(), n->data.get(), n->data.get() + n->size);
    // Compared as one run of bytes, since the reads above need not end where the stage's nodes do.
    // EXPECT_TRUE keeps a mismatch from printing both vectors.
    EXPECT_TRUE(staged == direct);
    EXPECT_EQ(r.out.size(), mixed.size());
}

TEST_F(TranscoderTest, Ac3PassesInModeEightOnlyAndMpegAroundIt) {
    // Beyond the sync word the frame is all zeros, which is enough for the stage to tell it from
    // MPEG audio.
    std::vector<uint8_t> ac3(1536, 0);
    ac3[0] = 0x0B;
    ac3[1] = 0x77;
    {
        Stage r(8);
        ASSERT_TRUE(r.Send(ac3, kBase));
        ASSERT_EQ(r.out.size(), 1u);
        EXPECT_EQ(r.out[0]->pts, kBase);
        EXPECT_EQ(std::vector<uint8_t>(r.out[0]->data.get(), r.out[0]->data.get() + r.out[0]->size), ac3);
        EXPECT_TRUE(r.tc.Finish());
        EXPECT_FALSE(r.tc.transcoding);
    }
    for (int mode : {2, 7}) {
        Stage r(mode);
        ASSERT_TRUE(r.Send(frames48_[0], kBase));
        EXPECT_FALSE(r.Send(ac3, kBase + kTicks48));
        EXPECT_NE(r.report.log.find("\n\nERROR: You can not transcode a Dolby Audio source!\nLeaving...\n\n"),
                  std::string::npos);
        EXPECT_EQ(r.report.warnings, "\n\nERROR: You can not transcode a Dolby Audio source!\nLeaving...\n\n");
        EXPECT_FALSE(r.tc.transcoding);
        // Nothing more is taken.
        EXPECT_FALSE(r.Send(frames48_[1], kBase + 2 * kTicks48));
        EXPECT_FALSE(r.tc.Finish());
    }
}

TEST_F(TranscoderTest, EngineFailuresEndTheJobWithTheirMessage) {
    test::ScratchDir empty("sonvert-none");
    struct Case {
        std::filesystem::path dir;
        const char* message;
    };
    const Case cases[] = {
        {empty.path(),
         "\n\nTranscode ERROR: Could not open the Transcode DLL!\nPlease make sure it is in the same directory as the "
         "EXE!\nLeaving...\n"},
        {FakeEngineDir("args_fail"), "\n\nTranscode ERROR: Couldn't set the initial args. Leaving...\n"},
        {FakeEngineDir("setup_fail"), "Transcode ERROR: Setup() failed. Leaving...\n"},
        {FakeEngineDir("unknown_type"),
         "\n\nTranscode ERROR: The engine returned an unknown audio type (first byte 0x42).\nLeaving...\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dir.string());
        Stage r(4);
        // Has to be set before the first Send, since that is the call in which the engine is
        // loaded and the failures show.
        r.tc.searchDirs = {c.dir};
        ::testing::internal::CaptureStdout();
        EXPECT_FALSE(r.Send(frames48_[0], kBase));
        ::testing::internal::GetCapturedStdout();
        EXPECT_NE(r.report.log.find(c.message), std::string::npos) << r.report.log;
        EXPECT_FALSE(r.tc.transcoding);
        EXPECT_TRUE(r.out.empty());
        // The failure sticks: a further frame is refused and Finish returns false as well.
        EXPECT_FALSE(r.Send(frames48_[1], kBase + kTicks48));
        EXPECT_FALSE(r.tc.Finish());
    }
}

}  // namespace
}  // namespace velmora
