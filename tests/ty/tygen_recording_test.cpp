// The parser on tygen recordings of every family, coding and rate: its raw
// output is compared, picture by picture and frame by frame, with the
// manifest and the encoded media the recording was packed from.
#include <filesystem>

#include "common/input_stream.h"
#include "parser_fixture.h"
#include "tests/cli/recording_expect.h"
#include "tests/support/scratch_dir.h"
#include "tygen/generator.h"

namespace velmora::test {
namespace {

namespace fs = std::filesystem;
using tygen::AudioCoding;
using tygen::Family;
using tygen::VideoRate;

// One recording to generate and parse. The family and audio coding go into the generator options
// and are also what the parser must detect by itself; an empty faults list asks for no injected
// fault.
struct Variant {
    Family family;
    AudioCoding audio;
    VideoRate rate;
    std::vector<tygen::FaultKind> faults;
};

class TygenRecording : public ParserTest, public ::testing::WithParamInterface<Variant> {
protected:
    // What the driver does: the analysis, then every further chunk.
    void Run(const fs::path& file) {
        FileStream in;
        // The ASSERT macros leave the enclosing function with a plain return, so Run has to be
        // void.
        ASSERT_EQ(in.Open(file.string(), "r"), 1);
        ASSERT_EQ(parser.Startup(in), 0) << report.log;
        // The order matters: Startup has already read from the stream for its analysis, so its
        // chunks are replayed first and the loop below goes on from wherever the stream stands.
        parser.ReplayStartChunks();
        Bytes chunk(kTestChunk);
        for (;;) {
            // Taken before the read, which moves the stream on. This is the chunk's byte offset,
            // used both as chunkPos and as the entry in badChunks.
            int64_t pos = in.Tell();
            int64_t n = in.Read(chunk.data(), chunk.size());
            if (n <= 0) break;
            parser.chunkPos = pos;
            // ParseChunk runs only when checkNumRecs returns nonzero. A refusal by either one
            // records the offset and the loop goes on, so one bad chunk does not end the run.
            if (parser.checkNumRecs(chunk.data(), size_t(n)) == 0 || parser.ParseChunk(chunk.data(), size_t(n)) < 0)
                parser.badChunks.push_back(uint64_t(pos));
        }
    }

