// tygen: every family/coding/rate variant is packed as its layout says, the
// media read straight back from the packing is the encoded media and decodes
// cleanly, every fault is where the manifest says, output is reproducible.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "common/ty_chunk.h"
#include "tygen/generator.h"
#include "tygen/layer2_crc.h"
#include "tests/support/media_check.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_files.h"
#include "ty_unpack.h"

namespace velmora::tygen {
namespace {

namespace fs = std::filesystem;
using test::Unpack;
using test::Unpacked;

fs::path CacheDir() { return fs::path(VELMORA_BINARY_DIR) / "tygen-cache"; }

using velmora::test::FfmpegDecodeErrors;
using velmora::test::FfprobeStreams;
using TempDir = velmora::test::ScratchDir;
using test::ReadAll;

GenOptions Options(Family f, AudioCoding a, VideoRate r, uint32_t sampleRate, uint32_t bitRate, bool crc, const fs::path& out) {
    GenOptions o;
    o.family = f;
    o.audio = a;
    o.rate = r;
    o.sampleRate = sampleRate;
    o.bitRate = bitRate;
    o.crc = crc;
    o.seconds = 3;
    o.seed = 7;
    o.out = out;
    o.cacheDir = CacheDir();
    o.clipSeconds = 8;
    return o;
}

// The streams a correct reader must get: the manifest's pictures and frames, from the encoded media.
struct Expected {
    std::vector<uint8_t> video, audio;
};
Expected ExpectedStreams(const Manifest& m) {
    Expected e;
    VideoStream v;
    AudioStream a;
    std::string error;
    EXPECT_TRUE(ReadWholeFile(m.videoSource, v.data, &error)) << error;
    EXPECT_TRUE(ParseVideo(v, &error)) << error;
    a.coding = m.audio == "ac3" ? AudioCoding::kAc3 : AudioCoding::kLayerII;
    EXPECT_TRUE(ReadWholeFile(m.audioSource, a.data, &error)) << error;
    EXPECT_TRUE(ParseAudio(a, &error)) << error;
    for (const auto& p : m.pictures) {
        auto b = v.Bytes(v.pictures.at(p.source));
        EXPECT_EQ(b.size(), p.size);
        e.video.insert(e.video.end(), b.begin(), b.end());
    }
    for (const auto& f : m.audioFrames) {
        auto b = a.Bytes(a.frames.at(f.source));
        EXPECT_EQ(b.size(), f.size);
        e.audio.insert(e.audio.end(), b.begin(), b.end());
    }
    return e;
}

// ffmpeg -v error must print nothing while decoding.
void ExpectCleanDecode(const fs::path& file, const char* format, bool crcCheck = false) {
    std::vector<std::string> input;
    if (crcCheck) input = {"-err_detect", "crccheck"};
    input.insert(input.end(), {"-f", format});
    EXPECT_EQ(FfmpegDecodeErrors(file, input), "") << file;
}

// ffprobe's csv lines without the trailing commas and blank lines side data leaves.
std::string CsvLines(const std::string& out) {
    std::string got;
    for (size_t at = 0; at < out.size();) {
        size_t end = out.find('\n', at);
        if (end == std::string::npos) end = out.size();
        std::string line = out.substr(at, end - at);
        while (!line.empty() && line.back() == ',') line.pop_back();
        if (!line.empty()) got += line + "\n";
        at = end + 1;
    }
    return got;
}

// ffmpeg's own ty demuxer, reading the recording itself, decodes it without
// an error line and finds the manifest's pictures and audio frames.
void ExpectFfmpegReadsTy(const fs::path& ty, const Manifest& m) {
    EXPECT_EQ(FfmpegDecodeErrors(ty), "") << ty;
    ProcessResult info = FfprobeStreams(ty, "codec_type,sample_rate,nb_read_frames", {"-count_frames"});
    ASSERT_TRUE(info.Succeeded()) << info.Outcome() << info.err;
    // one line per stream
    EXPECT_EQ(CsvLines(info.out), "video," + std::to_string(m.pictures.size()) + "\naudio," + std::to_string(m.sampleRate) + "," +
                       std::to_string(m.audioFrames.size()) + "\n")
        << ty << "\n" << info.err;

    // Its time stamps are the manifest's. It gives the very first picture
    // of a Series2 recording none, and Standalone audio none at all (it
    // counts those from 0): both are left out.
    ProcessResult packets = RunProcess(
        {"ffprobe", "-v", "error", "-show_entries", "packet=stream_index,pts", "-of", "csv=p=0", ty.string()});
    ASSERT_TRUE(packets.Succeeded()) << packets.Outcome() << packets.err;
    std::vector<std::string> pts[2];
    for (size_t at = 0; at < packets.out.size();) {
        size_t end = packets.out.find('\n', at);
        if (end == std::string::npos) end = packets.out.size();
        std::string line = packets.out.substr(at, end - at);
        if (line.size() > 2 && (line[0] == '0' || line[0] == '1') && line[1] == ',') pts[line[0] - '0'].push_back(line.substr(2));
        at = end + 1;
    }
    ASSERT_EQ(pts[0].size(), m.pictures.size()) << ty;
    ASSERT_EQ(pts[1].size(), m.audioFrames.size()) << ty;
    for (size_t i = m.family == "series2" ? 1 : 0; i < m.pictures.size(); ++i)
        EXPECT_EQ(pts[0][i], std::to_string(m.pictures[i].pts)) << ty << " picture " << i;
    if (m.family != "standalone") {
        for (size_t i = 0; i < m.audioFrames.size(); ++i)
            EXPECT_EQ(pts[1][i], std::to_string(m.audioFrames[i].pts)) << ty << " audio frame " << i;
    }
}

// Checks shared by every recording: chunk layout, part headers, sequence values, media.
void CheckRecording(const std::vector<uint8_t>& ty, const Manifest& m, Unpacked& u) {
    ASSERT_EQ(ty.size(), m.tyBytes);
    uint64_t full = m.FaultsOf("short-last-chunk").empty() ? m.chunkCount : m.chunkCount - 1;
    ASSERT_GE(ty.size(), full * kChunkSize);
    ASSERT_EQ((ty.size() + kChunkSize - 1) / kChunkSize, m.chunkCount);
    // Part headers where parts begin, holding the part's chunk count.
    ASSERT_FALSE(m.partHeaders.empty());
    EXPECT_EQ(m.partHeaders[0].chunk, 0u);
    for (const auto& p : m.partHeaders) {
        const uint8_t* c = ty.data() + p.chunk * kChunkSize;
        const uint8_t head[12] = {0xF5, 0x46, 0x7A, 0xBD, 0, 0, 0, 2, 0, 2, 0, 0};
        EXPECT_TRUE(std::equal(head, head + 12, c)) << "part header at chunk " << p.chunk;
        EXPECT_EQ(uint32_t(c[12]) << 16 | uint32_t(c[13]) << 8 | c[14], p.count);
        EXPECT_EQ(p.count, std::min<uint64_t>(kChunksPerPart, m.chunkCount - p.chunk));
        EXPECT_EQ(velmora::checkNumRecs(c, kChunkSize), 0u);
    }
    // Every media chunk passes the reader's validity rule.
    for (uint64_t k = 0; k < m.chunkCount; ++k) {
        if (m.IsMediaFreeChunk(k)) continue;
        size_t len = std::min<size_t>(kChunkSize, ty.size() - k * kChunkSize);
        EXPECT_GT(velmora::checkNumRecs(ty.data() + k * kChunkSize, len), 0u) << "chunk " << k;
    }
    u = Unpack(ty, m);
    ASSERT_EQ(u.error, "");
    // Sequence values rise within the allowed step.
    for (size_t i = 1; i < u.chunkSeq.size(); ++i) {
        EXPECT_GT(u.chunkSeq[i], u.chunkSeq[i - 1]);
        EXPECT_LE(u.chunkSeq[i] - u.chunkSeq[i - 1], 336u);
    }
    EXPECT_EQ(u.recordsWithoutByteCount, 0u);
    EXPECT_GT(u.ancillaryRecords, 0u);
    EXPECT_GT(u.headerOnlyRecords, 0u);
    // The media read back is the encoded media, with the manifest's time stamps and chunks.
    Expected e = ExpectedStreams(m);
    EXPECT_TRUE(u.video == e.video) << "video differs";
    EXPECT_TRUE(u.audio == e.audio) << "audio differs";
    ASSERT_EQ(u.videoPts.size(), m.pictures.size());
    ASSERT_EQ(u.audioPts.size(), m.audioFrames.size());
    for (size_t i = 0; i < m.pictures.size(); ++i) {
        EXPECT_EQ(u.videoPts[i], m.pictures[i].pts) << "picture " << i;
        EXPECT_EQ(u.pictureChunks[i], m.pictures[i].chunk) << "picture " << i;
    }
    for (size_t i = 0; i < m.audioFrames.size(); ++i) {
        EXPECT_EQ(u.audioPts[i], m.audioFrames[i].pts) << "frame " << i;
        EXPECT_EQ(u.audioChunks[i], m.audioFrames[i].chunk) << "frame " << i;
    }
}

struct Variant {
    const char* name;
    Family family;
    AudioCoding audio;
    VideoRate rate;
    uint32_t sampleRate, bitRate;
    bool crc;
    bool pulldown = false;  // film in 29.97 Hz with 3:2 pulldown field flags
};

class TygenVariant : public ::testing::TestWithParam<Variant> {};

TEST_P(TygenVariant, PacksDecodableMediaInTheFamilyLayout) {
    const Variant& v = GetParam();
    TempDir dir;
    fs::path out = dir.path() / "rec.ty";
    Manifest m;
    std::string error;
    GenOptions options = Options(v.family, v.audio, v.rate, v.sampleRate, v.bitRate, v.crc, out);
    options.pulldown = v.pulldown;
    ASSERT_TRUE(Generate(options, m, &error)) << error;
    Manifest back;
    ASSERT_TRUE(ReadManifest(out.string() + ".json", back, &error)) << error;
    EXPECT_EQ(ManifestToJson(back), ManifestToJson(m));

    bool pal = v.rate == VideoRate::k25;
    EXPECT_EQ(m.family, FamilyName(v.family));
    EXPECT_EQ(m.frameTicks, pal ? 3600u : 3003u);
    EXPECT_EQ(m.width, 720u);
    EXPECT_EQ(m.height, pal ? 576u : 480u);
    EXPECT_EQ(m.audioFrameTicks, v.audio == AudioCoding::kAc3 ? 2880u : 1152u * 90000u / v.sampleRate);
    EXPECT_EQ(m.audioPtsBase - m.videoPtsBase, static_cast<uint32_t>(m.avOffset));

    std::vector<uint8_t> ty = ReadAll(out);
    Unpacked u;
    CheckRecording(ty, m, u);
    if (HasFatalFailure()) return;
    ExpectFfmpegReadsTy(out, m);

    // Display order runs from the base by the fields shown (two a picture;
    // with pulldown, three and two in turn), half a frame period each, I/P
    // after the B-pictures they precede.
    EXPECT_EQ(m.pulldown, v.pulldown);
    std::vector<const ManifestPicture*> shown;
    for (const auto& p : m.pictures) shown.push_back(&p);
    EXPECT_EQ(m.pictures[0].pts, m.videoPtsBase);
    EXPECT_TRUE(m.pictures[0].sequenceHeader && m.pictures[0].closedGop);
    std::sort(shown.begin(), shown.end(), [](auto* a, auto* b) { return a->pts < b->pts; });
    uint64_t fields = 0;
    for (size_t i = 0; i < shown.size(); ++i) {
        EXPECT_EQ(shown[i]->pts, m.videoPtsBase + fields * m.frameTicks / 2) << "display " << i;
        EXPECT_EQ(shown[i]->fields, v.pulldown && i % 2 == 0 ? 3u : 2u) << "display " << i;
        // the field parity runs on: a picture starts on the field after the last one shown
        if (v.pulldown) {
            EXPECT_EQ(shown[i]->topFieldFirst, fields % 2 == 0) << "display " << i;
        }
        fields += shown[i]->fields;
    }
    bool open = false;
    for (const auto& p : m.pictures) open |= p.sequenceHeader && !p.closedGop;
    EXPECT_TRUE(open) << "expected open groups after the first";
    for (size_t i = 0; i < m.audioFrames.size(); ++i) {
        EXPECT_EQ(m.audioFrames[i].pts, m.audioPtsBase + i * m.audioFrameTicks);
        EXPECT_EQ(m.audioFrames[i].coding, m.audio);
    }
    // Pictures lie in several records and some run over a chunk boundary.
    EXPECT_GT(m.chunkCount, 5u);
    size_t crossings = 0;
    for (size_t i = 1; i < m.pictures.size(); ++i) crossings += m.pictures[i].chunk > m.pictures[i - 1].chunk;
    EXPECT_GT(crossings, 3u);

    // The family's signs, counted per chunk as the analysis does.
    for (uint64_t k = 1; k < std::min<uint64_t>(m.chunkCount, 11); ++k) {
        const uint8_t* c = ty.data() + k * kChunkSize;
        int V = 0, A = 0, S = 0;
        TyRecordWalk walk(c, kChunkSize);
        for (TyRecordView r; walk.Next(r);) {
            const uint8_t* p = r.payload;
            uint32_t n = r.payloadLength;
            if (r.rec.isVideo() && r.rec.recSize != 16 && (r.rec.subType == 7 || r.rec.subType == 10 || r.rec.subType == 11))
                for (uint32_t i = 0; i + 4 <= n; ++i)
                    if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1 && p[i + 3] == 0xE0) {
                        ++V;
                        break;
                    }
            if (r.rec.isAudio() && r.rec.recSize != 16 && (r.rec.subType == 3 || r.rec.subType == 9))
                for (uint32_t i = 0; i < 5 && i + 4 <= n; ++i)
                    if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1 && (p[i + 3] == 0xC0 || p[i + 3] == 0xBD)) {
                        ++A;
                        break;
                    }
            if (r.rec.isAudio() && r.rec.recSize == 16 && r.rec.subType == 3 && r.rec.tail[0] && r.rec.tail[1] &&
                r.rec.tail[2] && r.rec.tail[3])
                ++S;
        }
        switch (v.family) {
            case Family::kSeries2: EXPECT_TRUE(V > 2 && A > 2) << "chunk " << k; break;
            case Family::kDTivo: EXPECT_TRUE(V <= 2 && A > 2) << "chunk " << k; break;
            case Family::kStandalone: EXPECT_TRUE(A <= 2 && S > 2) << "chunk " << k; break;
            default: ADD_FAILURE() << "tygen makes no recordings of family " << static_cast<int>(v.family); break;
        }
    }

