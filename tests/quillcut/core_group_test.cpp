// Groups of pictures read again from the recording a key file names: for
// every recorder family, a .tmf container and a recording with a bad chunk
// the group holds exactly the recording's pictures from the key frame on,
// its field list counts the fields ffprobe counts (two a frame, three and
// two in turn on a 3:2 pulldown recording), and the frame
// editor's rules for marking and playing hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "cli_run.h"
#include "common/find_tool.h"
#include "tests/mux/mux_media.h"
#include "quillcut/core/editor.h"
#include "quillcut/core/field_list.h"
#include "quillcut/core/frame_editor.h"
#include "quillcut/core/group_reader.h"
#include "quillcut/core/key_frames.h"
#include "quillcut_test_support.h"

namespace velmora::quillcut {
namespace {

namespace tg = velmora::tygen;
namespace fs = std::filesystem;

struct GroupCase {
    const char* name;
    tg::Family family;
    tg::VideoRate rate;
    std::vector<std::string> faults;
    const char* file;
    bool pulldown = false;  // film with 3:2 pulldown: one picture in two shows three fields
};

// A five-second recording as `file` in `dir`, its key file made and opened.
void OpenKeyedRecording(const test::KeyCase& c, const velmora::test::ScratchDir& dir, const char* file,
                        clitest::Recording& rec, KeyFrames& keys) {
    fs::path keyFile;
    ASSERT_EQ(test::MakeKeyFile(c, 5, dir.path(), rec, keyFile, file), "");
    std::string message;
    ASSERT_TRUE(keys.Open(keyFile.string(), message)) << message;
}

class GroupReadTest : public ::testing::TestWithParam<GroupCase> {};

TEST_P(GroupReadTest, TheGroupIsTheRecordingsPicturesFromTheKeyFrameOn) {
    const GroupCase& c = GetParam();
    velmora::test::ScratchDir dir;
    clitest::Recording rec;
    KeyFrames keys;
    ASSERT_NO_FATAL_FAILURE(
        OpenKeyedRecording({c.name, c.family, c.rate, c.faults, c.pulldown}, dir, c.file, rec, keys));
    ASSERT_GE(keys.lastKeyFrame(), 4);
    // The fields of every picture of the recording by time stamp: the
    // manifest's, and ffprobe's where ffmpeg reads the file (not a .tmf).
    const fs::path input = dir / c.file;
    std::map<uint32_t, uint8_t> made, probed;
    for (const tg::ManifestPicture& p : rec.m.pictures) made[p.pts] = static_cast<uint8_t>(p.fields);
    if (input.extension() == ".ty") {
        const clitest::CliResult p = clitest::RunProgram(
            {"ffprobe", "-v", "error", "-show_entries", "frame=pts,repeat_pict", "-of", "csv=p=0", input.string()});
        ASSERT_EQ(p.status, 0) << p.err;
        std::istringstream in(p.out);
        for (std::string line; std::getline(in, line);) {
            unsigned long long pts = 0;
            int repeat = 0;
            if (std::sscanf(line.c_str(), "%llu,%d", &pts, &repeat) == 2)
                probed[static_cast<uint32_t>(pts)] = static_cast<uint8_t>(repeat ? 3 : 2);
        }
    }

    GroupReader reader;
    for (int32_t k : {1, 3}) {
        SCOPED_TRACE(k);
        KeyRecordHeader record;
        ASSERT_TRUE(keys.Record(k, record));
        std::vector<GroupPicture> group;
        ASSERT_EQ(reader.ReadGroup(keys.SourcePath(), record, keys.badChunks(), group), GroupReadResult::kOk);
        // The manifest's pictures in decode order from the key frame on.
        const auto first = std::find_if(rec.m.pictures.begin(), rec.m.pictures.end(),
                                        [&](const tg::ManifestPicture& p) { return p.pts == record.pts; });
        ASSERT_NE(first, rec.m.pictures.end());
        ASSERT_GE(static_cast<size_t>(rec.m.pictures.end() - first), group.size());
        for (size_t i = 0; i < group.size(); ++i) {
            const tg::ManifestPicture& p = first[static_cast<ptrdiff_t>(i)];
            EXPECT_EQ(group[i].pts, p.pts) << i;
            EXPECT_EQ(group[i].codingType, p.type == 'I' ? 1 : p.type == 'P' ? 2 : 3) << i;
            const auto want = rec.video.Bytes(rec.video.pictures[p.source]);
            EXPECT_TRUE(std::equal(want.begin(), want.end(), group[i].data.begin())) << i;
        }
        TrimGroup(group);
        // From the key frame to the next one and the B-pictures after it.
        size_t keysIn = 0;
        uint32_t nextKey = 0;
        for (const GroupPicture& p : group) {
            keysIn += p.codingType == 1;
            if (p.codingType == 1 && p.pts != record.pts) nextKey = p.pts;
        }
        EXPECT_EQ(keysIn, 2u);
        EXPECT_EQ(group.back().codingType, 3);
        FieldList fields;
        std::string error;
        ASSERT_TRUE(DecodeFields(group, fields, error)) << error;
        // Its field list counts the fields ffprobe counts for the group's
        // pictures in display order (three for one that repeats a field).
        auto inGroup = [&](const std::map<uint32_t, uint8_t>& all) {
            std::vector<uint8_t> out;
            for (auto it = all.lower_bound(record.pts); it != all.end() && it->first < nextKey; ++it)
                out.push_back(it->second);
            return out;
        };
        const std::vector<uint8_t> want = inGroup(made);
        if (!probed.empty()) {
            EXPECT_EQ(inGroup(probed), want);
        }
        EXPECT_EQ(want.size(), c.rate == tg::VideoRate::k25 || c.pulldown ? 12u : 15u);
        EXPECT_EQ(FieldsPerFrame(fields), want);
        EXPECT_EQ(std::count(want.begin(), want.end(), 3), c.pulldown ? 6 : 0);
        EXPECT_TRUE(fields[0].topField);
        EXPECT_FALSE(fields[1].topField);
    }
    // A key file of a program stream names no chunks.
    KeyRecordHeader none;
    none.chunkOffsetLo = none.chunkOffsetHi = 0xFFFFFFFFu;
    std::vector<GroupPicture> group;
    EXPECT_EQ(reader.ReadGroup(keys.SourcePath(), none, {}, group), GroupReadResult::kNoOffset);
    KeyRecordHeader late;
    late.chunkOffsetLo = static_cast<uint32_t>(rec.m.tyBytes);
    EXPECT_EQ(reader.ReadGroup(keys.SourcePath(), late, {}, group), GroupReadResult::kEnded);
    EXPECT_EQ(reader.ReadGroup((dir / "gone.ty").string(), late, {}, group), GroupReadResult::kCannotOpen);
}

INSTANTIATE_TEST_SUITE_P(
    Recordings, GroupReadTest,
    ::testing::Values(GroupCase{"dtivo", tg::Family::kDTivo, tg::VideoRate::k2997, {}, "show.ty"},
                      GroupCase{"series2_25hz", tg::Family::kSeries2, tg::VideoRate::k25, {}, "show.ty"},
                      GroupCase{"standalone", tg::Family::kStandalone, tg::VideoRate::k2997, {}, "show.ty"},
                      GroupCase{"tmf", tg::Family::kDTivo, tg::VideoRate::k2997, {"tmf"}, "show.tmf"},
                      GroupCase{"bad_chunk", tg::Family::kDTivo, tg::VideoRate::k2997, {"bad-chunk@1.5"}, "show.ty"},
                      GroupCase{"pulldown", tg::Family::kDTivo, tg::VideoRate::k2997, {}, "show.ty", true}),
    [](const ::testing::TestParamInfo<GroupCase>& i) { return std::string(i.param.name); });

// Empty chunks (a hole in the file, read as zeros) put between the key
// frame's chunks and the rest of the group: a short stretch is read through,
// one that takes the reading past its 64 MiB bound ends it as a stream that
// ended, not by reading on to the end of the file.
TEST(GroupReadBoundTest, AGroupPastTheReadBoundIsAStreamThatEnded) {
    velmora::test::ScratchDir dir;
    clitest::Recording rec;
    KeyFrames keys;
    ASSERT_NO_FATAL_FAILURE(
        OpenKeyedRecording({"dtivo", tg::Family::kDTivo, tg::VideoRate::k2997, {}}, dir, "show.ty", rec, keys));
    const fs::path input = dir / "show.ty";
    KeyRecordHeader record;
    ASSERT_TRUE(keys.Record(1, record));
    const std::vector<uint8_t> bytes = velmora::test::ReadFile(input);
    constexpr uint64_t kChunk = 131072;
    const uint64_t split = (record.chunkOffset() / kChunk + 2) * kChunk;
    ASSERT_LT(split, bytes.size());

    struct Case {
        uint64_t emptyChunks;
        GroupReadResult result;
    };
    const Case cases[] = {{4, GroupReadResult::kOk}, {kMaxGroupReadBytes / kChunk, GroupReadResult::kEnded}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.emptyChunks);
        const fs::path gapped = dir / ("gap" + std::to_string(c.emptyChunks) + ".ty");
        {
            std::ofstream out(gapped, std::ios::binary);
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(split));
            out.seekp(static_cast<std::streamoff>(split + c.emptyChunks * kChunk));
            out.write(reinterpret_cast<const char*>(bytes.data() + split),
                      static_cast<std::streamsize>(bytes.size() - split));
            ASSERT_TRUE(out.good());
        }
        GroupReader reader;
        std::vector<GroupPicture> group;
        EXPECT_EQ(reader.ReadGroup(gapped.string(), record, {}, group), c.result);
        if (c.result == GroupReadResult::kOk) {
            ASSERT_FALSE(group.empty());
            EXPECT_EQ(group.front().pts, record.pts);
        }
    }
}

