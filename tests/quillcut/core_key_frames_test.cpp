// Key frame access over a hand-made key file: by number through the sparse
// index, by time, the recording's path, and files with nothing to show.
#include <gtest/gtest.h>

#include "quillcut/core/key_frames.h"
#include "quillcut_test_support.h"
#include "tests/support/test_files.h"

namespace velmora::quillcut::test {
namespace {

constexpr uint32_t kFirstPts = 900000;
constexpr uint32_t kStep = 45090;  // 501 ms: every time stamp a whole millisecond

uint32_t PtsOf(int k) { return kFirstPts + static_cast<uint32_t>(k) * kStep; }

class KeyFramesTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::vector<HandRecord> r;
        for (int k = 0; k < 120; ++k) r.push_back({PtsOf(k), 720, 480, Bytes(static_cast<size_t>(10 + k), uint8_t(k))});
        path = dir / "show.ty.key";
        velmora::test::WriteFile(path, HandKeyFile(r, {3, 7}, "show.ty"));
        std::string message;
        ASSERT_TRUE(keys.Open(path.string(), message)) << message;
    }
    velmora::test::ScratchDir dir{"quillcut-keys"};
    fs::path path;
    KeyFrames keys;
};

TEST_F(KeyFramesTest, ByNumberThroughTheSparseIndex) {
    EXPECT_EQ(keys.lastKeyFrame(), 119);
    EXPECT_EQ(keys.badChunks(), (std::vector<uint32_t>{3, 7}));
    for (int k : {0, 1, 49, 50, 51, 99, 100, 119}) {
        KeyRecordHeader h;
        Bytes payload;
        ASSERT_TRUE(keys.Read(k, h, payload)) << k;
        EXPECT_EQ(h.pts, PtsOf(k));
        EXPECT_EQ(payload, Bytes(static_cast<size_t>(10 + k), uint8_t(k)));
    }
    KeyRecordHeader h;
    EXPECT_FALSE(keys.Record(120, h));
    EXPECT_FALSE(keys.Record(-1, h));
}

TEST_F(KeyFramesTest, ByTimeTheFirstKeyFrameAtOrAfter) {
    struct Case {
        uint32_t t;
        int32_t want;
    };
    const Case cases[] = {
        {0, 0},                      // zero: the first
        {1, 0},                      // below the first key frame
        {PtsOf(0), 0},
        {PtsOf(3) - 1000, 3},        // between two: the later
        {PtsOf(3) + 89, 3},          // inside the same millisecond
        {PtsOf(3) + 90, 4},
        {PtsOf(49), 49},             // the last one before an index entry
        {PtsOf(50), 50},
        {PtsOf(77) - 5, 77},
        {PtsOf(119), 119},
        {PtsOf(119) + 100000, 119},  // past the last: the last
        {0xFFFFFFFFu, 119},          // the end of the stream
        {0xFFFFFFB4u, 119},          // the same read back from its clock text
    };
    for (const Case& c : cases) EXPECT_EQ(keys.KeyFrameForTime(c.t), c.want) << c.t;
}

TEST_F(KeyFramesTest, ARelativeSourceStandsBesideTheKeyFile) {
    EXPECT_EQ(keys.SourcePath(), (dir / "show.ty").string());
    std::vector<HandRecord> r{{1, 720, 480, Bytes(4, 0)}};
    velmora::test::WriteFile(dir / "abs.key", HandKeyFile(r, {}, "/recordings/show.ty"));
    KeyFrames abs;
    std::string message;
    ASSERT_TRUE(abs.Open((dir / "abs.key").string(), message));
    EXPECT_EQ(abs.SourcePath(), "/recordings/show.ty");
}

TEST_F(KeyFramesTest, NothingToShowIsAMessageAndTheOpenFileStays) {
    struct Case {
        const char* name;
        Bytes bytes;
        const char* says;
    };
    Bytes noKeys = HandKeyFile({}, {1}, "x.ty");
    Bytes cut = HandKeyFile({{5, 720, 480, Bytes(100, 1)}}, {}, "x.ty");
    cut.resize(8 + 32 + 50);  // inside the first record's payload
    const Case cases[] = {
        {"none.key", noKeys, "holds no key frames"},
        {"cut.key", cut, "holds no key frames"},
        {"newer.key", Bytes{'Q', 'U', 'I', 'L', 'C', '0', '0', '5'}, "wrong version"},
        {"other.key", Bytes{'R', 'I', 'F', 'F'}, "NOT Quillcut Key File"},
    };
    for (const Case& c : cases) {
        velmora::test::WriteFile(dir / c.name, c.bytes);
        KeyFrames other;
        std::string message;
        EXPECT_FALSE(other.Open((dir / c.name).string(), message)) << c.name;
        EXPECT_NE(message.find(c.says), std::string::npos) << c.name << ": " << message;
        EXPECT_EQ(other.lastKeyFrame(), -1);
        KeyRecordHeader h;
        EXPECT_FALSE(other.Record(0, h));
        EXPECT_EQ(other.KeyFrameForTime(12345), 0);
    }
    // A file cut inside its second record keeps the first.
    Bytes two = HandKeyFile({{5, 720, 480, Bytes(100, 1)}, {9, 720, 480, Bytes(100, 2)}}, {}, "x.ty");
    two.resize(8 + 132 + 40);
    velmora::test::WriteFile(dir / "two.key", two);
    KeyFrames partial;
    std::string message;
    ASSERT_TRUE(partial.Open((dir / "two.key").string(), message)) << message;
    EXPECT_EQ(partial.lastKeyFrame(), 0);
    EXPECT_FALSE(partial.problems().empty());
}

}  // namespace
}  // namespace velmora::quillcut::test
