// libsonvert.so through its seven entry points: every transcoding mode's
// output as ffprobe and ffmpeg see it, lined up with the source's decoded
// audio, and the engine's contract (whole frames, per-thread conversions,
// damaged input keeping its time).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <thread>

#include "common/es_headers.h"
#include "common/run_process.h"
#include "tests/support/media_check.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_files.h"
#include "tests/transcode/audio_compare.h"
#include "velmora/output/transcode_library.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using transcodetest::Align;
using transcodetest::DecodeMono;

struct Source {
    fs::path path;
    int rate = 0;
    transcodetest::Frames frames;
};

struct Output {
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> frameSizes;
    std::string fault;  // what broke the engine's contract; empty when none
};

class EngineTest : public ::testing::Test {
protected:
    // The three sources are encoded once for the whole suite, as each needs an ffmpeg run. The
    // scratch directory has to exist first because MakeSource writes into it.
    static void SetUpTestSuite() {
        scratch_ = new test::ScratchDir("sonvert-engine");
        for (int rate : {48000, 32000, 44100}) sources_.push_back(MakeSource(rate));
    }
    static void TearDownTestSuite() {
        delete scratch_;
        scratch_ = nullptr;
        sources_.clear();
    }

    static Source MakeSource(int rate) {
        Source s;
        s.rate = rate;
        s.path = *scratch_ / ("noise-" + std::to_string(rate) + ".m2a");
        s.frames = transcodetest::MakeLayerII(s.path, rate, 192, 3);
        // Three seconds at 1152 samples a frame come to about 125 frames at 48 kHz and 83 at 32
        // kHz, and the tests index frames up to 60. This is EXPECT because ASSERT cannot be used
        // in a function that returns a value.
        EXPECT_GT(s.frames.size(), 50u);
        return s;
    }

    static const Source& SourceAt(int rate) {
        for (const Source& s : sources_)
            if (s.rate == rate) return s;
        throw std::runtime_error("no source");
    }

    // Splits one block of DLLGetData into frames; false when it is not
    // whole frames of one kind.
    static bool TakeBlock(const uint8_t* block, int n, bool mpeg, Output& out) {
        // The first byte tells the codings apart: Layer II frames start with 0xFF, AC-3 frames
        // with 0x0B. The size is tested before the block is read.
        if (n > SONVERT_OUTPUT_BUFFER_SIZE || block[0] != (mpeg ? 0xFF : 0x0B)) return false;
        for (int at = 0; at < n;) {
            int len = mpeg ? LayerIIFrameLength(block + at, n - at) : Ac3FrameLength(block + at, n - at);
            // Each later frame must start with the same byte as the first and end inside the
            // block. On a failure the bytes are not appended although earlier sizes may have been,
            // so frameSizes and bytes match only while no fault is set.
            if (len <= 0 || at + len > n || block[at] != block[0]) return false;
            out.frameSizes.push_back(static_cast<uint32_t>(len));
            at += len;
        }
        out.bytes.insert(out.bytes.end(), block, block + n);
        return true;
    }

    static void Collect(TranscodeLibrary& lib, bool mpeg, Output& out) {
        uint8_t block[SONVERT_OUTPUT_BUFFER_SIZE];
        // Reads until the engine has nothing more to give; a negative result ends the loop as
        // well. Only the first fault is kept, and draining goes on after it.
        for (int n; (n = lib.getData(block, sizeof block)) > 0;) {
            if (!TakeBlock(block, n, mpeg, out) && out.fault.empty()) out.fault = "a block of partial or mixed frames";
        }
    }

    // One conversion, start to end, on the calling thread.
    static Output Convert(TranscodeLibrary& lib, const std::vector<std::vector<uint8_t>>& frames, bool mpeg, int rate,
                          int bitRate) {
        Output out;
        // The engine is told the size of the first frame only, so `frames` must not be empty.
        // Setup is not called when the arguments are refused.
        if (lib.processArgs(mpeg ? 1 : 0, rate, bitRate, 0, static_cast<int>(frames.front().size())) != 0 ||
            lib.setup() != 0) {
            out.fault = "set-up refused";
            return out;
        }
        // Output is drained after each input frame, so it never has to pile up in the engine over
        // a whole conversion.
        for (const auto& f : frames) {
            lib.sendData(f.data(), static_cast<int>(f.size()));
            Collect(lib, mpeg, out);
        }
        // Flush marks the end of the input and releases what the engine still holds, which is why
        // a second Collect follows. Shutdown comes last and leaves the thread free for another
        // conversion, which tests calling Convert twice depend on.
        lib.flush();
        Collect(lib, mpeg, out);
        lib.shutdown();
        return out;
    }

