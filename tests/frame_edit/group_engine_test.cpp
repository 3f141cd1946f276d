// libquorvex.so through its loader: the pictures it writes for each end of
// a cut are the source's own (ffmpeg decodes the same group identically),
// the YUV4MPEG header carries the source's size, rate, field order and
// aspect, and the loader's failures say what went wrong.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "common/field_frames.h"
#include "common/find_tool.h"
#include "common/run_process.h"
#include "tests/mux/mux_media.h"
#include "tests/support/scratch_dir.h"
#include "velmora/output/group_decoder_library.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using test::Unit;

fs::path FakeGroupEngineDir(const char* variant) {
    return fs::path(VELMORA_BINARY_DIR) / "fake_group_engines" / variant;
}

// The nodes of the group opened by the I-picture `first`: up to the next
// I-picture and the B-pictures after it, as a multiplexer hands them over.
struct Group {
    // Each node's next pointer leads into this vector's own buffer. Moving a Group keeps the chain
    // intact, but a copy would still point into the original's nodes.
    std::vector<QuorvexNode> nodes;
    uint32_t startPts = 0, endPts = 0;
};
// Units are in coded order, so `first` must index an I-picture and the scan below finds where the
// following group opens. When no further I-picture exists, endPts stays at 0xFFFFFFFF and the
// nodes run to the end of the stream.
Group GroupAt(const std::vector<Unit>& units, size_t first) {
    Group g;
    g.startPts = units[first].pts;
    size_t end = first + 1;
    while (end < units.size() && units[end].type != 1) ++end;
    g.endPts = end < units.size() ? units[end].pts : 0xFFFFFFFFu;
    // Steps past the next I-picture so that it joins the nodes. The B-pictures coded right after
    // it are shown before it and need it as a reference, so the last display pictures of this
    // group could not be decoded without it.
    if (end < units.size()) ++end;
    while (end < units.size() && units[end].type == 3) ++end;
    for (size_t i = first; i < end; ++i) {
        QuorvexNode n{};
        n.type = 1;
        n.size = n.alloc = static_cast<uint32_t>(units[i].data.size());
        n.pts = units[i].pts;
        // Only the address is stored: the bytes stay owned by `units`, so the Group must not be
        // used once that vector is refilled.
        n.data = units[i].data.data();
        g.nodes.push_back(n);
    }
    // Linking waits until every node is in place, because push_back may move the buffer and leave
    // earlier addresses dangling. The last node keeps the null next from its value-initialisation,
    // which ends the chain.
    for (size_t i = 0; i + 1 < g.nodes.size(); ++i) g.nodes[i].next = &g.nodes[i + 1];
    return g;
}

struct Y4m {
    std::string header;
    std::vector<std::vector<uint8_t>> frames;
};
// Expects one header line, then for each picture a line that is exactly FRAME followed by
// frameBytes raw bytes. A picture cut short is dropped rather than padded, so truncation shows up
// as a wrong frame count in the caller.
Y4m ReadY4m(const fs::path& path, size_t frameBytes) {
    Y4m y;
    std::ifstream in(path, std::ios::binary);
    std::getline(in, y.header);
    std::string tag;
    while (std::getline(in, tag) && tag == "FRAME") {
        std::vector<uint8_t> f(frameBytes);
        in.read(reinterpret_cast<char*>(f.data()), static_cast<std::streamsize>(frameBytes));
        if (static_cast<size_t>(in.gcount()) != frameBytes) break;
        y.frames.push_back(std::move(f));
    }
    return y;
}

std::vector<uint8_t> ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The ASSERT needs a void function and leaves only this one; a caller goes on after a failure
// unless it checks for it, as with ASSERT_NO_FATAL_FAILURE.
void RunTool(const std::vector<std::string>& argv) {
    ProcessOptions o;
    o.mergeOutput = true;
    const ProcessResult r = RunProcess(argv, o);
    ASSERT_TRUE(r.Succeeded()) << QuoteCommandLine(argv) << ": " << r.Outcome() << "\n" << r.out;
}

class GroupEngineTest : public ::testing::Test {
protected:
    static constexpr int kW = 720, kH = 480;
    // 4:2:0 holds a full luma plane and two quarter-size chroma planes: 720 * 480 * 3 / 2 = 518400
    // bytes.
    static constexpr size_t kFrameBytes = kW * kH * 3 / 2;

