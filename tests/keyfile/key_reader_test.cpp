// The cut editor's key file reader: the magic and version checks, the index
// pass over what the writer produced, and damaged files.
#include <gtest/gtest.h>

#include "../vob/es_builder.h"
#include "common/key_file.h"
#include "key_test_support.h"

namespace velmora::keytest {
namespace {

using namespace velmora::estest;

// Checks KeyFileReader against files made by the real writer and against edited copies of them.
// WriteKeyFile produces a file whose time stamps, chunk offsets and payload sizes follow from the
// key frame number, so a test can compute what a lookup should return. The reader is used in a
// fixed order: Open judges the magic, IndexPass walks the records, and the index, trailers and
// problems are looked at afterwards. The damage cases edit the bytes between writing and opening,
// using record offsets taken while the file was still intact.
constexpr uint32_t kPtsStep = 15015;

// A key file of `n` key frames (payload sizes vary), the given bad chunks
// and the source path, written by the writer.
std::string WriteKeyFile(KeyWriterRig& rig, int n, const std::vector<uint64_t>& bad, const std::string& source) {
    EXPECT_EQ(rig.writer.Open(source), 0);
    for (int i = 0; i < n; ++i) {
        // Frame i has a slice of 100 + 7 * i, time stamp 1000 + 15015 * i and the start of chunk i
        // as its offset, so a lookup that lands on the wrong record shows up in all three. Just
        // the first picture brings a sequence header.
        rig.writer.AddPacket(Node(Picture(1, 100 + 7 * static_cast<size_t>(i), i == 0, 704, 480),
                                  1000 + kPtsStep * static_cast<uint32_t>(i), uint64_t{131072} * static_cast<uint64_t>(i)));
        // A P-picture between the key frames must leave no record; otherwise record numbers and
        // key frame numbers would drift apart.
        rig.writer.AddPacket(Node(Picture(2, 90), 0, 0));
    }
    rig.badChunks = bad;
    // Finish hands over the bad chunks and closes the writer, so the file is complete before its
    // name is returned.
    rig.Finish();
    return rig.writer.mainName();
}

// The editor may be started from anywhere: a relative input is stored whole.
TEST(KeyFileReader, ARelativeSourcePathIsStoredWhole) {
    KeyWriterRig rig;
    std::string path = WriteKeyFile(rig, 3, {}, "rec/../show.ty");
    KeyFileReader reader;
    std::string message;
    ASSERT_EQ(reader.Open(path, &message), KeyOpenResult::kOk) << message;
    ASSERT_TRUE(reader.IndexPass([](int) {}));
    // The stored path is absolute and has its "rec/.." folded away.
    EXPECT_EQ(reader.sourcePath(), (std::filesystem::current_path() / "show.ty").string());
}

TEST(KeyFileReader, IndexOfEvery50thKeyFrameAndTheTrailers) {
    KeyWriterRig rig;
    // 120 key frames put index entries at 0, 50 and 100, leaving a last stretch of 20. The bad
    // chunks are passed as byte offsets and come back as the indexes 3 and 12.
    std::string path = WriteKeyFile(rig, 120, {131072 * 3, 131072 * 12}, "/video/show.ty");
    KeyFileReader reader;
    std::string message;
    ASSERT_EQ(reader.Open(path, &message), KeyOpenResult::kOk) << message;
    EXPECT_EQ(reader.width(), 704u);
    EXPECT_EQ(reader.height(), 480u);

    std::vector<int> progress;
    ASSERT_TRUE(reader.IndexPass([&](int i) { progress.push_back(i); }));
    EXPECT_EQ(reader.lastKeyFrame(), 119);
    ASSERT_EQ(reader.index().size(), 3u);
    // The callback receives the number of the key frame at each index entry, not a percentage or a
    // count.
    EXPECT_EQ(progress, (std::vector<int>{0, 50, 100}));

    // Each entry points at the header of its key frame.
    Bytes file = clitest::ReadFile(path);
    for (const KeyIndexEntry& e : reader.index()) {
        SCOPED_TRACE(e.number);
        EXPECT_EQ(e.number % 50, 0);
        EXPECT_EQ(e.pts, 1000 + kPtsStep * static_cast<uint32_t>(e.number));
        // Keeps the read of the record number below inside the file.
        ASSERT_LE(e.offset + 32, file.size());
        // Key frames come before the trailers in the file, so a key frame's number equals its
        // record number.
        EXPECT_EQ(Le32(file.data() + e.offset), static_cast<uint32_t>(e.number)) << "recordNo at the offset";
    }
    EXPECT_EQ(reader.badChunks(), (std::vector<uint32_t>{3, 12}));
    EXPECT_EQ(reader.sourcePath(), "/video/show.ty");
    EXPECT_TRUE(reader.problems().empty());

    // Any key frame by number through the index, with its payload.
    for (int k : {0, 49, 50, 77, 119}) {
        // 0 and 50 are index entries themselves, 49 is the last frame before an entry, 77 lies 27
        // records past its entry and 119 is the last key frame.
        SCOPED_TRACE(k);
        KeyRecordHeader h;
        ASSERT_TRUE(reader.RecordOfKeyFrame(k, h));
        EXPECT_EQ(h.pts, 1000 + kPtsStep * static_cast<uint32_t>(k));
        EXPECT_EQ(h.chunkOffset(), uint64_t{131072} * static_cast<uint64_t>(k));
        Bytes payload;
        ASSERT_TRUE(reader.ReadPayload(h, payload));
        // The payload begins at the picture start code. For k = 0 this also shows that the
        // sequence and GOP headers were left out.
        EXPECT_EQ(payload, Cat({PictureHeader(1), CodingExtension(false), Slice(100 + 7 * static_cast<size_t>(k))}));
    }
    KeyRecordHeader h;
    // Record 120 does exist, but it is the first bad-chunk record. The lookup must stop at the
    // last key frame and not hand out a trailer.
    EXPECT_FALSE(reader.RecordOfKeyFrame(120, h));
    EXPECT_FALSE(reader.RecordOfKeyFrame(-1, h));
}

TEST(KeyFileReader, MagicOnlyGivesAnEmptyRange) {
    clitest::ScratchDir dir;
    clitest::WriteText(dir / "empty.key", "QUILC004");
    KeyFileReader reader;
    ASSERT_EQ(reader.Open((dir / "empty.key").string()), KeyOpenResult::kOk);
    EXPECT_FALSE(reader.hasFirstHeader());
    ASSERT_TRUE(reader.IndexPass());
    // With no records the last key frame is -1, so a loop from 0 up to it runs zero times.
    EXPECT_EQ(reader.lastKeyFrame(), -1);
    EXPECT_TRUE(reader.index().empty());
    KeyRecordHeader h;
    EXPECT_FALSE(reader.RecordOfKeyFrame(0, h));
}

struct MagicCase {
    const char* name;
    std::string head;
    KeyOpenResult result;
};
void PrintTo(const MagicCase& c, std::ostream* os) { *os << c.name; }

class KeyFileMagic : public ::testing::TestWithParam<MagicCase> {};

TEST_P(KeyFileMagic, KindAndVersionGetTheirOwnMessages) {
    clitest::ScratchDir dir;
    std::string path = (dir / "x.key").string();
    // The 40 zero bytes leave room for a full 32-byte record header after the magic, so the result
    // depends on the head and not on a short file.
    clitest::WriteText(path, GetParam().head + std::string(40, '\0'));
    KeyFileReader reader;
    std::string message;
    // The five letters decide whether it is a key file at all, and the three digits behind them
    // decide the version. Both messages are compared in full, line breaks included.
    EXPECT_EQ(reader.Open(path, &message), GetParam().result);
    if (GetParam().result == KeyOpenResult::kNotKeyFile)
        EXPECT_EQ(message, "ERROR: Input file " + path + " is NOT Quillcut Key File.\n");
    else
        EXPECT_EQ(message, "ERROR: Input Key File " + path +
                               " is the wrong version.\n\nPlease rebuild the key file.\n\nThis will not effect an "
                               "existing .cut file only the a new .key file is needed.");
}

// The elf literal is split after \x7f because the E would otherwise be read as another hex digit.
// Its text ends at the first NUL, and the padding in the test puts that zero back.
INSTANTIATE_TEST_SUITE_P(Heads, KeyFileMagic,
                         ::testing::Values(MagicCase{"version3", "QUILC003", KeyOpenResult::kWrongVersion},
                                           MagicCase{"version104", "QUILC104", KeyOpenResult::kWrongVersion},
                                           MagicCase{"version005", "QUILC005", KeyOpenResult::kWrongVersion},
                                           MagicCase{"q", "qUILC004", KeyOpenResult::kNotKeyFile},
                                           MagicCase{"u", "QuILC004", KeyOpenResult::kNotKeyFile},
                                           MagicCase{"i", "QUiLC004", KeyOpenResult::kNotKeyFile},
                                           MagicCase{"l", "QUIlC004", KeyOpenResult::kNotKeyFile},
                                           MagicCase{"c", "QUILc004", KeyOpenResult::kNotKeyFile},
                                           MagicCase{"elf", "\x7f" "ELF\x02\x01\x01\x00", KeyOpenResult::kNotKeyFile}),
                         [](const ::testing::TestParamInfo<MagicCase>& p) { return p.param.name; });

TEST(KeyFileReader, MissingAndTooShortFiles) {
    clitest::ScratchDir dir;
    KeyFileReader reader;
    std::string message;
    std::string missing = (dir / "none.key").string();
    EXPECT_EQ(reader.Open(missing, &message), KeyOpenResult::kNotFound);
    EXPECT_EQ(message, "Input file " + missing + " not found\n");
    clitest::WriteText(dir / "short.key", "QUI");
    // Three bytes cannot hold the five letters, so this is no key file. The six bytes below do
    // hold them and fail on the version instead.
    EXPECT_EQ(reader.Open((dir / "short.key").string(), &message), KeyOpenResult::kNotKeyFile);
    clitest::WriteText(dir / "short2.key", "QUILC0");
    EXPECT_EQ(reader.Open((dir / "short2.key").string(), &message), KeyOpenResult::kWrongVersion);
    // The same reader has just failed to open a file, and an index pass must then report failure.
    EXPECT_FALSE(reader.IndexPass());
}

// Damaged files: whatever comes before the damage is kept, nothing after it
// is invented, and the problem is named.
struct DamageCase {
    const char* name;
    int keyFrames;
    size_t bad;
    std::string source;
    // Edits the file bytes; `records` are the offsets of the record headers.
    void (*damage)(Bytes& file, const std::vector<size_t>& records);
    int32_t lastKeyFrame;
    size_t badChunks;
    std::string sourcePath;  // "-" = none
    const char* problem;     // part of the one problem line; null = none
};

std::vector<size_t> RecordOffsets(const Bytes& file) {
    std::vector<size_t> out;
    // The length is the third header word, at byte 8, and does not count the 32 header bytes.
    // Payload bounds are not checked, so this is meant for intact files.
    for (size_t pos = 8; pos + 32 <= file.size(); pos += 32 + Le32(file.data() + pos + 8)) out.push_back(pos);
    return out;
}

void SetLength(Bytes& f, size_t at, uint32_t v) {
    // Stores the length low byte first, as Le32 reads it: 0x7FFFFFFF becomes FF FF FF 7F. `at` is
    // the start of the record header, not of the length field.
    for (int i = 0; i < 4; ++i) f[at + 8 + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

class KeyFileDamage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(KeyFileDamage, KeepsWhatItHoldsAndNamesTheProblem) {
    const DamageCase& c = GetParam();
    KeyWriterRig rig;
    std::vector<uint64_t> bad;
    // Bad chunk i is written as chunk i + 1, which the check on badChunks() below relies on.
    for (size_t i = 0; i < c.bad; ++i) bad.push_back(131072 * (i + 1));
    std::string path = WriteKeyFile(rig, c.keyFrames, bad, c.source);
    Bytes file = clitest::ReadFile(path);
    // The offsets are computed before the edit runs, so they still describe the intact file after
    // a resize.
    c.damage(file, RecordOffsets(file));
    std::string damaged = (rig.dir / "damaged.key").string();
    clitest::WriteFile(damaged, file);

    KeyFileReader reader;
    ASSERT_EQ(reader.Open(damaged), KeyOpenResult::kOk);
    // Damage does not make the pass fail; it ends up in problems() while the records before it
    // stay usable.
    ASSERT_TRUE(reader.IndexPass());
    EXPECT_EQ(reader.lastKeyFrame(), c.lastKeyFrame);
    EXPECT_EQ(reader.badChunks().size(), c.badChunks);
    for (size_t i = 0; i < reader.badChunks().size(); ++i) EXPECT_EQ(reader.badChunks()[i], i + 1);
    // The dash stands for a missing path record, which keeps it apart from a path that is present
    // but empty.
    EXPECT_EQ(reader.hasSourcePath() ? reader.sourcePath() : std::string("-"), c.sourcePath);
    if (c.problem == nullptr) {
        EXPECT_TRUE(reader.problems().empty());
    } else {
        ASSERT_EQ(reader.problems().size(), 1u);
        EXPECT_NE(reader.problems()[0].find(c.problem), std::string::npos) << reader.problems()[0];
    }
    // Every key frame in range can be read in full.
    for (int32_t k = 0; k <= reader.lastKeyFrame(); ++k) {
        KeyRecordHeader h;
        Bytes payload;
        ASSERT_TRUE(reader.RecordOfKeyFrame(k, h)) << k;
        ASSERT_TRUE(reader.ReadPayload(h, payload)) << k;
    }
}

// Long through its directories; the file name itself stays short.
std::string LongPath() {
    std::string p;
    // 28 parts of 11 characters and the 8 of "/show.ty" make 316, well past the 255 the reader
    // keeps.
    for (int i = 0; i < 28; ++i) p += "/d123456789";
    return p + "/show.ty";
}
const std::string kLongPath = LongPath();

// Records are numbered key frames first, then bad chunks, then the path. With 3 key frames and 2
// bad chunks, r[4] is the second bad chunk, and a cut at r[4] + 34 leaves 2 of its 4 payload
// bytes, so one bad chunk survives. With 3 and 1, r[4] is the path record: too large a length
// there still yields the path, while a cut three bytes into the text yields none.
INSTANTIATE_TEST_SUITE_P(
    Damage, KeyFileDamage,
    ::testing::Values(
        DamageCase{"intact", 5, 2, "/a.ty", [](Bytes&, const std::vector<size_t>&) {}, 4, 2, "/a.ty", nullptr},
        DamageCase{"cut_in_header", 5, 2, "/a.ty",
                   [](Bytes& f, const std::vector<size_t>& r) { f.resize(r[3] + 20); }, 2, 0, "-",
                   "ends inside a record header"},
        DamageCase{"cut_in_payload", 5, 2, "/a.ty",
                   [](Bytes& f, const std::vector<size_t>& r) { f.resize(r[4] + 40); }, 3, 0, "-",
                   "runs past the end"},
        DamageCase{"length_past_end", 5, 2, "/a.ty",
                   [](Bytes& f, const std::vector<size_t>& r) { SetLength(f, r[2], 0xFFFFFF00u); }, 1, 0, "-",
                   "runs past the end"},
        DamageCase{"cut_in_bad_chunk", 3, 2, "/a.ty",
                   [](Bytes& f, const std::vector<size_t>& r) { f.resize(r[4] + 34); }, 2, 1, "-",
                   "inside a bad-chunk record"},
        DamageCase{"path_length_past_end", 3, 1, "/a.ty",
                   [](Bytes& f, const std::vector<size_t>& r) { SetLength(f, r[4], 0x7FFFFFFFu); }, 2, 1, "/a.ty",
                   "source path record runs past"},
        DamageCase{"cut_in_path", 3, 1, "/a.ty",
                   [](Bytes& f, const std::vector<size_t>& r) { f.resize(r[4] + 32 + 3); }, 2, 1, "-",
                   "source path record runs past"},
        DamageCase{"too_many_bad_chunks", 2, 300, "/a.ty", [](Bytes&, const std::vector<size_t>&) {}, 1, 256,
                   "/a.ty", "More than 256 bad chunks"},
        DamageCase{"long_path", 2, 0, kLongPath, [](Bytes&, const std::vector<size_t>&) {}, 1, 0,
                   kLongPath.substr(0, 255), "longer than 255 bytes"},
        DamageCase{"path_without_nul", 2, 0, "/a.ty", [](Bytes& f, const std::vector<size_t>&) { f.back() = 'q'; },
                   1, 0, "/a.tyq", nullptr}),
    [](const ::testing::TestParamInfo<DamageCase>& p) { return p.param.name; });

}  // namespace
}  // namespace velmora::keytest