    ScratchDir scratch_{"ty-tests"};
    // Must stay below scratch_: members are initialised in declaration order and this one reads
    // scratch_.path().
    fs::path dir_ = scratch_.path();
};

TEST_P(TygenRecording, ParserOutputIsTheManifestsMedia) {
    const Variant& v = GetParam();
    tygen::GenOptions o;
    o.family = v.family;
    o.audio = v.audio;
    o.rate = v.rate;
    o.seconds = 4;
    o.minBytes = 14 * kTestChunk;
    o.seed = 3;
    o.clipSeconds = 8;
    o.out = dir_ / "rec.ty";
    // Outside the scratch directory. The manifest may name its encoded sources relative to this
    // directory, which the source lambda below resolves.
    o.cacheDir = fs::path(VELMORA_BINARY_DIR) / "tygen-cache";
    for (auto k : v.faults) o.faults.push_back({k, -1, -1});
    tygen::Manifest m;
    std::string error;
    ASSERT_TRUE(tygen::ResolveOptions(o, &error)) << error;
    ASSERT_TRUE(tygen::Generate(o, m, &error)) << error;

    Run(o.out);

    // The analysis lines.
    EXPECT_EQ(parser.tivoType, v.family);
    EXPECT_EQ(parser.audioType, v.audio);
    EXPECT_EQ(parser.frameDuration, m.frameTicks);
    EXPECT_EQ(parser.standardAudioDiff, m.audioFrameTicks);
    // Pictures before the first sequence header are not expected from the parser. With three such
    // pictures firstSeq is 3, and pictures[3] supplies the expected firstVidPTS.
    size_t firstSeq = 0;
    while (firstSeq < m.pictures.size() && !m.pictures[firstSeq].sequenceHeader) firstSeq++;
    // The search stops at size() when no picture has a sequence header, so this guards the index
    // that follows.
    ASSERT_LT(firstSeq, m.pictures.size());
    EXPECT_EQ(parser.firstVidPTS, m.pictures[firstSeq].pts);

    // Rejected chunks are exactly the injected fault chunks.
    std::vector<uint64_t> faultChunks;
    for (const auto& f : m.faults)
        if (f.kind == "repeat-chunk" || f.kind == "foreign-chunk" || f.kind == "bad-chunk" ||
            f.kind == "empty-chunk" || f.kind == "no-byte-count")
            faultChunks.push_back(uint64_t(f.chunk) * kTestChunk);
    // Part headers are no injected faults, but the parser must reject their chunks too. As with
    // the faults, a chunk index becomes a byte offset, which is what Run records.
    for (const auto& p : m.partHeaders) faultChunks.push_back(p.chunk * kTestChunk);
    // Two lists were joined, while Run collects its offsets in reading order, so the expectation
    // needs ascending order as well.
    std::sort(faultChunks.begin(), faultChunks.end());
    EXPECT_EQ(parser.badChunks, faultChunks);

    tygen::VideoStream vs;
    tygen::AudioStream as;
    // ParseAudio is handed nothing but the stream, so the coding has to be set before the call.
    as.coding = v.audio;
    auto source = [&](const std::string& name) {
        fs::path p = name;
        return p.is_relative() ? o.cacheDir / p : p;
    };
    ASSERT_TRUE(tygen::ReadWholeFile(source(m.videoSource), vs.data, &error) && tygen::ParseVideo(vs, &error)) << error;
    ASSERT_TRUE(tygen::ReadWholeFile(source(m.audioSource), as.data, &error) && tygen::ParseAudio(as, &error)) << error;

    // Around a damaged chunk the parser drops what it cannot complete.
    std::set<uint64_t> damaged;
    // These are chunk indexes, not byte offsets as in faultChunks. Only the two kinds that destroy
    // media count here; the other rejected chunks cost no picture or frame.
    for (const auto& f : m.faults)
        if (f.kind == "bad-chunk" || f.kind == "empty-chunk") damaged.insert(uint64_t(f.chunk));
    const clitest::DamageLoss loss = clitest::LossAround(m, damaged);
    std::vector<const tygen::ManifestPicture*> pictures;
    // The bound i + 1 leaves out the last picture: with 100 pictures and firstSeq 0, indexes 0 to
    // 98 are candidates. Losses are looked up by the manifest's own index.
    for (size_t i = firstSeq; i + 1 < m.pictures.size(); ++i)
        if (!loss.pictures.count(m.pictures[i].index)) pictures.push_back(&m.pictures[i]);
    std::vector<const tygen::ManifestAudioFrame*> frames;
    for (const auto& f : m.audioFrames)
        if (!loss.audioFrames.count(f.index)) frames.push_back(&f);

    // Video: every picture from the first sequence header on, the last one still open.
    auto video = writer.Of(kNodeVideo);
    // Fatal, because the loop below indexes both lists with the same i.
    ASSERT_EQ(video.size(), pictures.size());
    EXPECT_GT(video.size(), 60u);
    // Series 2 payloads are expected to end in 16 zero bytes that the encoded picture does not
    // have.
    const size_t tail = v.family == Family::kSeries2 ? 16 : 0;
    // A start code split across records leaves its first bytes on the picture
    // before (the intake moves them back), so then only the sum must match.
    const bool split = !m.FaultsOf("split-start-code").empty();
    Bytes allOut, allExpect;
    for (size_t i = 0; i < video.size(); i++) {
        const auto& p = *pictures[i];
        auto bytes = vs.Bytes(vs.pictures.at(p.source));
        Bytes expect(bytes.begin(), bytes.end());
        expect.resize(expect.size() + tail, 0);
        ASSERT_EQ(video[i]->pts, p.pts) << "picture " << p.index;
        Put(allOut, Payload(video[i]));
        Put(allExpect, expect);
        if (!split) ASSERT_EQ(Payload(video[i]), expect) << "picture " << p.index;
        EXPECT_EQ(video[i]->srcOffset, p.chunk * kTestChunk) << "picture " << p.index;
    }
    if (split) {
        EXPECT_NE(Payload(video[0]).size() + tail, 0u);
        // Passes only if the first 64 expected bytes stand at the very start of the output; a
        // match further on gives another iterator.
        EXPECT_TRUE(std::search(allOut.begin(), allOut.end(), allExpect.begin(), allExpect.begin() + 64) ==
                    allOut.begin());
        // Moved bytes cancel out between neighbouring pictures except at the last one, which is
        // not output. If its encoded size is 5000 and the manifest says 4998, the output must be 2
        // bytes longer than expected.
        EXPECT_EQ(allOut.size() + m.pictures.back().size, allExpect.size() + vs.pictures.at(m.pictures.back().source).size);
    }

    // Audio: from the first frame the early-audio gate lets through; the last
    // three are still being gathered, pending or held.
    const uint32_t half = m.audioFrameTicks / 2;
    size_t firstAudio = 0;
    // Signed arithmetic keeps a frame later than the video from wrapping to a huge difference.
    // With 2160 ticks per frame, half is 1080: a frame 1081 ticks early is skipped, one exactly
    // 1080 early is the first kept.
    while (firstAudio < frames.size() && int64_t(parser.firstVidPTS) - int64_t(frames[firstAudio]->pts) > int64_t(half))
        firstAudio++;
    auto audio = writer.Of(kNodeAudio);
    // This also protects frames[firstAudio] below: if every frame had been skipped, the right side
    // would be 0 and could not equal at least 3.
    ASSERT_EQ(audio.size() + 3, frames.size() - firstAudio);
    EXPECT_GT(audio.size(), 60u);
    EXPECT_EQ(parser.firstAudPTS, frames[firstAudio]->pts);
    for (size_t i = 0; i < audio.size(); i++) {
        const auto& f = *frames[firstAudio + i];
        auto bytes = as.Bytes(as.frames.at(f.source));
        ASSERT_EQ(audio[i]->pts, f.pts) << "frame " << f.index;
        ASSERT_EQ(Payload(audio[i]), Bytes(bytes.begin(), bytes.end())) << "frame " << f.index;
    }
}

using FK = tygen::FaultKind;
// The first six variants have no faults. The next two inject the same five chunk faults under
// different families and codings, and the last two use faults that leave every chunk acceptable.
// Only one variant splits start codes, and its family has no zero tail.
INSTANTIATE_TEST_SUITE_P(
    Variants, TygenRecording,
    ::testing::Values(Variant{Family::kStandalone, AudioCoding::kLayerII, VideoRate::k2997, {}},
                      Variant{Family::kStandalone, AudioCoding::kLayerII, VideoRate::k25, {}},
                      Variant{Family::kDTivo, AudioCoding::kLayerII, VideoRate::k2997, {}},
                      Variant{Family::kDTivo, AudioCoding::kAc3, VideoRate::k25, {}},
                      Variant{Family::kSeries2, AudioCoding::kLayerII, VideoRate::k25, {}},
                      Variant{Family::kSeries2, AudioCoding::kAc3, VideoRate::k2997, {}},
                      Variant{Family::kDTivo,
                              AudioCoding::kLayerII,
                              VideoRate::k2997,
                              {FK::kRepeatChunk, FK::kForeignChunk, FK::kBadChunk, FK::kEmptyChunk, FK::kNoByteCount}},
                      Variant{Family::kSeries2,
                              AudioCoding::kAc3,
                              VideoRate::k25,
                              {FK::kRepeatChunk, FK::kForeignChunk, FK::kBadChunk, FK::kEmptyChunk, FK::kNoByteCount}},
                      // Faults the intake repairs pass the parser untouched.
                      Variant{Family::kDTivo,
                              AudioCoding::kLayerII,
                              VideoRate::k2997,
                              {FK::kPtsReset, FK::kAudioHole, FK::kAudioDup, FK::kSplitStartCode}},
                      Variant{Family::kStandalone, AudioCoding::kLayerII, VideoRate::k25, {FK::kMidGopStart, FK::kAudioHole}}));

}  // namespace
}  // namespace velmora::test