    void SetUp() override {
        ASSERT_EQ(lib.Load(), 0);
        // Setup is called through a pointer that Load fills in, so it must come second. It takes
        // the height before the width.
        ASSERT_EQ(lib.setup(kH, kW), 0);
    }
    void TearDown() override {
        // GoogleTest runs TearDown even after a fatal failure in SetUp, so the entry point may be
        // called only if the library did load.
        if (lib.loaded()) lib.shutdown();
    }
    // 45 interlaced pictures, groups of 15 with two B-pictures, 4:3.
    void MakeSource(const char* rate, uint32_t ticks) {
        muxtest::VideoSpec spec;
        spec.size = "720x480";
        spec.rate = rate;
        spec.frameTicks = ticks;
        spec.frames = 45;
        spec.gop = 15;
        spec.bitrate = "4M";
        spec.extra = {"-flags", "+ilme+ildct", "-top", "1", "-aspect", "4:3"};
        units = muxtest::EncodeVideo(spec, 90000);
        std::ofstream(dir / "src.m2v", std::ios::binary).write(
            reinterpret_cast<const char*>(muxtest::Concat(units).data()),
            static_cast<std::streamsize>(muxtest::Concat(units).size()));
        DecodeReference(ticks);
    }
    void DecodeReference(uint32_t ticks) {
        // The -y matters because a test that loops over rates writes the same file names again in
        // the same scratch directory.
        RunTool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", (dir / "src.m2v").string(), "-f", "rawvideo", "-pix_fmt",
             "yuv420p", (dir / "ref.yuv").string()});
        reference = ReadAll(dir / "ref.yuv");
        frameTicks = ticks;
    }
    // The reference is in display order, so a time stamp gives the index directly: 135045 at 3003
    // ticks is (135045 - 90000) / 3003 = picture 15. The 90000 must match the first time stamp
    // given to the units. Returns null when the picture would run past the decoded data.
    const uint8_t* ReferenceFrame(uint32_t pts) const {
        const size_t i = (pts - 90000) / frameTicks;
        return i * kFrameBytes + kFrameBytes <= reference.size() ? reference.data() + i * kFrameBytes : nullptr;
    }
    // Gives the index in coded order, not display order. The second of three groups has another
    // after it, so GroupAt finds a real endPts; 0 comes back if there are fewer than two
    // I-pictures.
    size_t SecondKeyFrame() const {
        size_t seen = 0;
        for (size_t i = 0; i < units.size(); ++i)
            if (units[i].type == 1 && ++seen == 2) return i;
        return 0;
    }

    test::ScratchDir dir{"quorvex"};
    GroupDecoderLibrary lib;
    std::vector<Unit> units;
    std::vector<uint8_t> reference;
    uint32_t frameTicks = 3003;
};

