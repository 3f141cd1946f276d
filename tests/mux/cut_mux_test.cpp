// The cut multiplexer when the next stretch's file cannot be created.
#include <filesystem>

#include "mux_fixture.h"
#include "velmora/output/cut_mux.h"

namespace velmora::muxtest {
namespace {

class CutMuxTest : public MuxFixture {};

TEST_F(CutMuxTest, ANextFileThatCannotBeCreatedEndsTheJobNotTheProcess) {
    const auto video = EncodeVideo(VideoSpec{}, 900000);
    const auto audio = EncodeAudio(AudioKind::kMp2, 15.5, 900000);
    std::vector<uint32_t> iTimes;
    for (const Unit& u : video)
        if (u.type == 1) iTimes.push_back(u.pts);
    ASSERT_GT(iTimes.size(), 12u);
    CutEntry& c = ctx.cuts.cutTable[0];
    c.start = PacketTime(iTimes[4]);
    c.end = PacketTime(iTimes[8]);
    ctx.cuts.cutCount = 1;

    const std::string out = dir / "out";
    std::filesystem::create_directory(out);
    ctx.settings.outputDir = out;
    CutMultiplexer mux(ctx, false, 2048, false);
    ASSERT_EQ(mux.Open(input()), 0) << report.log;
    ASSERT_EQ(mux.Begin(StreamInfo{}), 1);
    bool removed = false;
    size_t a = 0;
    for (const Unit& v : video) {
        if (!removed && v.pts > iTimes[5]) {
            // The first file is written; its directory goes away.
            std::filesystem::remove_all(out);
            removed = true;
        }
        mux.AddPacket(test::VideoNode(v.data, v.pts));
        for (; a < audio.size() && audio[a].pts <= v.pts; ++a) mux.AddPacket(test::AudioNode(audio[a].data, audio[a].pts));
        mux.Pump(PumpMode::kRoutine);
    }
    mux.Close();
    EXPECT_NE(report.log.find("Cannout open the MUX output file: " + input()), std::string::npos) << report.log;
    // The writer says it cannot go on; the job's run flag is the user's alone.
    EXPECT_EQ(mux.state(), WriterState::kFailed);
    EXPECT_TRUE(ctx.running.load());
    EXPECT_TRUE(mux.failed());
    EXPECT_EQ(mux.files().size(), 1u);
}

}  // namespace
}  // namespace velmora::muxtest
