// tygen faults: each shows up in the packing where the manifest says; the
// container, part headers, reproducibility, the manifest reader, the program.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "common/ty_chunk.h"
#include "tygen/generator.h"
#include "tygen/tmf_writer.h"
#include "common/run_process.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_files.h"
#include "ty_unpack.h"

namespace velmora::tygen {
namespace {

namespace fs = std::filesystem;

using TempDir = velmora::test::ScratchDir;
using test::ReadAll;

// Runs a program with its standard output and error in one text, as a user sees them.
ProcessResult RunMerged(const std::vector<std::string>& argv) {
    ProcessOptions o;
    o.mergeOutput = true;
    return RunProcess(argv, o);
}

// Options that are valid for all three families, which is why the audio is Layer II: Standalone
// accepts nothing else. The seed is fixed so that runs can be repeated, and the cache path does
// not depend on the test's own directory.
GenOptions Base(Family f, const fs::path& out) {
    GenOptions o;
    o.family = f;
    o.audio = AudioCoding::kLayerII;
    o.seconds = 4;
    o.seed = 11;
    o.out = out;
    o.cacheDir = fs::path(VELMORA_BINARY_DIR) / "tygen-cache";
    o.clipSeconds = 8;
    return o;
}

FaultRequest Fault(const char* text) {
    FaultRequest f;
    std::string error;
    EXPECT_TRUE(ParseFault(text, f, &error)) << error;
    return f;
}

// Sequence value of a chunk, from bytes 10 to 12 of its last record header. The chunk must have at
// least one record, because n - 1 would wrap for a count of 0.
uint32_t LastSeq(const uint8_t* c) {
    uint32_t n = c[0] | uint32_t(c[1]) << 8;
    const uint8_t* h = c + 4 + 16 * (n - 1);
    return uint32_t(h[10]) << 16 | uint32_t(h[11]) << 8 | h[12];
}

class TygenFaults : public ::testing::TestWithParam<Family> {};

// Puts all the faults into one recording, then checks each at the place its manifest entry names.
// At the end the whole file is unpacked, to show that the faults left the remaining media and its
// time stamps as the manifest lists them.
TEST_P(TygenFaults, EveryFaultLiesWhereTheManifestSays) {
    TempDir dir;
    GenOptions o = Base(GetParam(), dir.path() / "faults.ty");
    for (const char* f : {"repeat-chunk@0.6", "foreign-chunk@1.0", "bad-chunk@1.4", "empty-chunk@1.8", "no-byte-count@2.2",
                          "pts-reset@2.0", "audio-hole@1.2:4", "audio-dup@2.6", "split-start-code@0.3:3", "mid-gop-start:5",
                          "short-last-chunk"})
        o.faults.push_back(Fault(f));
    Manifest m;
    std::string error;
    ASSERT_TRUE(Generate(o, m, &error)) << error;
    std::vector<uint8_t> ty = ReadAll(o.out);
    ASSERT_EQ(ty.size(), m.tyBytes);
    // The index must be a chunk that exists; nothing here catches a manifest field left at -1.
    auto chunk = [&](int64_t k) { return ty.data() + static_cast<size_t>(k) * kChunkSize; };
    // Expects a single entry of this kind. Without one it records the failure and hands back a
    // default entry, so v[0] is never read from an empty list.
    auto one = [&](const char* kind) {
        auto v = m.FaultsOf(kind);
        EXPECT_EQ(v.size(), 1u) << kind;
        return v.empty() ? ManifestFault{} : *v[0];
    };

    ManifestFault f = one("repeat-chunk");
    EXPECT_EQ(f.sourceChunk, f.chunk - 1);
    EXPECT_EQ(std::memcmp(chunk(f.chunk), chunk(f.sourceChunk), kChunkSize), 0);

    f = one("foreign-chunk");
    // The copy comes from further back than the chunk just before, which is what sets this apart
    // from a repeat and makes the sequence value drop.
    EXPECT_LT(f.sourceChunk, f.chunk - 1);
    EXPECT_EQ(std::memcmp(chunk(f.chunk), chunk(f.sourceChunk), kChunkSize), 0);
    EXPECT_LT(LastSeq(chunk(f.chunk)), LastSeq(chunk(f.chunk - 1))) << "sequence value falls back";

    f = one("bad-chunk");
    // The count check allows a high byte of at most 4, so 5 or more makes the chunk invalid
    // whatever the rest holds.
    EXPECT_GE(chunk(f.chunk)[1], 5);
    EXPECT_EQ(velmora::checkNumRecs(chunk(f.chunk), kChunkSize), 0u);

    f = one("empty-chunk");
    EXPECT_EQ(chunk(f.chunk)[0] | chunk(f.chunk)[1], 0);

    f = one("no-byte-count");
    {
        const uint8_t* c = chunk(f.chunk);
        ASSERT_GT(velmora::checkNumRecs(c, kChunkSize), 0u);
        TyRecordWalk walk(c, kChunkSize);
        // Counts the video and audio records so that the loop cannot pass by finding none.
        int media = 0;
        for (TyRecordView r; walk.Next(r);)
            if (r.rec.isVideo() || r.rec.isAudio()) {
                ++media;
                EXPECT_EQ(r.rec.byteCount, 0u);
            }
        EXPECT_GT(media, 0);
        EXPECT_EQ(LastSeq(c), LastSeq(chunk(f.sourceChunk)));
        // Compares only the chunk header and the record table, which is where the byte counts are.
        EXPECT_NE(std::memcmp(c, chunk(f.sourceChunk), 4 + 16 * (c[0] | c[1] << 8)), 0) << "not a plain duplicate";
    }

    f = one("pts-reset");
    // The checks below read the picture before this one, so picture 0 would be out of range.
    ASSERT_GT(f.picture, 0);
    // One hour of the 90 kHz clock: 324000000 ticks.
    EXPECT_EQ(f.amount, 3600 * 90000);
    EXPECT_TRUE(m.pictures[f.picture].sequenceHeader);
    // After the reset, time stamps are an hour earlier than the timeline they continue.
    EXPECT_GT(m.pictures[f.picture - 1].pts - m.pictures[f.picture].pts, static_cast<uint32_t>(f.amount) - 30 * m.frameTicks);
    // Pictures are listed in stream order, where neighbouring time stamps need not be one frame
    // apart, hence the margin of 30 frame times each way. The unsigned subtraction also holds when
    // the 32-bit stamps wrap.
    EXPECT_LT(m.pictures[f.picture - 1].pts - m.pictures[f.picture].pts, static_cast<uint32_t>(f.amount) + 30 * m.frameTicks);
    ASSERT_GT(f.audioFrame, 0);
    // Audio frames follow each other evenly, so this can be exact: one frame on from the previous
    // stamp, less the hour.
    EXPECT_EQ(m.audioFrames[f.audioFrame - 1].pts + m.audioFrameTicks - static_cast<uint32_t>(f.amount),
              m.audioFrames[f.audioFrame].pts);

    f = one("audio-hole");
    EXPECT_EQ(f.count, 4);
    // Four missing frames leave a step of five between the neighbours; with 2160 ticks a frame
    // that is 10800. The source index jumps by the same five, so the frames are really gone and
    // not just restamped.
    EXPECT_EQ(m.audioFrames[f.audioFrame].pts - m.audioFrames[f.audioFrame - 1].pts, 5 * m.audioFrameTicks);
    EXPECT_EQ(m.audioFrames[f.audioFrame].source - m.audioFrames[f.audioFrame - 1].source, 5u);

    f = one("audio-dup");
    EXPECT_TRUE(m.audioFrames[f.audioFrame].duplicate);
    // The second copy repeats both the time stamp and the source frame of the one before it.
    EXPECT_EQ(m.audioFrames[f.audioFrame].pts, m.audioFrames[f.audioFrame - 1].pts);
    EXPECT_EQ(m.audioFrames[f.audioFrame].source, m.audioFrames[f.audioFrame - 1].source);

    f = one("mid-gop-start");
    EXPECT_EQ(f.count, 5);
    // Starting five pictures into the source means the first picture is source 5 and has no
    // sequence header in front of it.
    EXPECT_FALSE(m.pictures[0].sequenceHeader);
    EXPECT_EQ(m.pictures[0].source, 5u);

    f = one("short-last-chunk");
    EXPECT_EQ(f.chunk, static_cast<int64_t>(m.chunkCount) - 1);
    // All chunks but the last are full size, and amount is the number of bytes the last one keeps.
    EXPECT_EQ(ty.size(), (m.chunkCount - 1) * kChunkSize + static_cast<uint64_t>(f.amount));
    EXPECT_LT(f.amount, kChunkSize);
    // The cut must leave the record table whole, so the chunk still passes the count check with
    // its shortened length.
    EXPECT_GT(velmora::checkNumRecs(chunk(f.chunk), static_cast<size_t>(f.amount)), 0u);

    // The media of the ordinary chunks is still exactly the manifest's, split start codes included.
    test::Unpacked u = test::Unpack(ty, m);
    // Has to come first: after a layout error Unpack goes on, and its lists may no longer line up
    // with the manifest.
    ASSERT_EQ(u.error, "");
    ASSERT_EQ(u.videoPts.size(), m.pictures.size());
    for (size_t i = 0; i < m.pictures.size(); ++i) EXPECT_EQ(u.videoPts[i], m.pictures[i].pts);
    ASSERT_EQ(u.audioPts.size(), m.audioFrames.size());
    for (size_t i = 0; i < m.audioFrames.size(); ++i) EXPECT_EQ(u.audioPts[i], m.audioFrames[i].pts);
    auto splits = m.FaultsOf("split-start-code");
    // One request with a count of 3 gives three entries, and each entry's own count is the number
    // of bytes carried in front of that picture's start code.
    ASSERT_EQ(splits.size(), 3u);
    for (const auto* s : splits) {
        ASSERT_GE(s->count, 1);
        ASSERT_LE(s->count, 3);
        const auto& lead = u.pictureLeads.at(static_cast<size_t>(s->picture));
        size_t k = static_cast<size_t>(s->count);
        // With a count of 2 the prefix is expected at lead[2] to lead[4], so the lead needs at
        // least five bytes.
        ASSERT_GE(lead.size(), k + 3);
        EXPECT_TRUE(lead[k] == 0 && lead[k + 1] == 0 && lead[k + 2] == 1) << "picture " << s->picture;
        EXPECT_FALSE(lead[0] == 0 && lead[1] == 0 && lead[2] == 1);
        EXPECT_EQ(u.pictureChunks.at(static_cast<size_t>(s->picture)), static_cast<uint64_t>(s->chunk));
    }
    // Pictures without the fault begin right at their start code.
    size_t clean = 0;
    // Counts the pictures outside the fault list that begin with 00 00 01. A lead shorter than
    // three bytes is not counted, so it makes the comparison after the loop fail as well.
    for (size_t i = 0; i < u.pictureLeads.size(); ++i) {
        bool faulty = false;
        for (const auto* s : splits) faulty |= s->picture == static_cast<int64_t>(i);
        if (!faulty && u.pictureLeads[i].size() >= 3) clean += u.pictureLeads[i][0] == 0 && u.pictureLeads[i][1] == 0 && u.pictureLeads[i][2] == 1;
    }
    EXPECT_EQ(clean, u.pictureLeads.size() - splits.size());
}

// The family name becomes the end of each test's name.
INSTANTIATE_TEST_SUITE_P(Families, TygenFaults, ::testing::Values(Family::kStandalone, Family::kDTivo, Family::kSeries2),
                         [](const ::testing::TestParamInfo<Family>& i) { return std::string(FamilyName(i.param)); });

// Files a and b share every option but the output name, c differs in the seed as well.
TEST(Tygen, SameSeedSameBytesOtherSeedOtherBytes) {
    TempDir dir;
    Manifest a, b, c;
    std::string error;
    GenOptions o = Base(Family::kSeries2, dir.path() / "a.ty");
    o.faults.push_back(Fault("repeat-chunk"));
    ASSERT_TRUE(Generate(o, a, &error)) << error;
    o.out = dir.path() / "b.ty";
    ASSERT_TRUE(Generate(o, b, &error)) << error;
    o.out = dir.path() / "c.ty";
    o.seed = 12;
    ASSERT_TRUE(Generate(o, c, &error)) << error;
    EXPECT_TRUE(ReadAll(dir.path() / "a.ty") == ReadAll(dir.path() / "b.ty"));
    // The two recordings have different file names, so equal text also shows that the output name
    // does not get into the manifest.
    EXPECT_EQ(ManifestToJson(a), ManifestToJson(b));
    EXPECT_FALSE(ReadAll(dir.path() / "a.ty") == ReadAll(dir.path() / "c.ty"));
    EXPECT_NE(a.videoPtsBase, c.videoPtsBase);
}

// Writes the same recording twice, plain and in a container, then rebuilds the plain one by
// joining the members' data.
TEST(Tygen, TmfHoldsTheSameStreamBehindAnXmlMember) {
    TempDir dir;
    Manifest plain, tmf;
    std::string error;
    GenOptions o = Base(Family::kDTivo, dir.path() / "rec.ty");
    ASSERT_TRUE(Generate(o, plain, &error)) << error;
    o.out = dir.path() / "rec.tmf";
    o.faults.push_back(Fault("tmf:4"));
    ASSERT_TRUE(Generate(o, tmf, &error)) << error;
    EXPECT_EQ(tmf.container, "tmf");
    // Four parts, plus the XML member in front.
    ASSERT_EQ(tmf.tmfMembers.size(), 5u);
    EXPECT_EQ(tmf.tmfMembers[0].name, "showing.xml");
    // The working file used on the way to the container must be gone afterwards.
    EXPECT_FALSE(fs::exists(o.out.string() + ".ty.part"));
    std::vector<uint8_t> file = ReadAll(o.out), ty = ReadAll(dir.path() / "rec.ty"), joined;
    // A tar header takes one 512-byte block, so the first member's data starts at 512.
    EXPECT_EQ(std::string(file.begin() + 512, file.begin() + 517), "<?xml");
    uint64_t next = 0;
    for (size_t i = 0; i < tmf.tmfMembers.size(); ++i) {
        const auto& t = tmf.tmfMembers[i];
        // The size field is what a reader takes: octal at header offset 124.
        uint64_t size = 0;
        for (int j = 0; j < 12; ++j) {
            char ch = static_cast<char>(file[t.dataOffset - 512 + 124 + j]);
            // Padding and terminators are skipped because only octal digits count. The digits
            // 400000 come out as 131072, the size of one chunk.
            if (ch >= '0' && ch <= '7') size = size * 8 + static_cast<uint64_t>(ch - '0');
        }
        EXPECT_EQ(size, t.size);
        EXPECT_EQ(t.dataOffset - 512, next);
        // Member data is padded to whole 512-byte blocks, and the next header must follow
        // directly: 700 bytes take up 1024.
        next = t.dataOffset + (t.size + 511) / 512 * 512;
        if (i > 0) {
            // Parts are split at chunk borders, so only the last one may end in a partial chunk.
            if (i + 1 < tmf.tmfMembers.size()) {
                EXPECT_EQ(t.size % kChunkSize, 0u);
            }
            joined.insert(joined.end(), file.begin() + static_cast<long>(t.dataOffset),
                          file.begin() + static_cast<long>(t.dataOffset + t.size));
        }
    }
    EXPECT_TRUE(joined == ty) << "the members hold the recording";
    // tar itself accepts the container and lists the members.
    ProcessResult listing = RunMerged({"tar", "-tf", o.out.string()});
    ASSERT_TRUE(listing.Succeeded()) << listing.Outcome() << listing.out;
    // The output holds standard error too, so a warning from tar would also break this comparison.
    EXPECT_EQ(listing.out, "showing.xml\npart00.ty\npart01.ty\npart02.ty\npart03.ty\n");
}

// Asks for parts of eight chunks and checks that a header chunk opens each part and states how
// many chunks the part has.
TEST(Tygen, PartHeadersStartEveryPart) {
    TempDir dir;
    Manifest m;
    std::string error;
    GenOptions o = Base(Family::kDTivo, dir.path() / "parts.ty");
    o.partChunks = 8;
    o.seconds = 6;
    ASSERT_TRUE(Generate(o, m, &error)) << error;
    std::vector<uint8_t> ty = ReadAll(o.out);
    // More than 16 chunks means at least three parts, so a full part in the middle is covered as
    // well.
    ASSERT_GT(m.chunkCount, 16u);
    // Rounds up: 17 chunks give (17 + 7) / 8 = 3 parts.
    ASSERT_EQ(m.partHeaders.size(), (m.chunkCount + 7) / 8);
    for (size_t i = 0; i < m.partHeaders.size(); ++i) {
        const auto& p = m.partHeaders[i];
        EXPECT_EQ(p.chunk, i * 8);
        // The count includes the header chunk itself, and the last part may hold fewer than eight.
        EXPECT_EQ(p.count, std::min<uint64_t>(8, m.chunkCount - p.chunk));
        const uint8_t* c = ty.data() + p.chunk * kChunkSize;
        EXPECT_EQ(c[0], 0xF5);
        // The part's chunk count is stored high byte first, unlike the record count of an ordinary
        // chunk.
        EXPECT_EQ(uint32_t(c[12]) << 16 | uint32_t(c[13]) << 8 | c[14], p.count);
    }
    // A multiple of 8 is a part header's place, where no picture may begin.
    for (const auto& p : m.pictures) EXPECT_NE(p.chunk % 8, 0u);
}

TEST(Tygen, RefusesImpossibleRequestsAndExistingFiles) {
    TempDir dir;
    Manifest m;
    std::string error;
    GenOptions o = Base(Family::kStandalone, dir.path() / "x.ty");
    o.audio = AudioCoding::kAc3;
    EXPECT_FALSE(Generate(o, m, &error));
    EXPECT_NE(error.find("Layer II"), std::string::npos) << error;
    // The options are rebuilt before each case, so that every refusal has one cause only.
    o = Base(Family::kStandalone, dir.path() / "x.ty");
    o.sampleRate = 48000;
    EXPECT_FALSE(Generate(o, m, &error));
    o = Base(Family::kDTivo, dir.path() / "x.ty");
    o.faults.push_back(Fault("tmf"));
    EXPECT_FALSE(Generate(o, m, &error)) << "a container needs a .tmf name";
    // An existing file is left alone.
    o = Base(Family::kDTivo, dir.path() / "x.ty");
    { std::FILE* f = std::fopen(o.out.c_str(), "w"); std::fputs("mine", f); std::fclose(f); }
    EXPECT_FALSE(Generate(o, m, &error));
    // The four bytes of "mine" must still be there, and no manifest may appear beside a file that
    // was not written.
    EXPECT_EQ(fs::file_size(o.out), 4u);
    EXPECT_FALSE(fs::exists(o.out.string() + ".json"));

    FaultRequest f;
    // In turn: an unknown kind, a count of zero, a time that is no number, a negative time and an
    // empty count.
    for (const char* bad : {"nonsense", "audio-hole:0", "audio-hole@x", "audio-hole@-1", "repeat-chunk:"})
        EXPECT_FALSE(ParseFault(bad, f, &error)) << bad;
    ASSERT_TRUE(ParseFault("audio-hole@2.5:7", f, &error));
    EXPECT_EQ(f.kind, FaultKind::kAudioHole);
    EXPECT_EQ(f.at, 2.5);
    EXPECT_EQ(f.count, 7);
}

// Fills a manifest by hand, checks that it survives writing and reading, then damages the text in
// several ways and expects a refusal for each.
TEST(Tygen, ManifestReaderRejectsDamage) {
    Manifest m;
    m.family = "dtivo";
    m.audio = "mp2";
    m.rate = "25";
    m.container = "ty";
    // Quotes and a backslash show that strings are escaped on writing and restored on reading.
    m.videoSource = "a \"quoted\" \\ path";
    // 4000000000 does not fit a signed 32-bit integer, so a reader that went through one would
    // return another value.
    m.pictures.push_back({0, 'B', 1, 4000000000u, 1234, 3, false, false, 9});
    m.audioFrames.push_back({0, 5, 576, "mp2", 2, 1, true});
    // Fields that do not apply to a fault hold -1, so the reader has to accept negative numbers
    // here.
    m.faults.push_back({"audio-hole", -1, -1, -1, 7, 3, 6480});
    m.partHeaders.push_back({0, 12});
    std::string text = ManifestToJson(m), error;
    Manifest back;
    ASSERT_TRUE(ParseManifest(text, back, &error)) << error;
    // Writing the parsed manifest again compares all the written fields in one go.
    EXPECT_EQ(ManifestToJson(back), text);
    EXPECT_EQ(back.videoSource, m.videoSource);
    EXPECT_EQ(back.pictures[0].pts, 4000000000u);
    EXPECT_EQ(back.faults[0].audioFrame, 7);

    // Losing as little as the last three characters must already be refused, and with a message.
    for (size_t cut : {size_t{0}, size_t{1}, text.size() / 2, text.size() - 3}) {
        EXPECT_FALSE(ParseManifest(text.substr(0, cut), back, &error)) << cut;
        EXPECT_FALSE(error.empty());
    }
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string t = text;
        // If the wanted text is absent, find gives npos and replace throws, so a changed format
        // cannot leave a case testing undamaged text.
        t.replace(t.find(from), from.size(), to);
        return t;
    };
    // 4294967296 is 2^32, one more than a 32-bit time stamp can hold. The others are an unknown
    // picture type, a number given as a string, another version, a negative chunk and a foreign
    // format name.
    for (const std::string& bad : {replaced("\"pts\": 4000000000", "\"pts\": 4294967296"), replaced("\"type\": \"B\"", "\"type\": \"X\""),
                                   replaced("\"size\": 1234", "\"size\": \"1234\""), replaced("\"version\": 1", "\"version\": 2"),
                                   replaced("\"chunk\": 3", "\"chunk\": -3"), replaced("\"tygen-manifest\"", "\"other\"")})
        EXPECT_FALSE(ParseManifest(bad, back, &error)) << bad.substr(0, 0) << error;
    EXPECT_FALSE(ReadManifest("/nonexistent/x.json", back, &error));
}

// Runs the built program as a user would and reads the results back from disk, so argument parsing
// and the manifest file are covered too.
TEST(Tygen, ProgramWritesRecordingAndManifest) {
    TempDir dir;
    fs::path exe = velmora::test::BuiltProgram("tygen");
    ProcessResult run = RunMerged({exe.string(), "--help"});
    ASSERT_TRUE(run.Succeeded()) << run.out;
    EXPECT_NE(run.out.find("--family standalone|dtivo|series2"), std::string::npos);
    fs::path rec = dir.path() / "cli.ty";
    std::string cache = (fs::path(VELMORA_BINARY_DIR) / "tygen-cache").string();
    run = RunMerged({exe.string(), "--family", "series2", "--audio", "ac3", "--rate", "25", "--seconds", "2", "--seed", "3",
                     "--fault", "audio-dup", "--clip", "8", "--cache", cache, "--out", rec.string()});
    ASSERT_TRUE(run.Succeeded()) << run.out;
    Manifest m;
    std::string error;
    ASSERT_TRUE(ReadManifest(rec.string() + ".json", m, &error)) << error;
    EXPECT_EQ(m.family, "series2");
    EXPECT_EQ(m.audio, "ac3");
    // At 25 pictures a second, one picture lasts 90000 / 25 = 3600 ticks.
    EXPECT_EQ(m.frameTicks, 3600u);
    EXPECT_EQ(m.FaultsOf("audio-dup").size(), 1u);
    EXPECT_EQ(fs::file_size(rec), m.tyBytes);
    // Same output path as before, so the recording already there must make the program refuse.
    run = RunMerged({exe.string(), "--family", "series2", "--seconds", "2", "--clip", "8", "--cache", cache, "--out", rec.string()});
    EXPECT_FALSE(run.Succeeded());
    EXPECT_NE(run.out.find("not overwriting"), std::string::npos) << run.out;
    // The output name is new here, so the refusal comes from asking for AC-3 in a Standalone
    // recording, not from an existing file.
    EXPECT_FALSE(RunMerged({exe.string(), "--family", "standalone", "--audio", "ac3", "--out", (dir.path() / "y.ty").string()}).Succeeded());
    EXPECT_FALSE(RunMerged({exe.string(), "--family", "nope", "--out", "z"}).Succeeded());
}

}  // namespace
}  // namespace velmora::tygen
