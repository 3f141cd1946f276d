// The key job end to end on tygen recordings: one record per I-picture the
// writer receives, with the time stamp, sizes and chunk the manifest gives;
// the skipped chunks and the path behind them; every payload decodes as an
// I-picture with ffmpeg once it stands behind its group's sequence header.
#include <gtest/gtest.h>

#include <map>

#include "common/key_file.h"
#include "common/run_process.h"
#include "key_test_support.h"
#include "recording_expect.h"
#include "tests/support/job_run.h"

namespace velmora::keytest {
namespace {

namespace tg = velmora::tygen;
using clitest::ExpectedNode;

// Works out from a generated recording what its key file must hold, and compares that with what
// the key job writes. ExpectKeys turns the video nodes the writer should receive into a list of
// ExpectedKey, reading the MPEG bytes through FindCode and CodingType rather than through the
// writer. The test checks the job's file as raw records, then through KeyFileReader, then by
// decoding the payloads, and last against the file from velmora-cli. FindCode gives the offset of
// the first 00 00 01 prefix followed by the wanted code, or -1 if there is none.
ptrdiff_t FindCode(const Bytes& b, uint8_t code) {
    for (size_t i = 0; i + 3 < b.size(); ++i)
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && b[i + 3] == code) return static_cast<ptrdiff_t>(i);
    return -1;
}

int CodingType(const Bytes& b) {
    ptrdiff_t p = FindCode(b, 0x00);
    // The coding type is three bits behind the ten-bit temporal reference, which puts it in bits 5
    // to 3 of the second byte after the four-byte start code. A missing or cut-off picture header
    // gives 0, which no caller takes for an I-picture (1).
    return p < 0 || static_cast<size_t>(p) + 5 >= b.size() ? 0 : (b[static_cast<size_t>(p) + 5] >> 3) & 7;
}

// What the key file must hold for the pictures the writer receives.
struct ExpectedKey {
    uint32_t pts, width, height;
    uint64_t offset;
    Bytes payload;
    Bytes groupHeaders;  // everything before the picture start code: sequence, extension, GOP headers
};

// Sizes and headers live outside the loop because a group without its own sequence header inherits
// those of an earlier one. Until the first sequence header the size is 480 x 480.
std::vector<ExpectedKey> ExpectKeys(const std::vector<ExpectedNode>& video, const tg::Manifest& m) {
    std::map<uint32_t, uint64_t> chunkOf;
    for (const auto& p : m.pictures) chunkOf[p.pts] = p.chunk;
    std::vector<ExpectedKey> out;
    uint32_t w = 480, h = 480;
    Bytes headers;
    for (const ExpectedNode& n : video) {
        if (CodingType(n.bytes) != 1) continue;
        ptrdiff_t s = FindCode(n.bytes, 0xB3);
        if (s >= 0) {
            const uint8_t* q = n.bytes.data() + s + 4;
            // Width and height are 12 bits each and share the middle byte: 2D 02 40 gives 0x2D0 =
            // 720 and 0x240 = 576.
            w = (uint32_t{q[0]} << 4) | (q[1] >> 4);
            h = ((uint32_t{q[1]} & 0xF) << 8) | q[2];
        }
        ptrdiff_t p = FindCode(n.bytes, 0x00);
        // At p == 0 the picture has nothing in front of it, so the headers of the earlier group
        // stay in force. p cannot be -1 here, since CodingType has already found the picture start
        // code.
        if (p > 0) headers.assign(n.bytes.begin(), n.bytes.begin() + p);
        auto c = chunkOf.find(n.pts);
        EXPECT_NE(c, chunkOf.end()) << n.pts;
        // The lookup above does not end the test when it fails, so an unknown time stamp falls
        // back to offset 0 instead of dereferencing end().
        out.push_back({n.pts, w, h, c == chunkOf.end() ? 0 : c->second * tg::kChunkSize,
                       Bytes(n.bytes.begin() + p, n.bytes.end()), headers});
    }
    return out;
}

struct KeyCase {
    const char* name;
    tg::Family family;
    tg::AudioCoding audio;
    tg::VideoRate rate;
    std::vector<std::string> faults;
};
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class KeyJob : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyJob, OneRecordPerIPictureThenBadChunksThenPath) {
    const KeyCase& c = GetParam();
    clitest::ScratchDir dir;
    clitest::Recording rec;
    fs::path input = dir / "show.ty";
    ASSERT_EQ(clitest::GenerateRecording(
                  {.family = c.family, .audio = c.audio, .rate = c.rate, .seconds = 8, .faults = c.faults}, input, rec),
              "");

    const test::JobRun run = test::RunFileJob(input, JobKind::kKey, "", Settings{});
    ASSERT_EQ(run.status, ProcessStatus::kDone) << run.log;
    const ProcessDetails& details = run.details;
    EXPECT_FALSE(fs::exists(dir / "show.ty.m2a"));

    clitest::ExpectedRun e = clitest::Expect(rec, {});
    std::vector<ExpectedKey> want = ExpectKeys(e.video, rec.m);
    // Without a few pictures the loops below would compare next to nothing and still pass.
    ASSERT_GT(want.size(), 3u);
    EXPECT_EQ(details.badChunks, e.badChunks);

    Bytes file = clitest::ReadFile(dir / "show.ty.key");
    bool magic = false;
    std::vector<RawRecord> r = SplitRecords(file, magic);
    ASSERT_TRUE(magic);
    // The records are the key frames, one for each bad chunk, and the path record at the end.
    ASSERT_EQ(r.size(), want.size() + e.badChunks.size() + 1);
    // Starts at 8 for the magic; each record then adds its 32-byte header and its payload.
    // SplitRecords silently drops an incomplete tail, so this sum is what reveals stray bytes at
    // the end.
    size_t used = 8;
    for (uint32_t k = 0; k < r.size(); ++k) {
        EXPECT_EQ(r[k].recordNo(), k);
        used += 32 + r[k].payload.size();
    }
    EXPECT_EQ(used, file.size()) << "nothing behind the path record";
    for (size_t k = 0; k < want.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(r[k].pts(), want[k].pts);
        EXPECT_EQ(r[k].width(), want[k].width);
        EXPECT_EQ(r[k].height(), want[k].height);
        EXPECT_EQ(r[k].offset(), want[k].offset);
        // Compared inside EXPECT_TRUE so that a mismatch prints two sizes instead of dumping whole
        // pictures.
        EXPECT_TRUE(r[k].payload == want[k].payload) << r[k].payload.size() << " vs " << want[k].payload.size();
    }
    for (size_t b = 0; b < e.badChunks.size(); ++b) {
        const RawRecord& bad = r[want.size() + b];
        EXPECT_EQ(bad.pts(), 0xFFFFFFFFu);
        ASSERT_EQ(bad.payload.size(), 4u);
        // The file stores a chunk index while the expected run lists byte offsets, hence the
        // division. The size assertion before it keeps Le32 inside the payload.
        EXPECT_EQ(uint64_t{Le32(bad.payload.data())}, e.badChunks[b] / tg::kChunkSize);
    }
    const RawRecord& path = r.back();
    EXPECT_EQ(path.pts(), 0xFFFFFFFEu);
    // The string is built up to the first NUL, so this relies on the record storing the terminator
    // with the path.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(path.payload.data())), input.string());

    // The reader sees the same.
    KeyFileReader reader;
    ASSERT_EQ(reader.Open((dir / "show.ty.key").string()), KeyOpenResult::kOk);
    ASSERT_TRUE(reader.IndexPass());
    EXPECT_EQ(reader.lastKeyFrame(), static_cast<int32_t>(want.size()) - 1);
    // One index entry per 50 key frames, rounded up: 50 frames give 99 / 50 = 1 entry, 51 give 100
    // / 50 = 2.
    EXPECT_EQ(reader.index().size(), (want.size() + 49) / 50);
    EXPECT_EQ(reader.badChunks().size(), e.badChunks.size());
    EXPECT_EQ(reader.sourcePath(), input.string());
    EXPECT_EQ(reader.width(), rec.m.width);
    EXPECT_EQ(reader.height(), rec.m.height);
    EXPECT_TRUE(reader.problems().empty());

    // Each payload behind its group's headers is an I-picture ffmpeg decodes.
    Bytes m2v;
    for (size_t k = 0; k < want.size(); ++k) {
        m2v.insert(m2v.end(), want[k].groupHeaders.begin(), want[k].groupHeaders.end());
        // Takes the payload from the file, not the expected one, so the decoder judges what the
        // job really wrote.
        m2v.insert(m2v.end(), r[k].payload.begin(), r[k].payload.end());
    }
    fs::path keys = dir / "keys.m2v";
    clitest::WriteFile(keys, m2v);
    EXPECT_EQ(clitest::DecodeErrors(keys), "");
    const ProcessResult probe = RunProcess({"ffprobe", "-v", "error", "-f", "mpegvideo", "-select_streams", "v",
                                            "-show_entries", "frame=pict_type", "-of", "csv=p=0", keys.string()});
    EXPECT_EQ(clitest::CountOf(probe.out, "I"), want.size()) << probe.out << probe.err;
    // The output lists picture types alone, so a P or B anywhere means a picture of another type
    // slipped into a payload.
    EXPECT_EQ(probe.out.find_first_of("PB"), std::string::npos) << probe.out;

    // velmora-cli writes the same file.
    fs::path out = dir / "cli";
    fs::create_directory(out);
    clitest::CliResult cli = clitest::RunCli({"key", "-o", out.string(), input.string()});
    EXPECT_EQ(cli.status, 0) << cli.out << cli.err;
    // Both runs get the same input path, so even the path records must match byte for byte.
    EXPECT_TRUE(clitest::ReadFile(out / "show.ty.key") == file);
}

using F = tg::Family;
using A = tg::AudioCoding;
using R = tg::VideoRate;
// The case name becomes part of the test name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Recordings, KeyJob,
    ::testing::Values(KeyCase{"dtivo_bad_and_repeated_chunks", F::kDTivo, A::kLayerII, R::k2997,
                              {"bad-chunk", "repeat-chunk", "empty-chunk"}},
                      KeyCase{"series2_ac3_25", F::kSeries2, A::kAc3, R::k25, {"bad-chunk"}},
                      KeyCase{"standalone", F::kStandalone, A::kLayerII, R::k2997, {}},
                      KeyCase{"mid_gop_start", F::kDTivo, A::kLayerII, R::k25, {"mid-gop-start"}}),
    [](const ::testing::TestParamInfo<KeyCase>& p) { return p.param.name; });

}  // namespace
}  // namespace velmora::keytest