TEST_F(GroupEngineTest, WritesTheSourcePicturesOfEachEndOfTheCut) {
    for (const auto& [rate, ticks, f] : {std::tuple{"30000/1001", 3003u, "F30000:1001"}, {"25", 3600u, "F25:1"}}) {
        SCOPED_TRACE(rate);
        ASSERT_NO_FATAL_FAILURE(MakeSource(rate, ticks));
        const Group g = GroupAt(units, SecondKeyFrame());
        ASSERT_EQ((g.endPts - g.startPts) / ticks, 15u);
        // which, field entry -> the display pictures (from the group's first) written.
        struct Case {
            int which, entry, from, to;
        };
        // An entry is one field, so 15 pictures give entries 0 to 29. A start entry of 7 keeps
        // entries 0 to 6, which touch pictures 0 to 3, hence four pictures; 8 keeps 0 to 7 and
        // gives the same four. An end entry is itself cut: 7 removes entries 0 to 7, so writing
        // begins at picture 4, and 29 leaves nothing.
        const Case cases[] = {
            {QUORVEX_CUT_START, 0, 0, 0},  {QUORVEX_CUT_START, 7, 0, 4},  {QUORVEX_CUT_START, 8, 0, 4},
            {QUORVEX_CUT_START, 29, 0, 15}, {QUORVEX_CUT_END, 0, 1, 15},   {QUORVEX_CUT_END, 7, 4, 15},
            {QUORVEX_CUT_END, 29, 15, 15},
        };
        int n = 0;
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "which " << c.which << " entry " << c.entry);
            // The counter restarts for each rate, so the p or n suffix keeps the names apart. A
            // reused name would make the call fail, since the library refuses a file that already
            // exists.
            const fs::path out = dir / ("out" + std::to_string(n++) + std::string(rate == std::string("25") ? "p" : "n") + ".y4m");
            const int written = lib.decodeData(out.c_str(), g.nodes.data(), c.which, c.entry);
            ASSERT_EQ(written, c.to - c.from);
            if (written == 0) {
                EXPECT_FALSE(fs::exists(out));
                continue;
            }
            const Y4m y = ReadY4m(out, kFrameBytes);
            // 4:3 at 720x480 means a pixel aspect of 8:9, as 720 * 8 / 9 = 640 and 640:480 is 4:3.
            // The "It" stands for interlaced, top field first, matching the encoder's -top 1.
            EXPECT_EQ(y.header, std::string("YUV4MPEG2 W720 H480 ") + f + " It A8:9 C420mpeg2");
            ASSERT_EQ(y.frames.size(), static_cast<size_t>(written));
            for (int i = 0; i < written; ++i) {
                // Picture 0 is the one at startPts. B-pictures coded after the opening I-picture
                // but shown before it belong to the previous group and must not be written.
                const uint8_t* ref = ReferenceFrame(g.startPts + static_cast<uint32_t>(c.from + i) * ticks);
                ASSERT_NE(ref, nullptr);
                EXPECT_TRUE(std::equal(y.frames[static_cast<size_t>(i)].begin(), y.frames[static_cast<size_t>(i)].end(), ref))
                    << "picture " << c.from + i;
            }
            // An independent reader sees the same stream.
            ProcessOptions o;
            const ProcessResult probe = RunProcess({"ffprobe", "-v", "error", "-count_frames", "-show_entries",
                                                    "stream=width,height,r_frame_rate,field_order,nb_read_frames",
                                                    "-of", "csv=p=0", out.string()}, o);
            EXPECT_EQ(probe.out, "720,480,tt," + std::string(rate == std::string("25") ? "25/1" : "30000/1001") +
                                     "," + std::to_string(written) + "\n");
        }
    }
}

TEST_F(GroupEngineTest, RepeatedFieldsCountAsTheFrameEditorListsThem) {
    // A 23.976 Hz source with 3:2 pulldown flags (repeat_first_field).
    RunTool({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=720x480:rate=24000/1001",
         "-frames:v", "36", "-pix_fmt", "yuv420p", "-f", "yuv4mpegpipe", (dir / "film.y4m").string()});
    RunTool({FindTool("mpeg2enc").path.string(), "-v", "0", "-f", "8", "-p", "-g", "12", "-G", "12", "-o",
         (dir / "src.m2v").string(), (dir / "film.y4m").string()});
    // One film frame lasts 90000 * 1001 / 24000 = 3753.75 ticks, rounded to 3754. The spacing is
    // uniform despite the repeated fields, so dividing by it yields a picture index.
    units = muxtest::SplitPictures(ReadAll(dir / "src.m2v"), 90000, 3754);
    ASSERT_NO_FATAL_FAILURE(DecodeReference(3754));
    const Group g = GroupAt(units, SecondKeyFrame());
    // The fields of each picture of the group as ffprobe reads them.
    ProcessOptions o;
    const ProcessResult frames = RunProcess({"ffprobe", "-v", "error", "-show_entries", "frame=repeat_pict", "-of",
                                             "csv=p=0", (dir / "src.m2v").string()}, o);
    std::vector<uint8_t> all;
    std::istringstream in(frames.out);
    // Lines "1," or "0,"; the empty ones are the frames' side data.
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) all.push_back(line[0] == '1' ? 3 : 2);
    // Turns the group's time stamps into a range of display pictures, to pick that group's field
    // counts out of the whole stream's list.
    const size_t first = (g.startPts - 90000) / 3754, count = (g.endPts - g.startPts) / 3754;
    ASSERT_LE(first + count, all.size());
    const std::vector<uint8_t> fields(all.begin() + static_cast<ptrdiff_t>(first),
                                      all.begin() + static_cast<ptrdiff_t>(first + count));
    // Without a three-field picture the group would count just like the plain interlaced one, and
    // the test would prove nothing about repeats.
    ASSERT_NE(std::count(fields.begin(), fields.end(), 3), 0);
    int n = 0;
    // Twelve pictures alternating three and two fields make 30 entries, so going up to 39 also
    // compares both sides past the end of such a group.
    for (int entry = 0; entry < 40; entry += 3) {
        SCOPED_TRACE(entry);
        // The increment sits in the second name, so both files of a round carry the same number
        // and the next round gets fresh ones.
        const fs::path s = dir / ("s" + std::to_string(n) + ".y4m"), e = dir / ("e" + std::to_string(n++) + ".y4m");
        EXPECT_EQ(lib.decodeData(s.c_str(), g.nodes.data(), QUORVEX_CUT_START, entry),
                  FramesBeforeCutStart(fields, entry));
        // The helper gives the index of the first picture kept, while the library returns how many
        // it wrote, so the index is taken from the group's count.
        EXPECT_EQ(lib.decodeData(e.c_str(), g.nodes.data(), QUORVEX_CUT_END, entry),
                  static_cast<int>(count) - FirstFrameAfterCutEnd(fields, entry));
    }
}