    // Runs before each test with a fresh lib_; a failed ASSERT here keeps the test body from
    // running on entry points that were not loaded.
    void SetUp() override { ASSERT_TRUE(lib_.Load()) << "libsonvert.so beside the test program"; }

    TranscodeLibrary lib_;
    static test::ScratchDir* scratch_;
    static std::vector<Source> sources_;
};

test::ScratchDir* EngineTest::scratch_ = nullptr;
std::vector<Source> EngineTest::sources_;

struct ModeCase {
    int mode;
    bool mpeg;
    int rate;
    int bitRate;
    int sourceRate;
};

// Modes 1 to 7 of the mode table, from the recorders' two rates.
const ModeCase kModes[] = {
    {1, true, 44100, 160000, 48000}, {2, true, 44100, 192000, 48000}, {3, true, 44100, 224000, 32000},
    {4, true, 48000, 160000, 48000}, {5, true, 48000, 192000, 32000}, {6, true, 48000, 224000, 48000},
    {7, false, 48000, 384000, 48000}, {7, false, 48000, 384000, 32000},
};

TEST_F(EngineTest, EveryModeMakesItsCodingAndKeepsTheSourceInTime) {
    for (const ModeCase& c : kModes) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " from " + std::to_string(c.sourceRate) + " Hz");
        const Source& src = SourceAt(c.sourceRate);
        Output out = Convert(lib_, src.frames, c.mpeg, c.rate, c.bitRate);
        ASSERT_EQ(out.fault, "");

        // Every frame carries the mode's rate and bit rate.
        const int samplesPerFrame = c.mpeg ? 1152 : 1536;
        // Walks `bytes` with the recorded sizes, so each header is read exactly where its frame
        // begins.
        size_t at = 0;
        for (uint32_t size : out.frameSizes) {
            int bitRate = 0, rate = 0;
            if (c.mpeg) {
                LayerIIRates(out.bytes.data() + at, size, bitRate, rate);
            } else {
                Ac3Rates(out.bytes.data() + at, size, bitRate, rate);
            }
            ASSERT_EQ(rate, c.rate);
            // The header helpers give kbit/s while the mode table holds bit/s: 192 against 192000.
            ASSERT_EQ(bitRate * 1000, c.bitRate);
            at += size;
        }
        // The input's length, rounded up to a whole frame.
        const double inputSamples = 1152.0 * src.frames.size() * c.rate / c.sourceRate;
        // With 125 source frames at 48 kHz, mode 1 gets 144000 x 44100 / 48000 = 132300 samples,
        // or 114.84 frames, so 115 are expected. Mode 7 gets 144000 / 1536 = 93.75, so 94.
        EXPECT_EQ(out.frameSizes.size(), static_cast<size_t>(std::ceil(inputSamples / samplesPerFrame)));

        fs::path file = *scratch_ / ("mode" + std::to_string(c.mode) + "-" + std::to_string(c.sourceRate) +
                                     (c.mpeg ? ".mp2" : ".ac3"));
        test::WriteFile(file, out.bytes);
        ProcessResult probe = test::FfprobeStreams(file, "codec_name,sample_rate,bit_rate");
        EXPECT_EQ(probe.out, std::string(c.mpeg ? "mp2," : "ac3,") + std::to_string(c.rate) + "," +
                                 std::to_string(c.bitRate) + "\n");
        EXPECT_EQ(test::FfmpegDecodeErrors(file), "");

        // Sample n of the output is sample n of the source: no lag beyond
        // 1 ms, the same level within 1 dB.
        std::vector<float> ref = DecodeMono(src.path, c.rate, scratch_->path());
        std::vector<float> got = DecodeMono(file, c.rate, scratch_->path());
        ASSERT_FALSE(ref.empty());
        // Compares one second of audio from half a second in, which leaves room for negative lags.
        // The search reaches 10 ms although only 1 ms passes, so a moderate shift is reported with
        // its real size instead of as a poor match.
        const auto a = Align(ref, got, c.rate / 2, c.rate, c.rate / 100);
        std::printf("mode %d from %d Hz: lag %d samples, level %+.2f dB, correlation %.3f\n", c.mode, c.sourceRate,
                    a.lag, a.levelDb, a.correlation);
        EXPECT_LE(std::abs(a.lag), c.rate / 1000) << "lag " << a.lag << " samples";
        EXPECT_GT(a.correlation, 0.9);
        EXPECT_LT(std::abs(a.levelDb), 1.0);
        // The end of the source is in the output too.
        const size_t tail = ref.size() - c.rate / 4;
        // The stretch runs from half a second to a quarter of a second before the end of the
        // reference. What follows it leaves room for positive lags; at 48 kHz it is 12000 samples
        // starting 24000 before the end.
        const auto end = Align(ref, got, tail - c.rate / 4, c.rate / 4, c.rate / 100);
        EXPECT_LE(std::abs(end.lag), c.rate / 1000);
        EXPECT_GT(end.correlation, 0.9);
    }
}

