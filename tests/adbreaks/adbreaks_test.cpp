// velmora-cli adbreaks: the detector's breaks proposed as a cut file on the
// recording's key frames, judged against the programme tygen made (which
// pictures are show, spot or black) and against the detector's own list.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <tuple>

#include "cli_run.h"
#include "common/clock_time.h"
#include "recording_expect.h"
#include "velmora/jobs/ad_break_cuts.h"

namespace velmora::test {
namespace {

namespace fs = std::filesystem;
namespace tg = velmora::tygen;
using clitest::CliResult;
using clitest::RunCli;

// --- the pure steps ---------------------------------------------------------

TEST(AdBreakEdl, ReadsTheDetectorsLinesAndRefusesTheRest) {
    // One EDL text and what the parser must make of it: the return value in `ok`, the list in
    // `breaks`. Refused texts carry an empty list.
    struct Case {
        const char* name;
        const char* text;
        bool ok;
        std::vector<std::pair<double, double>> breaks;
    };
    const Case cases[] = {
        {"empty", "", true, {}},
        {"as written", "0.00\t35.24\t0\n95.53\t140.97\t0\n", true, {{0, 35.24}, {95.53, 140.97}}},
        {"CR LF, blank lines, no action", "1.5 2.5\r\n\n  3 4 3\n", true, {{1.5, 2.5}, {3, 4}}},
        {"words", "abc def 0\n", false, {}},
        {"end before start", "5 4 0\n", false, {}},
        {"negative start", "-1 4 0\n", false, {}},
        {"not in order", "10 20 0\n5 8 0\n", false, {}},
        {"one number", "5\n", false, {}},
        {"not finite", "nan 5 0\n", false, {}},
        {"four numbers", "1 2 0 4\n", false, {}},
    };
    // A line is start, end and an optional action number, separated by any blanks. Starts must not
    // be negative, an end may not precede its start, and breaks must come in order. An empty text
    // is a valid list of no breaks.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<AdBreak> got;
        std::string error;
        ASSERT_EQ(ParseEdl(c.text, got, error), c.ok) << error;
        EXPECT_EQ(error.empty(), c.ok);
        // A refused text must leave no partial list. In "not in order" the first line, 10 to 20,
        // is good by itself, yet the result has to be empty once the second line fails.
        ASSERT_EQ(got.size(), c.breaks.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_DOUBLE_EQ(got[i].start, c.breaks[i].first);
            EXPECT_DOUBLE_EQ(got[i].end, c.breaks[i].second);
        }
    }
}

// Twenty key frames, one a group of 15 pictures at 29.97 Hz (0.5005 s),
// and the cut file's times of the recording's start and end.
struct TwentyGroups {
    // One group in 90 kHz ticks: 15 pictures of 3003 ticks are 45045.
    static constexpr uint32_t kStep = 15 * 3003;
    TwentyGroups() {
        // The first time stamp is far from zero, so a break's seconds must be taken relative to
        // the first key frame. Key 3 is then 3 * 0.5005 = 1.5015 s into the recording.
        for (uint32_t k = 0; k < 20; ++k) keys.push_back(900000000 + k * kStep);
    }
    // The text a cut line holds for key frame `k`, which must be 0 to 19 as the index is not
    // checked.
    std::string At(int k) const { return FormatClockTime(keys[static_cast<size_t>(k)]); }
    std::vector<uint32_t> keys;
};
// The end is the highest time a 32-bit 90 kHz stamp can hold in whole milliseconds: 2^32 / 90000 =
// 47721.858 s. Neither text is a key frame's own time.
const std::string kFirst = "00:00:00.000", kEnd = "13:15:21.858";

// Group-accurate proposals: a start goes to the next key frame and an end back to the previous
// one, so that show pictures are not cut. 1.2 s lies between keys 2 and 3 and becomes 3; 4.3 s
// lies between 8 and 9 and becomes 8.
TEST(AdBreakCuts, EdgesMoveInwardOntoKeyFrames) {
    const TwentyGroups groups;
    const std::vector<uint32_t>& keys = groups.keys;
    auto at = [&](int k) { return groups.At(k); };
    constexpr uint32_t kStep = TwentyGroups::kStep;
    struct Case {
        const char* name;
        std::vector<AdBreak> breaks;
        std::vector<std::string> cuts;
    };
    // An edge just beside a key frame counts as on it: 4.00 s is 4 ms before key 8 (4.004 s) and
    // still gives 8, not 7. For the same reason 1.6 to 2.0 s has both edges on key 4 and nothing
    // remains to cut. An end past key 19 (9.5095 s) becomes the recording's end, but a start past
    // it has no key frame left and gives no cut.
    const Case cases[] = {
        {"between key frames", {{1.2, 4.3}}, {at(3) + "   " + at(8)}},
        {"on key frames, to a hundredth", {{1.50, 4.00}}, {at(3) + "   " + at(8)}},
        {"from the start", {{0.0, 2.2}}, {kFirst + "   " + at(4)}},
        {"past the last key frame", {{8.9, 9.6}}, {at(18) + "   " + kEnd}},
        {"the whole recording", {{0.0, 30.0}}, {kFirst + "   " + kEnd}},
        {"less than a group", {{1.6, 2.0}}, {}},
        {"two that meet on a key frame are one", {{1.2, 3.0}, {3.0, 5.1}}, {at(3) + "   " + at(10)}},
        {"two apart", {{1.2, 2.6}, {6.1, 7.9}}, {at(3) + "   " + at(5), at(13) + "   " + at(15)}},
        {"after the last key frame", {{9.8, 9.9}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> got;
        for (const CutFileCut& cut : ProposeCuts(c.breaks, keys, 3003)) {
            // -1 in a field entry means the cut is at the group's edge, so without exact edges
            // both entries must be -1.
            EXPECT_EQ(cut.startFrame, -1);
            EXPECT_EQ(cut.endFrame, -1);
            got.push_back(cut.text);
        }
        EXPECT_EQ(got, c.cuts);
    }
    // Without key frames there is nowhere to put an edge, so a valid break still gives no cut.
    EXPECT_TRUE(ProposeCuts({{1, 2}}, {}, 3003).empty());
    // Time stamps that wrap past 2^32 keep their order.
    std::vector<uint32_t> wrapped;
    // Keys 0 to 2 run up to 0xFFFFFFFF and key 3 wraps round to 45044. The break from 0.7 to 2.2 s
    // snaps to keys 2 and 4, so its start time is numerically far above its end time. Sorting or
    // comparing the stamps as plain numbers would lose this cut.
    for (uint32_t k = 0; k < 6; ++k) wrapped.push_back(0xFFFFFFFFu - 2 * kStep + k * kStep);
    ASSERT_EQ(ProposeCuts({{0.7, 2.2}}, wrapped, 3003).size(), 1u);
    EXPECT_EQ(ProposeCuts({{0.7, 2.2}}, wrapped, 3003)[0].text,
              FormatClockTime(wrapped[2]) + "   " + FormatClockTime(wrapped[4]));
}

// With exact edges the times name the groups holding the edges and the two numbers give the field
// in each. At 29.97 Hz, 1.2 s is picture 36, which is 6 into group 2, so the start field is 2 * 6
// = 12. 4.3 s is picture 129, 9 into group 8; an end names the last field before it, 2 * 9 - 1 =
// 17.
TEST(AdBreakCuts, ExactEdgesAreTheBreaksOwnPictures) {
    // The same groups; an edge is the field entry of its picture in its group.
    const TwentyGroups groups;
    const std::vector<uint32_t>& keys = groups.keys;
    auto at = [&](int k) { return groups.At(k); };
    struct Case {
        const char* name;
        std::vector<AdBreak> breaks;
        std::vector<std::tuple<std::string, int, int>> cuts;
    };
    // An edge on a key frame needs no field and stays -1, except for a cut from a key frame to the
    // recording's end: 9.009 s is key 18, written as field 30 of group 17, just past that group's
    // 15 pictures. Two edges in one group give no cut. Breaks ending at picture 90 and starting
    // again at 96, both in group 6, become one cut.
    const Case cases[] = {
        // 1.2 s is picture 6 of group 2; 4.3 s picture 9 of group 8.
        {"inside groups", {{1.2, 4.3}}, {{at(2) + "   " + at(8), 12, 17}}},
        {"on key frames: group edges", {{1.50, 4.00}}, {{at(3) + "   " + at(8), -1, -1}}},
        {"from the start", {{0.0, 2.2}}, {{kFirst + "   " + at(4), -1, 11}}},
        {"to the end", {{8.9, 9.6}}, {{at(17) + "   " + kEnd, 24, -1}}},
        {"the whole recording", {{0.0, 30.0}}, {{kFirst + "   " + kEnd, -1, -1}}},
        {"to the end from a key frame", {{9.009, 9.6}}, {{at(17) + "   " + kEnd, 30, -1}}},
        {"both edges in one group", {{1.6, 1.9}}, {}},
        {"a show shorter than a group between", {{1.2, 3.0}, {3.2, 5.1}}, {{at(2) + "   " + at(10), 12, 5}}},
        {"two apart", {{1.2, 2.6}, {6.1, 7.9}}, {{at(2) + "   " + at(5), 12, 5}, {at(12) + "   " + at(15), 6, 23}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::tuple<std::string, int, int>> got;
        // The last argument asks for exact edges; the calls in the test above leave it out and get
        // key frame edges.
        for (const CutFileCut& cut : ProposeCuts(c.breaks, keys, 3003, true))
            got.emplace_back(cut.text, cut.startFrame, cut.endFrame);
        EXPECT_EQ(got, c.cuts);
    }
}

TEST(AdBreakFrameArray, BlackPicturesAreReadAndWidenTheBreaks) {
    // The layout the parser must cope with: a separator line before the column names, and names
    // with a blank in front. The bad cases below reuse this header so that only their rows are at
    // fault.
    const std::string header = "sep=,\nframe,brightness,scene_change,logo,uniform,sound,minY,MaxY,ar_ratio,goodEdge,"
                               "isblack,cutscene, MinX, MaxX\n";
    // Rows number frames from 1, while the parsed vector starts at 0, so row f + 1 describes
    // black[f]. Any black reason is written as the non-zero value 16. The rows end in CR LF
    // although the header ends in LF.
    std::string csv = header;
    // Pictures 3-6 and 10-11 black.
    for (int f = 0; f < 14; ++f)
        csv += std::to_string(f + 1) + ",50,0,0,0,100,10,470,0,0," + ((f >= 3 && f <= 6) || f >= 10 ? "16" : "0") +
               ",0,10,710\r\n";
    std::vector<bool> black;
    std::string error;
    ASSERT_TRUE(ParseFrameArray(csv, black, error)) << error;
    ASSERT_EQ(black.size(), 14u);
    // Checks both ends of the first run and the last row: an index off by one would make black[7]
    // true or black[3] false.
    EXPECT_TRUE(black[3] && black[6] && !black[7] && black[13]);
    struct Bad {
        const char* name;
        std::string text;
    };
    // Frame numbers must follow on without a gap, since the position in the vector is the picture
    // number: a missing frame 2 would shift all later pictures. A row must also reach the isblack
    // column.
    const Bad bad[] = {
        {"empty", ""},
        {"no isblack column", "sep=,\nframe,brightness\n1,50\n"},
        {"a frame left out", header + "1,50,0,0,0,0,0,0,0,0,16\n3,50,0,0,0,0,0,0,0,0,16\n"},
        {"a short line", header + "1,50,0\n"},
        {"words", header + "one,50,0,0,0,0,0,0,0,0,16\n"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.name);
        EXPECT_FALSE(ParseFrameArray(b.text, black, error));
        EXPECT_FALSE(error.empty());
    }
    // The refused texts were parsed into the same vector, so the good table is read again before
    // the widening cases use it.
    ASSERT_TRUE(ParseFrameArray(csv, black, error));
    // A picture lasts 0.1 s here. Edges inside a black run move out to the
    // pictures beside it; the limit and the next break hold them back.
    struct Case {
        const char* name;
        std::vector<AdBreak> breaks;
        // The most pictures an edge may move.
        int limit;
        std::vector<std::pair<double, double>> want;
    };
    // The black runs are pictures 3 to 6 and 10 to 13. A start at 0.5 s is inside the first and
    // moves back to 0.3; an end at 1.1 s is inside the second and moves to 1.4, the end of the
    // table. With a limit of 1, 0.6 and 1.1 only reach 0.5 and 1.2. In the last case an end at 0.5
    // would go on to 0.7, but the next break starts at 0.6 and stops it there.
    const Case cases[] = {
        {"start inside a black run", {{0.5, 0.9}}, 10, {{0.3, 0.9}}},
        {"end inside the last run", {{0.5, 1.1}}, 10, {{0.3, 1.4}}},
        {"limited", {{0.6, 1.1}}, 1, {{0.5, 1.2}}},
        {"not black beside", {{0.8, 0.9}}, 10, {{0.8, 0.9}}},
        {"the next break holds it", {{0.2, 0.5}, {0.6, 1.1}}, 10, {{0.2, 0.6}, {0.6, 1.4}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<AdBreak> b = c.breaks;
        // The breaks are widened in place, so the case's list was copied first. Widening may make
        // breaks touch but does not join them, hence the equal count.
        WidenOverBlack(b, black, 0.1, c.limit);
        ASSERT_EQ(b.size(), c.want.size());
        for (size_t i = 0; i < b.size(); ++i) {
            EXPECT_NEAR(b[i].start, c.want[i].first, 1e-9);
            EXPECT_NEAR(b[i].end, c.want[i].second, 1e-9);
        }
    }
}

TEST(AdBreakSettings, OptionsReplaceTheirLineOrAreAdded) {
    // An option already set is rewritten where it stands, whatever its indent and blanks, so it
    // does not appear twice. Other lines, comments included, are kept as they are. The text ends
    // without a newline after x=2; one must be put in before output_edl is added, or the two would
    // run together.
    EXPECT_EQ(ComposeIni("a=1\n; a comment\n detect_method = 65\nx=2", {{"detect_method", 3}, {"output_edl", 1}}),
              "a=1\n; a comment\ndetect_method=3\nx=2\noutput_edl=1\n");
}

TEST(AdBreakCutFile, NamesInOrderOfPreference) {
    // The last argument is the attempt number: the job goes on to the next name while one is
    // taken. An empty folder means beside the recording; a given one replaces the recording's
    // folder, and its closing slash is not doubled.
    EXPECT_EQ(CutFileCandidate("/r/show.ty", "", 0), "/r/show.ty.cut");
    EXPECT_EQ(CutFileCandidate("/r/show.ty", "", 1), "/r/show.ty-proposed.cut");
    EXPECT_EQ(CutFileCandidate("/r/show.ty", "", 2), "/r/show.ty-proposed-2.cut");
    EXPECT_EQ(CutFileCandidate("/r/show.ty", "/o/", 0), "/o/show.ty.cut");
}

// --- the job with the real detector on programmes with advertising ---------

fs::path BuiltIni() { return BuiltProgram("velmora-cli").parent_path() / "velmora-comskip.ini"; }

// A cut line with its times in 90 kHz ticks. They went through text in milliseconds, so they can
// differ from the picture's real time stamp by up to about 90 ticks. A field entry of -1 is a
// group edge.
struct CutLine {
    uint32_t start, end;  // as read back
    int startField, endField;
};

// The cut lines of a proposal; one that is none fails the test. With
// `groupAccurate`, so does one with a field entry.
std::vector<CutLine> CutLines(const std::string& text, bool groupAccurate = true) {
    std::vector<CutLine> cuts;
    size_t pos = 0;
    while (pos < text.size()) {
        // A last line without a newline is read too: `nl` is then npos, the length becomes huge,
        // and substr stops at the end of the text.
        size_t nl = text.find('\n', pos);
        const std::string line = text.substr(pos, nl - pos);
        pos = nl == std::string::npos ? text.size() : nl + 1;
        if (line.empty() || line[0] == '#') continue;
        // 32 bytes leave room for the closing zero after the 31 characters sscanf may store.
        char a[32] = {}, b[32] = {};
        int f1 = 0, f2 = 0;
        // All four items must be read, so a line with times alone is refused here. The failure is
        // recorded without leaving the function, which returns a value and so cannot use a fatal
        // assertion; later lines are still checked.
        if (std::sscanf(line.c_str(), "%31s %31s %d %d", a, b, &f1, &f2) == 4 &&
            (!groupAccurate || (f1 == -1 && f2 == -1)))
            cuts.push_back({ParseClockTime(a), ParseClockTime(b), f1, f2});
        else
            ADD_FAILURE() << "not a" << (groupAccurate ? " group-accurate" : "") << " cut line: " << line;
    }
    return cuts;
}

// The recording multiplexed with its cut file into `dir`/cut: the stream
// (`mpg`), which must decode cleanly, and the pictures ffprobe counts in it.
void MuxWithCuts(const fs::path& show, const fs::path& dir, fs::path& mpg, int64_t& pictures) {
    // The cut file is not named on the command line: mux takes the .cut file beside the recording,
    // so it must be in place before this runs. The assertions are fatal ones, hence the void
    // return and the results in `mpg` and `pictures`; callers have to check for a fatal failure
    // before using them.
    const fs::path out = dir / "cut";
    fs::create_directory(out);
    const CliResult r = RunCli({"mux", "-o", out.string(), show.string()});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    mpg = out / (show.filename().string() + ".mpg");
    EXPECT_EQ(FfmpegDecodeErrors(mpg), "");
    // -count_frames decodes the video and counts the pictures that come out, rather than trusting
    // a number in the headers.
    const ProcessResult probe = RunProcess({"ffprobe", "-v", "error", "-select_streams", "v", "-count_frames",
                                            "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", mpg.string()});
    pictures = std::atoll(probe.out.c_str());
    EXPECT_EQ(probe.status, 0) << probe.out << probe.err;
}

// Stretches in display picture numbers, [first, last).
struct Stretch {
    int64_t first, last;
};

// What a list of cuts does to a programme, counted in pictures. Black between segments is in
// neither total, so cutting or keeping it costs nothing.
struct Judgement {
    int64_t spot = 0, spotCut = 0, show = 0, showCut = 0;
    int64_t worstEdge = 0;  // pictures between a cut's edge and its break's
    // Without spots nothing was missed, so the share is 1; without show nothing was lost, so the
    // one below is 0. This also avoids dividing by zero.
    double covered() const { return spot ? static_cast<double>(spotCut) / static_cast<double>(spot) : 1; }
    double showLost() const { return show ? static_cast<double>(showCut) / static_cast<double>(show) : 0; }
};

// The breaks: from the first picture of a run of spots to the end of its last.
std::vector<Stretch> TrueBreaks(const tg::Manifest& m) {
    // Only a show segment closes a break, so black between two spots stays inside it, while black
    // after the last spot is left out. Spot [0, 100), black [100, 110), spot [110, 200) and then
    // show give one break, [0, 200).
    std::vector<Stretch> breaks;
    bool inBreak = false;
    for (const tg::ManifestSegment& s : m.segments) {
        if (s.kind == "spot") {
            if (!inBreak) breaks.push_back({s.firstPicture, 0});
            breaks.back().last = s.firstPicture + s.pictures;
            inBreak = true;
        } else if (s.kind == "show") {
            inBreak = false;
        }
    }
    return breaks;
}

Judgement Judge(const tg::Manifest& m, const std::vector<Stretch>& cuts) {
    Judgement j;
    // Pictures of [a, b) that the cuts take out. Cuts that miss the stretch give a negative
    // overlap, raised to 0. The cuts must not overlap one another, or shared pictures would count
    // twice.
    auto cutPictures = [&](int64_t a, int64_t b) {
        int64_t n = 0;
        for (const Stretch& c : cuts) n += std::max<int64_t>(0, std::min(b, c.last) - std::max(a, c.first));
        return n;
    };
    for (const tg::ManifestSegment& s : m.segments) {
        const int64_t a = s.firstPicture, b = a + s.pictures;
        if (s.kind == "spot") {
            j.spot += s.pictures;
            j.spotCut += cutPictures(a, b);
        } else if (s.kind == "show") {
            j.show += s.pictures;
            j.showCut += cutPictures(a, b);
        }
    }
    const std::vector<Stretch> breaks = TrueBreaks(m);
    for (const Stretch& b : breaks) {
        // The cut that overlaps the break most; none counts the whole break.
        int64_t best = -1, edge = b.last - b.first;
        for (const Stretch& c : cuts) {
            // Zero when the two only touch and negative when they are apart. As `best` starts at
            // -1, a cut that touches the break is accepted and a separate one is not. For break
            // [600, 1050) and cut [603, 1035) the edges are 3 and 15 pictures off, and the worse,
            // 15, is kept.
            const int64_t overlap = std::min(b.last, c.last) - std::max(b.first, c.first);
            if (overlap > best) {
                best = overlap;
                edge = std::max(std::abs(c.first - b.first), std::abs(c.last - b.last));
            }
        }
        j.worstEdge = std::max(j.worstEdge, edge);
    }
    return j;
}

// The parameter of the programme tests: the kind of recording, its sound coding and its picture
// rate.
struct Programme {
    const char* name;
    tg::Family family;
    tg::AudioCoding audio;
    tg::VideoRate rate;
};
// GoogleTest finds this overload by argument lookup and prints the name in its messages; otherwise
// it would dump the struct's bytes.
void PrintTo(const Programme& p, std::ostream* os) { *os << p.name; }

// A tygen programme of this kind with advertising as `show`.
void MakeProgramme(const Programme& p, const char* programme, const fs::path& show, clitest::Recording& rec) {
    // GenerateRecording returns an error text, empty on success. `rec` then holds the manifest the
    // tests judge by.
    ASSERT_EQ(clitest::GenerateRecording({.family = p.family, .audio = p.audio, .rate = p.rate, .program = programme},
                                         show, rec),
              "");
}


// Check carries the whole body, so the short programme and the long one are judged by the same
// rules.
class AdBreaksOnProgrammes : public ::testing::TestWithParam<Programme> {
protected:
    void Check(const char* programme);
};

// Breaks at the start and at the end, a break of one spot between shows.
TEST_P(AdBreaksOnProgrammes, ProposedCutsTakeOutTheBreaksAndOnlyThem) { Check("a20,a15,s60,a15,s75,a15,a20"); }

// The same with shows of three to five minutes, about 16 minutes a
// recording: run by bench/adbreaks.sh for its figures, not by the suite.
TEST_P(AdBreaksOnProgrammes, DISABLED_LongShows) {
    // Four breaks of 65, 30, 85 and 70 s around three shows. The DISABLED_ prefix keeps it out of
    // a normal run unless GoogleTest is told to run disabled tests too.
    Check("a30,a20,a15,s180,a30,s240,a20,a15,a30,a20,s300,a15,a30,a25");
}

void AdBreaksOnProgrammes::Check(const char* programme) {
    const Programme& p = GetParam();
    ScratchDir dir("adbreaks");
    clitest::Recording rec;
    const fs::path show = dir / "show.ty";
    ASSERT_NO_FATAL_FAILURE(MakeProgramme(p, programme, show, rec));
    const tg::Manifest& m = rec.m;
    const int64_t total = static_cast<int64_t>(m.pictures.size());
    // The group length the limits below are based on, about half a second at either rate.
    const int64_t gop = p.rate == tg::VideoRate::k25 ? 12 : 15;

    // The detector's own list, on the program stream of the whole recording.
    const fs::path plain = dir / "plain";
    fs::create_directory(plain);
    // This must run before adbreaks: once show.ty.cut exists, mux would apply it and the detector
    // would see a programme already cut.
    CliResult r = RunCli({"mux", "-o", plain.string(), show.string()});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    r = clitest::RunProgram({"comskip", "--ini=" + BuiltIni().string(), "--output=" + plain.string(),
                             (plain / "show.ty.mpg").string()},
                            plain);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::vector<AdBreak> theirs;
    std::string error;
    ASSERT_TRUE(ParseEdl(ReadText(plain / "show.ty.edl"), theirs, error)) << error;
    // 3003 ticks a picture give 29.97 and 3600 give 25. The list has hundredths of a second, much
    // finer than a picture, so rounding finds the picture meant: 35.24 s * 29.97 is 1056.1,
    // picture 1056.
    const double fps = 90000.0 / m.frameTicks;
    std::vector<Stretch> theirCuts;
    for (const AdBreak& b : theirs) theirCuts.push_back({std::llround(b.start * fps), std::llround(b.end * fps)});

    r = RunCli({"adbreaks", show.string()});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // The timing line is only passed on for the figures, so its absence is no failure. If it lacks
    // a newline, npos + 1 wraps to 0 and the length becomes huge, which prints the rest of the
    // output.
    const size_t timing = r.out.find("Detector ");
    if (timing != std::string::npos)
        std::printf("%s: %s", p.name, r.out.substr(timing, r.out.find('\n', timing) + 1 - timing).c_str());
    const std::string text = ReadText(dir / "show.ty.cut");
    // rfind from position 0 matches only at the very start, so this asks whether the text begins
    // with the header.
    ASSERT_EQ(text.rfind("# This cut file created by the Velmora Quillcut...\n# Proposed by velmora-cli adbreaks", 0),
              0u)
        << text;
    const std::vector<CutLine> lines = CutLines(text);
    std::vector<Stretch> ours;
    auto picture = [&](uint32_t t) {
        // Signed 64-bit arithmetic, because a cut from the start has time 0, far below the first
        // picture's stamp. The difference is then negative and is clamped to picture 0, where an
        // unsigned one would become huge. Rounding takes up the milliseconds lost in the text.
        const int64_t d = static_cast<int64_t>(t) - static_cast<int64_t>(m.videoPtsBase);
        return std::clamp<int64_t>(std::llround(static_cast<double>(d) / m.frameTicks), 0, total);
    };
    // 0xFFFFFFB4 is 13:15:21.858 read back, 47721.858 * 90000 = 4294967220, the mark for a cut to
    // the recording's end.
    for (const CutLine& c : lines)
        ours.push_back({picture(c.start), c.end == 0xFFFFFFB4u ? total : picture(c.end)});

    // Both lists are measured against the same manifest, which allows the direct comparisons with
    // the detector further down.
    const Judgement j = Judge(m, ours), t = Judge(m, theirCuts);
    std::printf("%s: ours %.2f%% of the spots, %.3f%% of the show, edges within %lld pictures; comskip's own "
                "%.2f%%, %.3f%%, %lld pictures\n",
                p.name, 100 * j.covered(), 100 * j.showLost(), static_cast<long long>(j.worstEdge),
                100 * t.covered(), 100 * t.showLost(), static_cast<long long>(t.worstEdge));
    EXPECT_EQ(lines.size(), TrueBreaks(m).size()) << text;
    // For the short programme at 29.97 Hz these limits allow about 38 of some 2550 spot pictures
    // to stay and about 20 of some 4050 show pictures to go.
    EXPECT_GE(j.covered(), 0.985);
    EXPECT_LE(j.showLost(), 0.005);
    EXPECT_LE(j.worstEdge, gop);
    // Snapping moves edges inward by less than a group at each end: no more
    // show, and no spot beyond two groups a break more than the detector left.
    EXPECT_LE(j.showCut, t.showCut);
    // For three cuts and groups of 15 the allowance is 2 * 15 * 3 = 90 pictures.
    EXPECT_GE(j.spotCut, t.spotCut - 2 * gop * static_cast<int64_t>(lines.size()));

    // The proposal applied: the pictures outside the cuts, decoded cleanly
    // (a cut to the end keeps the B-pictures shown just before its
    // I-picture, though they are sent after it).
    int64_t kept = 0;
    for (const tg::ManifestPicture& pic : m.pictures) {
        // The picture's time goes through the same text form as the cut times, so both carry the
        // same rounding and a key frame at a cut's edge compares equal to it.
        const uint32_t at = ParseClockTime(FormatClockTime(pic.pts));
        bool cut = false;
        // A cut takes its start picture but not its end picture. The end mark is tested separately
        // because it stands for the recording's end, not for a time to compare with.
        for (const CutLine& c : lines) cut = cut || (at >= c.start && (c.end == 0xFFFFFFB4u || at < c.end));
        kept += !cut;
    }
    fs::path mpg;
    int64_t pictures = 0;
    ASSERT_NO_FATAL_FAILURE(MuxWithCuts(show, dir.path(), mpg, pictures));
    EXPECT_EQ(pictures, kept);
}

// The instances apply to every TEST_P of the fixture, the exact-edge test below included. The name
// generator may return only letters, digits and underscores, which the programme names keep to.
INSTANTIATE_TEST_SUITE_P(
    Families, AdBreaksOnProgrammes,
    ::testing::Values(Programme{"dtivo_mp2_2997", tg::Family::kDTivo, tg::AudioCoding::kLayerII, tg::VideoRate::k2997},
                      Programme{"series2_ac3_25", tg::Family::kSeries2, tg::AudioCoding::kAc3, tg::VideoRate::k25},
                      Programme{"standalone_mp2_2997", tg::Family::kStandalone, tg::AudioCoding::kLayerII,
                                tg::VideoRate::k2997}),
    [](const ::testing::TestParamInfo<Programme>& p) { return p.param.name; });

// With exact edges the proposal applied keeps the show's pictures exactly
// (re-encoded at the edges), decoded cleanly and with the sound in step.
TEST_P(AdBreaksOnProgrammes, ExactEdgesKeepExactlyTheShow) {
    const Programme& p = GetParam();
    ScratchDir dir("adbreaks-exact");
    clitest::Recording rec;
    const fs::path show = dir / "show.ty";
    ASSERT_NO_FATAL_FAILURE(MakeProgramme(p, "a20,a15,s60,a15,s75,a15,a20", show, rec));
    // Same programme as the group-accurate test, so the two runs differ only in how edges are
    // placed.
    CliResult r = RunCli({"adbreaks", "--ad-exact", show.string()});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string text = ReadText(dir / "show.ty.cut");
    const std::vector<CutLine> lines = CutLines(text, false);
    int exactEdges = 0;
    // Counts single edges, not lines, so a cut with two exact edges adds 2. Group edges hold -1
    // and add nothing.
    for (const CutLine& c : lines) exactEdges += (c.startField > 0) + (c.endField > 0);
    // Breaks at the start, between the shows and at the end; of their four
    // inner edges those that fall on no key frame are exact.
    EXPECT_EQ(lines.size(), 3u) << text;
    EXPECT_GE(exactEdges, 1) << text;
    int64_t showPictures = 0;
    for (const tg::ManifestSegment& s : rec.m.segments)
        if (s.kind == "show") showPictures += s.pictures;

    fs::path mpg;
    int64_t kept = 0;
    ASSERT_NO_FATAL_FAILURE(MuxWithCuts(show, dir.path(), mpg, kept));
    // An exact count, without the allowance of the group-accurate test: one show picture lost or
    // one spot picture kept fails here.
    EXPECT_EQ(kept, showPictures) << text;
    // The sound ends with the pictures: within two audio frames.
    auto endOf = [&](const char* stream) {
        // The latest end of any packet in the stream. Packets come in decoding order, where
        // B-pictures follow pictures shown after them, so the last line need not be the latest and
        // the maximum is taken.
        ProcessResult packets = RunProcess({"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries",
                                           "packet=pts_time,duration_time", "-of", "csv=p=0", mpg.string()});
        double end = 0;
        size_t at = 0;
        while (at < packets.out.size()) {
            const size_t nl = packets.out.find('\n', at);
            double t = 0, d = 0;
            // One number read is enough: a packet without a duration leaves `d` at 0 and counts by
            // its time alone.
            if (std::sscanf(packets.out.c_str() + at, "%lf,%lf", &t, &d) >= 1) end = std::max(end, t + d);
            at = nl == std::string::npos ? packets.out.size() : nl + 1;
        }
        return end;
    };
    const double video = endOf("v"), audio = endOf("a");
    std::printf("%s exact: %lld show pictures, %lld kept; audio ends %.1f ms after the video\n",
                p.name, static_cast<long long>(showPictures), static_cast<long long>(kept), 1000 * (audio - video));
    // The show lasts 135 s. Without this check, an ffprobe that printed nothing would give 0 for
    // both ends and pass the comparison below.
    EXPECT_GT(video, 100.0);
    EXPECT_LE(std::abs(audio - video), 0.05);
}

// --- no breaks, a detector that is missing or fails -------------------------

class AdBreaksJob : public ::testing::Test {
protected:
    // One recording serves the whole suite, so a test that leaves a cut file in its folder would
    // upset those that expect none.
    static void SetUpTestSuite() { suite_ = new clitest::SuiteRecording; }
    static void TearDownTestSuite() {
        delete suite_;
        suite_ = nullptr;
    }
    // A fatal failure in SetUp makes GoogleTest skip the test's body, so no test runs on a
    // recording that could not be made.
    void SetUp() override { ASSERT_EQ(suite_->error, ""); }
    // velmora-cli adbreaks with PATH holding only `path`.
    CliResult Run(const fs::path& path, const std::vector<std::string>& extra = {}) {
        // The program is started by its full path because PATH no longer leads to it. Extra
        // options go before the recording.
        std::vector<std::string> argv = {clitest::CliPath().string(), "adbreaks"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back(suite_->path.string());
        ProcessOptions o;
        o.extraEnv = {"PATH=" + path.string()};
        return RunProcess(argv, o);
    }
    std::vector<fs::path> CutFiles() {
        std::vector<fs::path> cuts;
        for (const std::string& f : FilesIn(suite_->dir))
            if (fs::path(f).extension() == ".cut") cuts.push_back(suite_->dir / f);
        return cuts;
    }
    // Whether the job left its working folder beside the recording, recognised by the start of its
    // name.
    bool PrivateDirLeft() {
        for (const auto& e : fs::directory_iterator(suite_->dir))
            if (e.path().filename().string().rfind(".velmora-adbreaks-", 0) == 0) return true;
        return false;
    }
    // A stand-in for the detector: a shell script run with its arguments.
    fs::path FakeDetector(const std::string& body) {
        const fs::path bin = scratch_.path() / "bin";
        // Accepts a folder that already exists, as a test may call this several times; the script
        // is then replaced.
        fs::create_directories(bin);
        const fs::path script = bin / "comskip";
        // The opening lines pick the output folder and the ini out of the arguments and take the
        // last one as the input. For input show.mpg, $edl becomes show.edl in the output folder,
        // the list the job looks for. `body` can use $edl and $ini and decides the exit status.
        WriteText(script,
                  "#!/bin/sh\nfor a; do case $a in --output=*) out=${a#--output=};; --ini=*) ini=${a#--ini=};; esac; "
                  "last=$a; done\nedl=\"$out/$(basename \"$last\" .mpg).edl\"\n" +
                      body + "\n");
        fs::permissions(script, fs::perms::owner_all);
        // The folder, not the script, since callers put it at the front of PATH.
        return bin;
    }
    static clitest::SuiteRecording* suite_;
    ScratchDir scratch_{"adbreaks-job"};
};
clitest::SuiteRecording* AdBreaksJob::suite_ = nullptr;

TEST_F(AdBreaksJob, AShowWithoutBreaksProposesNone) {
    // These folders must hold the real detector. Finding no breaks counts as success, hence status
    // 0.
    CliResult r = Run("/usr/bin:/bin");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("No commercial breaks found; no cut file written."), std::string::npos) << r.out;
    EXPECT_TRUE(CutFiles().empty());
}

TEST_F(AdBreaksJob, ADetectorMissingFailingOrSilentWritesNoCutFile) {
    struct Case {
        const char* name;
        const char* script;  // null: no detector at all
        const char* says;
    };
    // Each case ends at a different check: starting the detector, its exit status, the presence of
    // the list, its contents. Exit status 0 means breaks were reported, so an empty list
    // contradicts it and is an error, not a show without breaks.
    const Case cases[] = {
        {"missing", nullptr, "comskip, the commercial detector, cannot be found"},
        {"fails", "echo broken >&2; exit 3", "comskip exit status 3"},
        {"writes no list", "exit 0", "comskip exit status 0 without writing its cut list"},
        {"killed", "kill -9 $$", "comskip killed by signal 9"},
        {"writes garbage", "echo 'what?' > \"$edl\"; exit 0", "line 1 of the detector's cut list cannot be read"},
        {"breaks but an empty list", ": > \"$edl\"; exit 0", "comskip reported breaks but its cut list is empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The "empty" folder is not created, so PATH leads nowhere. The system folders are left
        // out in that case because a real comskip there would be found; the scripts need them for
        // tools such as basename and come first to hide a real one.
        const fs::path path = c.script ? FakeDetector(c.script) : scratch_.path() / "empty";
        CliResult r = Run(c.script ? path.string() + ":/usr/bin:/bin" : path.string());
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out << r.err;
        EXPECT_NE(r.out.find("no cut file written"), std::string::npos) << r.out;
        EXPECT_TRUE(CutFiles().empty());
        // The working folder has to go on the failing paths too.
        EXPECT_FALSE(PrivateDirLeft());
    }
}

TEST_F(AdBreaksJob, AnExistingCutFileIsNeverOverwritten) {
    // The stand-in reports one break and checks our settings reached it.
    const fs::path bin = FakeDetector(
        "grep -q '^detect_method=1$' \"$ini\" && grep -q '^max_volume=700$' \"$ini\" || exit 9\n"
        "printf '1.00\\t3.10\\t0\\n' > \"$edl\"; exit 0");
    // Takes the first-choice name, so the job has to move on to the others.
    const fs::path user = suite_->dir / "x.ty.cut";
    WriteText(user, "# mine\n");
    // The order matters: the first run finds only the user's file and takes -proposed, the second
    // finds both and takes -proposed-2. The options are given once as two words and once with an
    // equals sign; the script exits with 9 if either fails to reach the ini.
    for (const char* name : {"x.ty-proposed.cut", "x.ty-proposed-2.cut"}) {
        CliResult r = Run(bin.string() + ":/usr/bin:/bin", {"--ad-methods", "1", "--ad-silence=700"});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const std::string text = ReadText(suite_->dir / name);
        EXPECT_EQ(CutLines(text).size(), 1u) << text;
        EXPECT_NE(r.out.find(std::string("1 cut proposed in ") + (suite_->dir / name).string()), std::string::npos)
            << r.out;
    }
    EXPECT_EQ(ReadText(user), "# mine\n");
    // The folder is shared by the suite, and the other tests expect it without cut files in
    // whatever order they run.
    for (const fs::path& f : CutFiles()) fs::remove(f);
}

}  // namespace
}  // namespace velmora::test