TEST_F(GroupEngineTest, RefusesWhatItCannotDecode) {
    ASSERT_NO_FATAL_FAILURE(MakeSource("30000/1001", 3003));
    Group g = GroupAt(units, SecondKeyFrame());
    const fs::path out = dir / "x.y4m";
    // No group, a group that opens with a P-picture, another end, a size
    // other than the setup's.
    EXPECT_LT(lib.decodeData(out.c_str(), nullptr, QUORVEX_CUT_START, 3), 0);
    // The node after the opening I-picture is a P-picture in coded order, so the chain starts
    // without its reference.
    EXPECT_LT(lib.decodeData(out.c_str(), &g.nodes[1], QUORVEX_CUT_START, 3), 0);
    EXPECT_LT(lib.decodeData(out.c_str(), g.nodes.data(), 2, 3), 0);
    // Setup may be called again to change the size; here it succeeds with 576 lines, and the
    // 480-line group no longer matches.
    ASSERT_EQ(lib.setup(576, 720), 0);
    EXPECT_LT(lib.decodeData(out.c_str(), g.nodes.data(), QUORVEX_CUT_START, 3), 0);
    EXPECT_FALSE(fs::exists(out));
    EXPECT_NE(lib.setup(0, 720), 0);
    EXPECT_NE(lib.setup(480, 5000), 0);
    // An existing file is never replaced.
    ASSERT_EQ(lib.setup(kH, kW), 0);
    // The temporary stream closes at the end of this statement, so the four bytes are on disk
    // before the library is called.
    std::ofstream(out) << "mine";
    EXPECT_LT(lib.decodeData(out.c_str(), g.nodes.data(), QUORVEX_CUT_START, 3), 0);
    EXPECT_EQ(ReadAll(out).size(), 4u);
}

TEST(GroupDecoderLibraryTest, FailuresSayWhatWentWrong) {
    test::ScratchDir empty("quorvex-none");
    struct Case {
        std::vector<fs::path> dirs;
        int result;
        const char* firstLine;
    };
    // The second case names the directory that does hold the library, but by a relative path, and
    // still expects -1: only the form of the path makes it fail.
    const Case cases[] = {
        {{empty.path()}, -1, "Could not open the Framedec.dll...\n"},
        {{fs::relative(ProgramDirectory())}, -1, "Could not open the Framedec.dll...\n"},
        {{FakeGroupEngineDir("no_decode")}, -2, "Error in locating worker functions in the DLL!!!!\n"},
        {{FakeGroupEngineDir("bad_version")}, -3, "Version Error: Leaving!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dirs.front().string());
        GroupDecoderLibrary lib;
        ::testing::internal::CaptureStdout();
        const int r = lib.Load(c.dirs);
        // The loader reports on standard output, so the capture has to end before the checks can
        // compare the text.
        const std::string said = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(r, c.result);
        EXPECT_FALSE(lib.loaded());
        // Every kind of failure, a wrong version included, must leave the pointer null so that no
        // caller can reach a rejected library.
        EXPECT_EQ(lib.decodeData, nullptr);
        // Only the opening of the output is compared, so further lines may follow it.
        EXPECT_EQ(said.substr(0, std::string(c.firstLine).size()), c.firstLine) << said;
    }
    // The program's directory comes first, then the installed one.
    const std::vector<fs::path> dirs = EngineLibraryDirs();
    ASSERT_GE(dirs.size(), 2u);
    EXPECT_EQ(dirs[0], ProgramDirectory());
    GroupDecoderLibrary lib;
    // The first directory has no library, so success here shows that the search moves on to the
    // next one.
    EXPECT_EQ(lib.Load({empty.path(), ProgramDirectory()}), 0);
    EXPECT_EQ(lib.path(), ProgramDirectory() / "libquorvex.so");
}

}  // namespace
}  // namespace velmora