TEST_F(EngineTest, DamagedFramesKeepTheirTime) {
    const Source& src = SourceAt(48000);
    std::vector<std::vector<uint8_t>> frames = src.frames;
    // The frame keeps its length, so only its content is wrong; the next two cases damage the
    // length and a single header field.
    frames[20].assign(frames[20].size(), 0x55);  // no header at all
    frames[40].resize(3);                        // cut short
    frames[60][2] = 0xFC;                        // reserved bit rate index
    Output clean = Convert(lib_, src.frames, true, 48000, 192000);
    Output damaged = Convert(lib_, frames, true, 48000, 192000);
    ASSERT_EQ(damaged.fault, "");
    // Each damaged frame must still be paid for with a frame's worth of output, or the count would
    // fall short of the undamaged run.
    EXPECT_EQ(damaged.frameSizes.size(), clean.frameSizes.size());

    fs::path file = *scratch_ / "damaged.mp2";
    test::WriteFile(file, damaged.bytes);
    EXPECT_EQ(test::FfmpegDecodeErrors(file), "");
    std::vector<float> ref = DecodeMono(src.path, 48000, scratch_->path());
    std::vector<float> got = DecodeMono(file, 48000, scratch_->path());
    // After the damage the audio is where it belongs.
    const auto a = Align(ref, got, 70 * 1152, 48000, 480);
    // The stretch starts at frame 70, past the last damaged one at 60. A single dropped frame
    // would move the audio by 1152 samples, far outside the 480 searched, and the correlation
    // below would fail.
    EXPECT_LE(std::abs(a.lag), 48);
    EXPECT_GT(a.correlation, 0.9);
}

TEST_F(EngineTest, FramesOfTheirOwnLengthsAt44100) {
    // 44.1 kHz Layer II frames differ by the padding byte.
    const Source& src = SourceAt(44100);
    bool sizesDiffer = false;
    for (const auto& f : src.frames) sizesDiffer |= f.size() != src.frames.front().size();
    // Guards the premise of the test. At 192 kbit/s a frame is 144 x 192000 / 44100 = 626.9 bytes,
    // so sizes of 626 and 627 alternate, while set-up is told only the first one.
    ASSERT_TRUE(sizesDiffer);
    Output out = Convert(lib_, src.frames, true, 48000, 192000);
    ASSERT_EQ(out.fault, "");
    fs::path file = *scratch_ / "from44100.mp2";
    test::WriteFile(file, out.bytes);
    EXPECT_EQ(test::FfmpegDecodeErrors(file), "");
    std::vector<float> ref = DecodeMono(src.path, 48000, scratch_->path());
    std::vector<float> got = DecodeMono(file, 48000, scratch_->path());
    const auto a = Align(ref, got, 24000, 48000, 480);
    EXPECT_LE(std::abs(a.lag), 48);
    EXPECT_GT(a.correlation, 0.9);
}

