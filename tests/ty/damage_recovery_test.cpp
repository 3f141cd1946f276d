// A chunk that checkNumRecs refuses: what it carried is lost, so the picture
// and the audio packet being assembled are dropped, the video resumes at the
// next I-picture and the audio at the next packet; a part header loses
// nothing. The sequence check allows a step for every refused chunk.
#include "common/clock_time.h"
#include "parser_fixture.h"

namespace velmora::test {
namespace {

struct DamageCase {
    const char* name;
    int family;
    bool ac3;
    bool partHeader;  // the refused chunk is a part header rather than damage
};

class DamagedChunk : public ParserTest, public ::testing::WithParamInterface<DamageCase> {
protected:
    // Chunks of one group each (I B B P, six audio frames). After chunk 1 a
    // chunk is refused: a part header in front of chunk 2, or chunk 2 itself
    // damaged.
    void Run() {
        const DamageCase& c = GetParam();
        parser.tivoType = static_cast<RecorderFamily>(c.family);
        parser.audioHdrLen = c.family == 1 ? 11 : 16;
        parser.audioType = c.ac3 ? AudioCoding::kAc3 : AudioCoding::kLayerII;
        parser.standardAudioDiff = c.ac3 ? 2880 : 2160;
        parser.analysisDone = 1;
        RecordingBuilder rec({c.family, c.ac3});
        Bytes refused(kTestChunk, 0);
        if (c.partHeader) refused = Cat({{0xF5, 0x46, 0x7A, 0xBD}, Bytes(kTestChunk - 4, 0)});
        int64_t pos = 0;
        for (int k = 0; k < 6; ++k, pos += int64_t{kTestChunk}) {
            Bytes chunk = rec.Chunk();
            if (k == 2) {
                parser.chunkPos = pos;
                ASSERT_EQ(parser.checkNumRecs(refused.data(), refused.size()), 0);
                if (!c.partHeader) continue;
                pos += int64_t{kTestChunk};
            }
            ASSERT_EQ(Parse(chunk, pos), 0) << k;
        }
    }
    std::vector<uint32_t> Stamps(uint32_t type) const {
        std::vector<uint32_t> out;
        for (const MuxNode* n : writer.Of(type)) out.push_back(n->pts);
        return out;
    }
};

TEST_P(DamagedChunk, LosesOnlyWhatItCarried) {
    Run();
    if (HasFatalFailure()) return;
    const DamageCase& c = GetParam();
    const uint32_t f = 3003, a = c.ac3 ? 2880 : 2160;
    // Each chunk k holds I(k) B B P in decode order at display slots 2 0 1 3.
    auto group = [&](uint32_t k, std::initializer_list<int> slots) {
        std::vector<uint32_t> v;
        for (int s : slots) v.push_back(900000 + (4 * k + uint32_t(s)) * f);
        return v;
    };
    std::vector<uint32_t> video, audio;
    auto add = [](std::vector<uint32_t>& to, const std::vector<uint32_t>& v) { to.insert(to.end(), v.begin(), v.end()); };
    auto frames = [&](uint32_t from, uint32_t to) {
        std::vector<uint32_t> v;
        for (uint32_t i = from; i < to; ++i) v.push_back(900000 + i * a);
        return v;
    };
    if (c.partHeader) {
        // Nothing lost: every picture but the last still open.
        for (uint32_t k = 0; k < 5; ++k) add(video, group(k, {2, 0, 1, 3}));
        add(video, group(5, {2, 0, 1}));
        add(audio, frames(0, 5 * 6 + 3));
        EXPECT_FALSE(Logged("Damaged chunk"));
    } else {
        // The P of chunk 1 was being assembled; chunk 2 is gone; in chunk 3 the
        // I-picture of an open group comes back without the B-pictures after it.
        add(video, group(0, {2, 0, 1, 3}));
        add(video, group(1, {2, 0, 1}));
        add(video, group(3, {2, 3}));
        add(video, group(4, {2, 0, 1, 3}));
        add(video, group(5, {2, 0, 1}));
        // The frame gathering when the chunk came is dropped, the one before it goes on.
        add(audio, frames(0, 11));
        add(audio, frames(18, 6 * 6 - 3));
        EXPECT_TRUE(Logged("\nDamaged chunk at offset 262144 skipped; what it carried is lost.\n")) << report.log;
        const std::string resumed = "Video resumes at " + FormatClockTime(group(3, {2})[0]) +
                                    " after the damage; 3 pictures dropped (the last picture kept before it is at " +
                                    FormatClockTime(group(1, {1})[0]) + ").\n";
        EXPECT_TRUE(Logged(resumed.c_str())) << report.log;
        const std::string audioLine = "Audio resumes at " + FormatClockTime(frames(18, 19)[0]) +
                                      " after the damage; 7 audio frames dropped (the last frame kept before it is at " +
                                      FormatClockTime(frames(10, 11)[0]) + ").\n";
        EXPECT_TRUE(Logged(audioLine.c_str())) << report.log;
    }
    EXPECT_EQ(Stamps(kNodeVideo), video);
    EXPECT_EQ(Stamps(kNodeAudio), audio);
    EXPECT_TRUE(parser.badChunks.empty());  // the driver records refused chunks
}

INSTANTIATE_TEST_SUITE_P(Families, DamagedChunk,
                         ::testing::Values(DamageCase{"standalone", 0, false, false},
                                           DamageCase{"dtivo", 1, false, false},
                                           DamageCase{"dtivo_ac3", 1, true, false},
                                           DamageCase{"series2", 2, false, false},
                                           DamageCase{"series2_ac3", 2, true, false},
                                           DamageCase{"dtivo_part_header", 1, false, true}),
                         [](const ::testing::TestParamInfo<DamageCase>& p) { return std::string(p.param.name); });

// The sequence value may advance one step (336) per chunk position, refused
// chunks included: a damaged chunk in between used to reject every chunk after it.
struct StepCase {
    int refused;  // chunks refused between the two parsed ones
    uint32_t step;
    int result;
};
class SequenceAfterRefusal : public ParserTest, public ::testing::WithParamInterface<StepCase> {};

TEST_P(SequenceAfterRefusal, AllowsAStepPerRefusedChunk) {
    parser.tivoType = RecorderFamily::kDTivo;
    auto small = [](uint32_t seq, uint8_t tag) {
        ChunkBuilder c;
        c.Add(kVideo, 2, Bytes(size_t(10 + tag), tag)).Add(kAudio, 2, Bytes(8, tag));
        return c.Seq(seq).Build();
    };
    ASSERT_EQ(Parse(small(1000, 1), 0), 0);
    Bytes zero(kTestChunk, 0);
    for (int k = 0; k < GetParam().refused; ++k) {
        parser.chunkPos = int64_t{kTestChunk} * (k + 1);
        ASSERT_EQ(parser.checkNumRecs(zero.data(), zero.size()), 0);
    }
    const int64_t next = int64_t{kTestChunk} * (GetParam().refused + 1);
    EXPECT_EQ(Parse(small(1000 + GetParam().step, 2), next), GetParam().result);
    // A rejected chunk keeps the allowance; the next one in step is accepted.
    if (GetParam().result < 0) {
        EXPECT_EQ(Parse(small(1001, 3), next + int64_t{kTestChunk}), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Steps, SequenceAfterRefusal,
                         ::testing::Values(StepCase{0, 336, 0}, StepCase{0, 337, -1}, StepCase{1, 672, 0},
                                           StepCase{1, 673, -1}, StepCase{5, 2016, 0}, StepCase{5, 2017, -1}));

}  // namespace
}  // namespace velmora::test