TEST(FieldListTest, AFrameThatRepeatsItsFirstFieldGivesThreeEntries) {
    // A 23.976 Hz source coded with 3:2 pulldown flags.
    velmora::test::ScratchDir dir;
    const fs::path film = dir / "film.y4m", m2v = dir / "film.m2v";
    ASSERT_EQ(clitest::RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                   "testsrc=size=720x480:rate=24000/1001", "-frames:v", "30", "-pix_fmt", "yuv420p",
                                   "-f", "yuv4mpegpipe", film.string()})
                  .status,
              0);
    ASSERT_EQ(clitest::RunProgram({FindTool("mpeg2enc").path.string(), "-v", "0", "-f", "8", "-p", "-g", "12", "-G",
                                   "12", "-o", m2v.string(), film.string()})
                  .status,
              0);
    const std::vector<velmora::test::Unit> units = muxtest::SplitPictures(velmora::test::ReadFile(m2v), 90000, 3754);
    size_t second = 1;
    while (second < units.size() && units[second].type != 1) ++second;
    ASSERT_LT(second, units.size());
    std::vector<GroupPicture> group;
    for (size_t i = second; i < units.size(); ++i) group.push_back({units[i].data, units[i].pts, units[i].type});
    TrimGroup(group);
    FieldList fields;
    std::string error;
    ASSERT_TRUE(DecodeFields(group, fields, error)) << error;
    // ffprobe's repeat_pict of the same pictures, in display order.
    const clitest::CliResult probe = clitest::RunProgram(
        {"ffprobe", "-v", "error", "-show_entries", "frame=repeat_pict", "-of", "csv=p=0", m2v.string()});
    std::vector<uint8_t> all;
    std::istringstream in(probe.out);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) all.push_back(line[0] == '1' ? 3 : 2);
    const std::vector<uint8_t> perFrame = FieldsPerFrame(fields);
    ASSERT_EQ(perFrame.size(), 12u);
    const size_t first = (group.front().pts - 90000) / 3754;
    ASSERT_LE(first + perFrame.size(), all.size());
    EXPECT_EQ(perFrame, std::vector<uint8_t>(all.begin() + static_cast<ptrdiff_t>(first),
                                             all.begin() + static_cast<ptrdiff_t>(first + perFrame.size())));
    EXPECT_NE(std::count(perFrame.begin(), perFrame.end(), 3), 0);
    // A repeated field is the first field once more.
    for (size_t i = 0; i + 2 < fields.size(); ++i)
        if (fields[i].frame == fields[i + 2].frame) EXPECT_EQ(fields[i].topField, fields[i + 2].topField);
}