    // An independent decoder takes both streams as packed.
    fs::path m2v = dir.path() / "video.m2v", aud = dir.path() / "audio.bin";
    velmora::test::WriteFile(m2v, u.video);
    velmora::test::WriteFile(aud, u.audio);
    ExpectCleanDecode(m2v, "mpegvideo");
    ExpectCleanDecode(aud, v.audio == AudioCoding::kAc3 ? "ac3" : "mp3", v.crc);
    if (v.crc) {
        AudioStream a;
        a.coding = AudioCoding::kLayerII;
        a.data = u.audio;
        ASSERT_TRUE(ParseAudio(a, &error)) << error;
        EXPECT_TRUE(a.crc);
        for (const auto& f : a.frames) {
            uint16_t crc = 0;
            ASSERT_TRUE(LayerIIFrameCrc(a.Bytes(f), crc));
            EXPECT_EQ(crc, uint16_t(a.data[f.offset + 4] << 8 | a.data[f.offset + 5]));
        }
    }
    // The elementary streams say what the manifest says: ffmpeg counts a
    // picture's fields as the manifest does (repeat_pict 1: three).
    ProcessResult info = FfprobeStreams(m2v, "width,height,r_frame_rate,field_order");
    ASSERT_TRUE(info.Succeeded()) << info.Outcome() << info.err;
    EXPECT_EQ(info.out.rfind(pal ? "720,576,tt,25/1" : (v.pulldown ? "720,480,progressive," : "720,480,tt,30000/1001"), 0), 0u)
        << info.out;
    ProcessResult frames = RunProcess({"ffprobe", "-v", "error", "-show_entries", "frame=repeat_pict,top_field_first", "-of",
                                       "csv=p=0", m2v.string()});
    ASSERT_TRUE(frames.Succeeded()) << frames.Outcome() << frames.err;
    std::string want;
    for (const ManifestPicture* p : shown)
        want += std::to_string(p->topFieldFirst ? 1 : 0) + "," + std::to_string(p->fields - 2) + "\n";
    EXPECT_EQ(CsvLines(frames.out), want);
    info = FfprobeStreams(aud, "sample_rate,bit_rate", {"-f", v.audio == AudioCoding::kAc3 ? "ac3" : "mp3"});
    ASSERT_TRUE(info.Succeeded()) << info.Outcome() << info.err;
    EXPECT_EQ(info.out + info.err, std::to_string(m.sampleRate) + "," + std::to_string(m.bitRate * 1000) + "\n");
}

