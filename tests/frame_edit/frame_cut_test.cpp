// Cut edges exact to the picture in the multiplexer's cut states: what
// stays of each edge's group is re-encoded and spliced in, so the video
// that comes out, decoded by ffmpeg, is exactly the source's pictures
// before the start entry and after the end entry, timed without a gap,
// and the audio is cut at the matching times.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>

#include "common/field_frames.h"
#include "common/run_process.h"
#include "tests/mux/mux_media.h"
#include "tests/support/scratch_dir.h"
#include "velmora/core/job_context.h"
#include "velmora/output/cut_mux.h"
#include "velmora/output/program_stream_mux.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using muxtest::AudioKind;
using test::Unit;

constexpr uint32_t kFirstPts = 900000;
constexpr int kW = 720, kH = 480;
constexpr size_t kFrameBytes = kW * kH * 3 / 2;

struct TestMux : ProgramStreamMux {
    using ProgramStreamMux::ProgramStreamMux;
    using OutputWriter::Drain;
};

std::vector<uint8_t> ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string Decode(const fs::path& in, const fs::path& out) {
    ProcessOptions o;
    o.mergeOutput = true;
    const ProcessResult r = RunProcess({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", in.string(), "-fps_mode", "passthrough", "-f", "rawvideo",
                                        "-pix_fmt", "yuv420p", out.string()},
                                       o);
    return r.Succeeded() ? r.out : r.Outcome() + r.out;
}

double Psnr(const uint8_t* a, const uint8_t* b, size_t n) {
    double se = 0;
    for (size_t i = 0; i < n; ++i) se += (a[i] - b[i]) * (a[i] - b[i]);
    return se == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(n) / se);
}

class FrameCutTest : public ::testing::Test {
protected:
    void SetUp() override { ctx.trace.setVerbose(2); }

    void Make(const char* rate, uint32_t ticks) {
        info.frameDuration = ticks;
        info.is25Hz = ticks == 3600;
        muxtest::VideoSpec spec;
        spec.size = "720x480";
        spec.rate = rate;
        spec.frameTicks = ticks;
        spec.frames = 90;
        spec.gop = 15;
        spec.bitrate = "5M";
        spec.extra = {"-flags", "+ilme+ildct", "-top", "1", "-aspect", "4:3"};
        video = muxtest::EncodeVideo(spec, kFirstPts);
        audio = muxtest::EncodeAudio(AudioKind::kMp2, 4.0, kFirstPts);
        iTimes.clear();
        for (const Unit& u : video)
            if (u.type == 1) iTimes.push_back(u.pts);
        const auto es = muxtest::Concat(video);
        std::ofstream(dir / "src.m2v", std::ios::binary)
            .write(reinterpret_cast<const char*>(es.data()), static_cast<std::streamsize>(es.size()));
        ASSERT_EQ(Decode(dir / "src.m2v", dir / "src.yuv"), "");
        source = ReadAll(dir / "src.yuv");
    }
    void AddCut(uint32_t start, uint32_t end, uint32_t startFrame, uint32_t endFrame) {
        CutEntry& c = ctx.cuts.cutTable[static_cast<size_t>(ctx.cuts.cutCount++)];
        c = CutEntry{};
        c.start = PacketTime(start);
        c.end = PacketTime(end);
        c.startFrame = startFrame;
        c.endFrame = endFrame;
    }
    // Feeds everything, then writes the video queue as an elementary stream.
    // VOB packing: its Begin writes nothing, and the queues are the same.
    void Run(TestMux& mux) {
        mux.Begin(info);
        muxtest::Feed(mux, video, audio, 1 << 30);
        mux.Drain();
        std::ofstream out(dir / "out.m2v", std::ios::binary);
        for (const MuxNode* n = mux.videoQueue.front(); n != nullptr; n = n->next.get())
            out.write(reinterpret_cast<const char*>(n->data.get()), n->size);
    }
    size_t Frame(uint32_t pts) const { return (pts - kFirstPts) / info.frameDuration; }

    test::ScratchDir dir{"frame-cut"};
    StringReport report;
    JobContext ctx{Settings{}, &report};
    StreamInfo info;
    std::vector<Unit> video, audio;
    std::vector<uint32_t> iTimes;
    std::vector<uint8_t> source;
};