TEST(GroupPreviewTest, ShowsEveryFieldThenTheKeyFrameAndKeepsTheGroup) {
    velmora::test::ScratchDir dir;
    clitest::Recording rec;
    fs::path key;
    ASSERT_EQ(test::MakeKeyFile({"dtivo", tg::Family::kDTivo, tg::VideoRate::k2997, {}}, 4, dir.path(), rec, key), "");
    test::ScriptedPrompts prompts;
    Editor editor(prompts);
    ASSERT_TRUE(editor.OpenKeyFile(key.string()));
    editor.SliderMoved(2);
    editor.PreviewGroup();
    ASSERT_EQ(editor.state(), EditorState::kPlaying) << (prompts.warnings.empty() ? "" : prompts.warnings.front());
    EXPECT_EQ(editor.playIntervalMs(), 15);
    EXPECT_EQ(editor.heldGroup(), 2);
    const uint64_t before = editor.pictureSerial();
    // The wait after each tick: a field period, and a pause once the last field is up.
    std::vector<int> waits;
    while (editor.PlayTick()) waits.push_back(editor.playIntervalMs());
    ASSERT_EQ(waits.size(), 30u);
    EXPECT_EQ(std::count(waits.begin(), waits.end() - 1, 15), 29);
    EXPECT_EQ(waits.back(), 15 + 250);
    EXPECT_EQ(editor.pictureSerial(), before + 31);  // each field, then the key frame
    EXPECT_EQ(editor.state(), EditorState::kIdle);
    EXPECT_EQ(editor.position(), 2);
    // Again on the same key frame: the held fields serve.
    editor.PreviewGroup();
    EXPECT_EQ(editor.state(), EditorState::kPlaying);
    editor.Stop();
    EXPECT_FALSE(editor.PlayTick());
    EXPECT_TRUE(prompts.warnings.empty());
}