// The committed samples are what the generator makes today, as ffmpeg reads them.
TEST(TygenSamples, FfmpegReadsEachFamilysSample) {
    for (const char* name : {"standalone", "dtivo", "series2"}) {
        fs::path ty = fs::path(VELMORA_SOURCE_DIR) / "samples" / (std::string(name) + ".ty");
        Manifest m;
        std::string error;
        ASSERT_TRUE(ReadManifest(ty.string() + ".json", m, &error)) << error;
        EXPECT_EQ(m.family, name);
        std::vector<uint8_t> bytes = ReadAll(ty);
        EXPECT_EQ(bytes.size(), m.tyBytes) << ty;
        EXPECT_EQ(Unpack(bytes, m).error, "") << ty;
        ExpectFfmpegReadsTy(ty, m);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Variants, TygenVariant,
    ::testing::Values(
        Variant{"StandaloneMp2_32k192_2997", Family::kStandalone, AudioCoding::kLayerII, VideoRate::k2997, 32000, 192, false},
        Variant{"StandaloneMp2_32k160Crc_25", Family::kStandalone, AudioCoding::kLayerII, VideoRate::k25, 32000, 160, true},
        Variant{"DTivoMp2_48k192_2997", Family::kDTivo, AudioCoding::kLayerII, VideoRate::k2997, 48000, 192, false},
        Variant{"DTivoMp2_48k160Crc_25", Family::kDTivo, AudioCoding::kLayerII, VideoRate::k25, 48000, 160, true},
        Variant{"DTivoAc3_2997", Family::kDTivo, AudioCoding::kAc3, VideoRate::k2997, 48000, 384, false},
        Variant{"Series2Mp2_48k192Crc_2997", Family::kSeries2, AudioCoding::kLayerII, VideoRate::k2997, 48000, 192, true},
        Variant{"Series2Mp2_32k160_25", Family::kSeries2, AudioCoding::kLayerII, VideoRate::k25, 32000, 160, false},
        Variant{"Series2Ac3_25", Family::kSeries2, AudioCoding::kAc3, VideoRate::k25, 48000, 384, false},
        Variant{"DTivoMp2_48k192_Pulldown", Family::kDTivo, AudioCoding::kLayerII, VideoRate::k2997, 48000, 192, false, true}),
    [](const ::testing::TestParamInfo<Variant>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace velmora::tygen