TEST_F(FrameCutTest, TheOutputIsTheSourceUpToTheStartEntryAndFromTheEndEntryOn) {
    for (const auto& [rate, ticks] : {std::pair{"30000/1001", 3003u}, {"25", 3600u}}) {
        SCOPED_TRACE(rate);
        ASSERT_NO_FATAL_FAILURE(Make(rate, ticks));
        // field entries: start (keep entries 0..6: four frames), end (cut entries 0..8: five frames)
        // At start entry 0 no picture of the group stays, so the B-pictures
        // shown before the cut lean on the group after the cut, as at a group
        // edge: their pictures are not compared.
        struct Case {
            int startEntry, endEntry;
            bool comparePictures;
        };
        for (const Case c : {Case{7, 8, true}, Case{1, 0, true}, Case{2, 27, true}, Case{0, 29, false}}) {
            SCOPED_TRACE(testing::Message() << "entries " << c.startEntry << ", " << c.endEntry);
            report.log.clear();
            ctx.cuts = CutTables{};
            AddCut(iTimes[2], iTimes[4], static_cast<uint32_t>(c.startEntry), static_cast<uint32_t>(c.endEntry));
            TestMux mux(ctx, true, 2048);
            Run(mux);

            const std::vector<uint8_t> fields(15, 2);
            const size_t startFrame = Frame(iTimes[2]) + static_cast<size_t>(FramesBeforeCutStart(fields, c.startEntry));
            const size_t endFrame = Frame(iTimes[4]) + static_cast<size_t>(FirstFrameAfterCutEnd(fields, c.endEntry));
            std::vector<size_t> shown;  // source frames the output should show, in order
            for (size_t i = 0; i < source.size() / kFrameBytes; ++i)
                if (i < startFrame || i >= endFrame) shown.push_back(i);

            // Time stamps: one frame period apart, no gap and no overlap; one join mark.
            std::vector<uint32_t> pts;
            int marks = 0;
            for (const MuxNode* n = mux.videoQueue.front(); n != nullptr; n = n->next.get()) {
                pts.push_back(n->pts);
                marks += n->mark != 0;
            }
            std::sort(pts.begin(), pts.end());
            ASSERT_EQ(pts.size(), shown.size()) << report.log;
            for (size_t i = 1; i < pts.size(); ++i) EXPECT_EQ(pts[i] - pts[i - 1], ticks) << "at " << i;
            EXPECT_EQ(marks, 1);
            EXPECT_EQ(report.log.find("failed"), std::string::npos) << report.log;

            // ffmpeg decodes it cleanly, to the same pictures.
            ASSERT_EQ(Decode(dir / "out.m2v", dir / "out.yuv"), "");
            const std::vector<uint8_t> out = ReadAll(dir / "out.yuv");
            ASSERT_EQ(out.size(), shown.size() * kFrameBytes);
            double worst = 99;
            size_t identical = 0;
            for (size_t k = 0; k < shown.size(); ++k) {
                const uint8_t* a = out.data() + k * kFrameBytes;
                const uint8_t* b = source.data() + shown[k] * kFrameBytes;
                const double p = Psnr(a, b, kFrameBytes);
                worst = std::min(worst, p);
                identical += p == 99.0;
            }
            if (c.comparePictures) EXPECT_GE(worst, 35.0);
            // Only the re-encoded pictures and the B-pictures that lean on them differ.
            const size_t reencoded = (startFrame - Frame(iTimes[2])) + (Frame(iTimes[5]) - endFrame);
            EXPECT_GE(identical + reencoded + 4, shown.size());

            // Audio: the cut takes as long as the pictures cut, to within one
            // audio frame, and the audio runs on without a hole at the join.
            size_t frames = 0;
            for (const MuxNode* n = mux.audioQueue.front(); n != nullptr; n = n->next.get(), ++frames)
                if (n->next) EXPECT_LE(n->next->pts - n->pts, 2u * 2160u);
            const double cutAudio = static_cast<double>(audio.size() - frames) * 2160.0;
            EXPECT_NEAR(cutAudio, static_cast<double>(endFrame - startFrame) * ticks, 2160.0);
        }
    }
}

TEST_F(FrameCutTest, AnEngineFailureEndsTheOutputAtTheCutAndAMissingEncoderFallsBackToTheGroupEdge) {
    ASSERT_NO_FATAL_FAILURE(Make("30000/1001", 3003));
    const fs::path fakes = fs::path(VELMORA_BINARY_DIR) / "fake_group_engines";
    const std::string path = getenv("PATH") != nullptr ? getenv("PATH") : "";
    struct Case {
        const char* name;
        fs::path engine;
        bool noEncoder;
        const char* log;
        bool fails;  // the job fails and the output ends at the cut; else the cut is at the group edge
    };
    const Case cases[] = {
        {"no engine", dir.path(), false, "\n\nFramedec ERROR: Could not open the DLL!\nPlease make sure it is in the same "
                                         "directory as the EXE!\nLeaving...\n", true},
        {"setup fails", fakes / "setup_fail", false, "\n\nFramedec ERROR: Setup() failed. Leaving...\n", true},
        {"decode fails", fakes / "decode_fail", false, "\n\nFramedec ERROR: GOP Decode failed!!!\n", true},
        {"no pictures written", fakes / "lies", false,
         "Cut 0: the frame-accurate start (field 7) failed: mpeg2enc made no re-encoded pictures", false},
        {"no encoder", fs::path(VELMORA_BINARY_DIR) / "bin", true,
         "Cut 0: the frame-accurate start (field 7) failed: cannot find mpeg2enc; the cut start is put at the group "
         "edge.\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        report.log.clear();
        ctx.cuts = CutTables{};
        AddCut(iTimes[2], iTimes[4], 7, 8);
        TestMux mux(ctx, true, 2048);
        mux.engineDirs = {c.engine};
        if (c.noEncoder) setenv("PATH", "/nonexistent", 1);
        Run(mux);
        setenv("PATH", path.c_str(), 1);
        EXPECT_NE(report.log.find(c.log), std::string::npos) << report.log;
        EXPECT_EQ(mux.failed(), c.fails);
        EXPECT_EQ(mux.state(), c.fails ? WriterState::kFailed : WriterState::kGoing);
        size_t pictures = 0;
        for (const MuxNode* n = mux.videoQueue.front(); n != nullptr; n = n->next.get(), ++pictures)
            if (c.fails) EXPECT_LT(n->pts, iTimes[2]);
        if (c.fails) {
            EXPECT_EQ(pictures, Frame(iTimes[2]) - 2);  // the two B-pictures shown before the cut wait for the join
            for (const MuxNode* n = mux.audioQueue.front(); n != nullptr; n = n->next.get()) EXPECT_LT(n->pts, iTimes[2]);
        } else {
            EXPECT_EQ(pictures, muxtest::CountOutsideCuts(video, {{iTimes[2], iTimes[4]}}, false));
        }
        EXPECT_EQ(Decode(dir / "out.m2v", dir / "out.yuv"), "");
    }
}

}  // namespace
}  // namespace velmora