TEST(FrameEditorTest, MarksAndPlaysAsTheModeSays) {
    // Ten fields of five frames.
    auto frame = std::make_shared<DecodedFrame>();
    FieldList list;
    for (int i = 0; i < 10; ++i) list.push_back({frame, i % 2 == 0});
    struct Case {
        FrameEditMode mode;
        int shown;
        bool marks;
        std::pair<int, int> play, playCut;
    };
    const Case cases[] = {
        {FrameEditMode::kStart, 0, false, {0, 9}, {0, 9}},  // a start on the key frame needs no editor
        {FrameEditMode::kStart, 5, true, {0, 4}, {5, 9}},
        {FrameEditMode::kEnd, 9, false, {0, 9}, {0, 0}},    // nor an end on the last field
        {FrameEditMode::kEnd, 4, true, {5, 9}, {0, 4}},
    };
    for (const Case& c : cases) {
        FrameEditor e(c.mode, list);
        e.Show(c.shown);
        EXPECT_EQ(e.SetCut(), c.marks);
        EXPECT_EQ(e.chosen(), c.marks ? c.shown : -1);
        EXPECT_EQ(e.CanClose(), c.marks);
        EXPECT_EQ(e.PlayRange(), c.play);
        EXPECT_EQ(e.PlayCutRange(), c.playCut);
        e.Cancel();
        EXPECT_EQ(e.chosen(), -1);
    }
    FrameEditor e(FrameEditMode::kEnd, list);
    EXPECT_EQ(e.Title(), "Velmora Frame Editor -> End Cut");
    e.Step(50);
    EXPECT_EQ(e.FrameField(), " 9/9");
    e.Step(-10);
    EXPECT_EQ(e.FrameField(), " 0/9");
    EXPECT_EQ(e.CutField(), " -1");
}

}  // namespace
}  // namespace velmora::quillcut
