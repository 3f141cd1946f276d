// Segments by cut list and the A/V sync report of the split writer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_media.h"
#include "tests/support/case_name.h"
#include "velmora/core/job_context.h"
#include "velmora/output/split_writer.h"
#include "velmora/output/sync_report.h"

namespace velmora {
namespace {

using test::Exists;
using test::ReadFile;
using test::TempDir;

// Times are 90 kHz ticks, 90 to the millisecond. The line reports video minus audio, so 22500
// ticks more on the video side read as 250ms early.
struct SyncCase {
    uint32_t video, audio;
    const char* line;
};

// The wording follows the tick difference, not the printed number. Equal times give "-0ms" and
// "late", while a lead of 89 ticks truncates to 0ms but still says "early".
TEST(SyncReportTest, Lines) {
    const SyncCase cases[] = {
        {90000 + 22500, 90000, "\nA/V Sync Offset segment 1: 250ms (i.e. plays 250ms early!)\n"},
        {90000, 90000, "\nA/V Sync Offset segment 1: -0ms (i.e. plays 0ms late!)\n"},
        {90000, 90000 + 4500, "\nA/V Sync Offset segment 1: -50ms (i.e. plays 50ms late!)\n"},
        {90000 + 89, 90000, "\nA/V Sync Offset segment 1: 0ms (i.e. plays 0ms early!)\n"},
    };
    for (const SyncCase& c : cases) {
        std::string report;
        AppendSyncLine(report, 1, c.video, c.audio);
        EXPECT_EQ(report, c.line);
    }
}

// One packet: 'I', 'P' or 'B' (a picture of that type) or 'A' (an audio
// frame), its time in ms, and the payload byte that marks it.
struct Packet {
    char type;
    uint32_t ms;
    char tag;
};

// The stretch to be taken out, in milliseconds; the test turns it into ticks for the cut table.
struct Cut {
    uint32_t startMs, endMs;
};

// In the tables the tag 'x' marks a packet that must not reach any file. The pairs in files and
// the entries in syncLines are in segment order, and a pair beyond the last one listed is an
// error.
struct SegmentCase {
    const char* title;
    std::vector<Cut> cuts;
    std::vector<Packet> packets;
    // Per pair of files (base, -1, -2, ...): video tags, audio tags.
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> syncLines;
    // When false, the packets pile up without a Pump call between them, so video of a later
    // stretch can be queued before audio of an earlier one.
    bool pumpEach = true;  // Pump after every packet, as the parser does after every chunk
};
void PrintTo(const SegmentCase& c, std::ostream* os) { *os << c.title; }


std::string Text(const test::Bytes& b) { return std::string(b.begin(), b.end()); }

// Must equal the length of what test::BarePicture returns: an 8-byte picture header and a 6-byte
// slice. PacketNode puts the tag right after it.
constexpr size_t kPictureBytes = 14;

// The marks of the pictures in a video file.
std::string PictureTags(const test::Bytes& b) {
    // Each picture takes 15 bytes, so the tags sit at offsets 14, 29, 44 and so on. This holds
    // only while the file contains nothing but these pictures; one extra header would shift every
    // later tag.
    std::string s;
    for (size_t i = kPictureBytes; i < b.size(); i += kPictureBytes + 1) s += static_cast<char>(b[i]);
    return s;
}

// Builds the packet as a mux node whose payload can be recognised in the output: audio is the tag
// alone, video is a bare picture with the tag appended.
MuxNodePtr PacketNode(const Packet& p) {
    // A few ticks past the millisecond: packet times are whole milliseconds.
    uint32_t pts = p.ms * 90 + 45;
    if (p.type == 'A') return test::AudioNode({static_cast<uint8_t>(p.tag)}, pts);
    // 1, 2 and 3 are the MPEG picture coding types for I, P and B.
    test::Bytes pic = test::BarePicture(p.type == 'I' ? 1 : p.type == 'P' ? 2 : 3);
    pic.push_back(static_cast<uint8_t>(p.tag));
    return test::VideoNode(pic, pts);
}

class SegmentTest : public ::testing::TestWithParam<SegmentCase> {};

// Fills the cut table, feeds the packets through one writer, then compares the tags in each pair
// of files and the sync lines in the log. The inner block ends the writer's life before the files
// are read.
TEST_P(SegmentTest, WritesEachKeptStretchToItsOwnPair) {
    const SegmentCase& c = GetParam();
    TempDir dir;
    Settings s;
    StringReport report;
    JobContext ctx(s, &report);
    for (const Cut& cut : c.cuts) {
        // Entries are appended in case order and cutCount grows with them, all before the writer
        // is built.
        CutEntry& e = ctx.cuts.cutTable[static_cast<size_t>(ctx.cuts.cutCount++)];
        e.start = cut.startMs * 90;
        e.end = cut.endMs * 90;
    }
    {
        SplitWriter w(ctx);
        ASSERT_EQ(w.Open(dir / "show.ty"), 0);
        ASSERT_EQ(w.Begin(StreamInfo{}), 1);
        for (const Packet& p : c.packets) {
            w.AddPacket(PacketNode(p));
            if (c.pumpEach) w.Pump(PumpMode::kRoutine);
        }
        w.Close();
        EXPECT_FALSE(w.failed());
    }
    // The first pair has no counter and pair i has "-i", so three pairs are show.ty, show.ty-1 and
    // show.ty-2.
    for (size_t i = 0; i < c.files.size(); ++i) {
        std::string base = i == 0 ? dir / "show.ty" : dir / ("show.ty-" + std::to_string(i));
        EXPECT_EQ(PictureTags(ReadFile(base + ".m2v")), c.files[i].first) << base;
        EXPECT_EQ(Text(ReadFile(base + ".m2a")), c.files[i].second) << base;
    }
    // With one expected pair this looks for show.ty-1.m2v, which catches a segment opened without
    // need.
    EXPECT_FALSE(Exists(dir / ("show.ty-" + std::to_string(c.files.size()) + ".m2v")));
    // The lines are joined before the search, so they must stand in the log in this order with
    // nothing between them.
    std::string want = "\n";
    for (const std::string& l : c.syncLines) want += l;
    EXPECT_NE(report.log.find(want + "\n"), std::string::npos) << report.log;
    // Counts the reports so that an additional one fails too. The step past each hit keeps the
    // search from finding the same place for ever.
    size_t lines = 0;
    for (size_t pos = 0; (pos = report.log.find("A/V Sync Offset", pos)) != std::string::npos; ++pos) ++lines;
    EXPECT_EQ(lines, c.syncLines.size());
}

// Each offset is the time of the first picture written minus that of the first audio frame
// written. In the I-picture case that is 2300 - 2100 = 200; the B-picture at 2200 is shown earlier
// but written later, so it does not count. A cut from time zero gives one pair, as the picture
// kept at 0 shares it with what follows the cut. Video after a cut that never gets audio opens no
// pair, although the first stretch is still written.
INSTANTIATE_TEST_SUITE_P(
    Cuts, SegmentTest,
    ::testing::Values(
        SegmentCase{"no cut list",
                    {},
                    {{'A', 900, 'a'}, {'I', 1000, 'v'}, {'A', 1024, 'b'}, {'I', 1033, 'w'}},
                    {{"vw", "ab"}},
                    {"\nA/V Sync Offset segment 1: 100ms (i.e. plays 100ms early!)\n"}},
        // Cut edges are whole milliseconds: a packet at 1000 ms or 2000 ms is kept.
        SegmentCase{"packet at a cut edge kept",
                    {{1000, 2000}},
                    {{'I', 500, '1'},
                     {'A', 500, 'a'},
                     {'I', 1000, '2'},
                     {'A', 1000, 'b'},
                     {'I', 1001, 'x'},
                     {'A', 1500, 'x'},
                     {'I', 1999, 'x'},
                     {'I', 2000, '3'},
                     {'A', 2010, 'c'},
                     {'I', 2500, '4'}},
                    {{"12", "ab"}, {"34", "c"}},
                    {"\nA/V Sync Offset segment 1: -0ms (i.e. plays 0ms late!)\n",
                     "\nA/V Sync Offset segment 2: -10ms (i.e. plays 10ms late!)\n"}},
        SegmentCase{"cut from time zero",
                    {{0, 1000}},
                    {{'I', 0, '0'}, {'I', 400, 'x'}, {'A', 400, 'x'}, {'I', 1000, '1'}, {'A', 1200, 'a'}, {'I', 1500, '2'}},
                    {{"012", "a"}},
                    {"\nA/V Sync Offset segment 1: -1200ms (i.e. plays 1200ms late!)\n"}},
        SegmentCase{"two cuts give three pairs",
                    {{1000, 2000}, {3000, 4000}},
                    {{'I', 0, '1'},
                     {'A', 10, 'a'},
                     {'I', 1500, 'x'},
                     {'A', 1500, 'x'},
                     {'I', 2500, '2'},
                     {'A', 2450, 'b'},
                     {'A', 2990, 'c'},
                     {'I', 3500, 'x'},
                     {'A', 3500, 'x'},
                     {'A', 4200, 'd'},
                     {'I', 4500, '3'}},
                    {{"1", "a"}, {"2", "bc"}, {"3", "d"}},
                    {"\nA/V Sync Offset segment 1: -10ms (i.e. plays 10ms late!)\n",
                     "\nA/V Sync Offset segment 2: 50ms (i.e. plays 50ms early!)\n",
                     "\nA/V Sync Offset segment 3: 300ms (i.e. plays 300ms early!)\n"}},
        // Audio of the first stretch that is still queued when the second
        // stretch's video starts it belongs to the first pair of files.
        SegmentCase{"late audio of a stretch stays in its files",
                    {{1000, 2000}},
                    {{'I', 0, '1'}, {'A', 0, 'a'}, {'I', 1500, 'x'}, {'I', 2100, '2'}, {'A', 900, 'b'}, {'A', 1500, 'x'},
                     {'A', 2100, 'c'}},
                    {{"1", "ab"}, {"2", "c"}},
                    {"\nA/V Sync Offset segment 1: -0ms (i.e. plays 0ms late!)\n",
                     "\nA/V Sync Offset segment 2: -0ms (i.e. plays 0ms late!)\n"},
                    false},
        // Decode order: B-pictures shown before their I- or P-picture arrive
        // after it, so pictures of the stretch before a cut follow one inside
        // it, and pictures inside a cut follow the first one kept after it.
        SegmentCase{"pictures in decode order around the cut edges",
                    {{1000, 2000}},
                    {{'I', 880, '1'},
                     {'A', 880, 'a'},
                     {'P', 1080, 'x'},
                     {'B', 960, '2'},
                     {'B', 1000, '3'},
                     {'A', 990, 'b'},
                     {'A', 1500, 'x'},
                     {'I', 2000, '4'},
                     {'B', 1920, 'x'},
                     {'B', 1960, 'x'},
                     {'A', 2005, 'c'},
                     {'P', 2120, '5'},
                     {'B', 2040, '6'}},
                    {{"123", "ab"}, {"456", "c"}},
                    {"\nA/V Sync Offset segment 1: -0ms (i.e. plays 0ms late!)\n",
                     "\nA/V Sync Offset segment 2: -5ms (i.e. plays 5ms late!)\n"}},
        SegmentCase{"stretch after a cut starts at an I-picture",
                    {{1000, 2000}},
                    {{'I', 0, '1'},
                     {'A', 0, 'a'},
                     {'P', 1500, 'x'},
                     {'A', 1500, 'x'},
                     {'P', 2100, 'x'},
                     {'B', 2050, 'x'},
                     {'A', 2100, 'b'},
                     {'I', 2300, '2'},
                     {'B', 2200, '3'},
                     {'A', 2400, 'c'}},
                    {{"1", "a"}, {"23", "bc"}},
                    {"\nA/V Sync Offset segment 1: -0ms (i.e. plays 0ms late!)\n",
                     "\nA/V Sync Offset segment 2: 200ms (i.e. plays 200ms early!)\n"}},
        SegmentCase{"last stretch with video only is freed",
                    {{1000, 2000}},
                    {{'I', 0, '1'}, {'A', 0, 'a'}, {'I', 1500, 'x'}, {'A', 1500, 'x'}, {'I', 2500, 'y'}, {'I', 2600, 'y'}},
                    {{"1", "a"}},
                    {"\nA/V Sync Offset segment 1: -0ms (i.e. plays 0ms late!)\n"}}),
    [](const ::testing::TestParamInfo<SegmentCase>& info) { return test::CaseName(info.param.title); });

// Feeds video alone to a writer with a small limit. All twenty pictures must still arrive in
// order, and the log must say that the segment has no audio.
TEST(SegmentTest, StretchWithoutAudioIsNotHeldForEver) {
    TempDir dir;
    Settings s;
    StringReport report;
    JobContext ctx(s, &report);
    SplitWriter w(ctx);
    // Room for eight tagged pictures, 8 * 15 = 120 bytes. The loop adds 300 bytes, so the limit is
    // passed well before Close.
    w.pendingLimit = 8 * (kPictureBytes + 1);
    ASSERT_EQ(w.Open(dir / "show.ty"), 0);
    for (int i = 0; i < 20; ++i) {
        // Times run from 1000 to 1627 ms in steps of 33, and tags from 'a' to 't'.
        w.AddPacket(PacketNode({'I', 1000 + 33 * static_cast<uint32_t>(i), static_cast<char>('a' + i)}));
        w.Pump(PumpMode::kRoutine);
    }
    w.Close();
    EXPECT_EQ(PictureTags(ReadFile(dir / "show.ty.m2v")), "abcdefghijklmnopqrst");
    EXPECT_NE(report.log.find("Segment 1 has no audio"), std::string::npos) << report.log;
}

// A short recording without any audio (a VOB with AC-3, which the VOB input
// leaves in the stream) must not end with empty files.
TEST(SegmentTest, RecordingWithoutAudioStillGetsItsVideo) {
    // Unlike the test above, this one leaves the limit alone and never calls Pump. The message
    // also differs: it speaks of the whole recording, not of one segment.
    TempDir dir;
    Settings s;
    StringReport report;
    JobContext ctx(s, &report);
    SplitWriter w(ctx);
    ASSERT_EQ(w.Open(dir / "show.ty"), 0);
    for (int i = 0; i < 3; ++i) w.AddPacket(PacketNode({'I', 1000 + 33 * static_cast<uint32_t>(i), static_cast<char>('a' + i)}));
    w.Close();
    EXPECT_EQ(PictureTags(ReadFile(dir / "show.ty.m2v")), "abc");
    EXPECT_NE(report.log.find("The recording has no audio"), std::string::npos) << report.log;
}

}  // namespace
}  // namespace velmora