TEST_F(EngineTest, ContractOfTheEntryPoints) {
    EXPECT_EQ(lib_.checkVer(1), 0);
    EXPECT_NE(lib_.checkVer(2), 0);

    // Outputs the codings do not have.
    struct Args {
        int mpeg, rate, bitRate, frameBytes;
    };
    // Each row breaks one argument: the coding flag, the sample rate, a bit rate outside the Layer
    // II table, one too high for AC-3, a negative frame size and a zero bit rate.
    for (const Args& a : {Args{2, 48000, 192000, 576}, Args{1, 22050, 64000, 576}, Args{1, 48000, 200000, 576},
                          Args{0, 48000, 1000000, 576}, Args{1, 48000, 192000, -1}, Args{1, 48000, 0, 576}}) {
        EXPECT_NE(lib_.processArgs(a.mpeg, a.rate, a.bitRate, 0, a.frameBytes), 0)
            << a.mpeg << " " << a.rate << " " << a.bitRate << " " << a.frameBytes;
    }
    // Nothing works before set-up; nothing is returned.
    lib_.shutdown();
    // After a shutdown, set-up has no accepted arguments to work from and must refuse.
    EXPECT_NE(lib_.setup(), 0);
    const auto& frame = SourceAt(48000).frames.front();
    EXPECT_NE(lib_.sendData(frame.data(), static_cast<int>(frame.size())), 0);
    uint8_t block[SONVERT_OUTPUT_BUFFER_SIZE];
    EXPECT_EQ(lib_.getData(block, sizeof block), 0);
    EXPECT_NE(lib_.flush(), 0);

    // Only whole frames: a buffer smaller than a frame gets nothing, and
    // the frame waits for a buffer that holds it.
    ASSERT_EQ(lib_.processArgs(1, 48000, 192000, 0, 576), 0);
    ASSERT_EQ(lib_.setup(), 0);
    // The refusal must also leave the open conversion intact, since the calls below go on using
    // it.
    EXPECT_NE(lib_.processArgs(1, 48000, 192000, 0, 576), 0) << "a second conversion on the same thread";
    // Several frames go in so that at least one output frame is ready before the flush.
    for (int i = 0; i < 3; ++i) lib_.sendData(frame.data(), static_cast<int>(frame.size()));
    EXPECT_EQ(lib_.getData(block, 575), 0);
    // At 192 kbit/s and 48 kHz a frame is 144 x 192000 / 48000 = 576 bytes. The buffer is one byte
    // short of two frames, so exactly one may be returned, and it is the one the 575-byte buffer
    // could not take.
    EXPECT_EQ(lib_.getData(block, 576 + 575), 576);
    EXPECT_EQ(lib_.flush(), 0);
    EXPECT_NE(lib_.sendData(frame.data(), static_cast<int>(frame.size())), 0) << "input after the end";
    int total = 0;
    // Reading stays allowed after the flush, unlike sending, until the shutdown.
    for (int n; (n = lib_.getData(block, sizeof block)) > 0;) total += n;
    EXPECT_EQ(total % 576, 0);
    EXPECT_EQ(lib_.shutdown(), 0);
}

TEST_F(EngineTest, ThreadsConvertIndependently) {
    const Source& src = SourceAt(48000);
    // The reference results are made one after the other before any thread starts.
    Output alone44 = Convert(lib_, src.frames, true, 44100, 224000);
    Output aloneAc3 = Convert(lib_, src.frames, false, 48000, 384000);
    Output side44, sideAc3;
    // Both threads call through the same loaded library, so the conversions stay apart only if the
    // engine keeps its state per thread. Each thread writes an Output of its own, read only after
    // the joins.
    std::thread a([&] { side44 = Convert(lib_, src.frames, true, 44100, 224000); });
    std::thread b([&] { sideAc3 = Convert(lib_, src.frames, false, 48000, 384000); });
    a.join();
    b.join();
    EXPECT_EQ(side44.fault, "");
    EXPECT_EQ(sideAc3.fault, "");
    // A byte-for-byte comparison, as EXPECT_TRUE so that a failure does not print the vectors.
    EXPECT_TRUE(side44.bytes == alone44.bytes);
    EXPECT_TRUE(sideAc3.bytes == aloneAc3.bytes);
}

}  // namespace
}  // namespace velmora
