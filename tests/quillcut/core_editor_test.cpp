// The editor's commands, keys and play loops without a window, over a key
// file of 120 real key frames one second apart.
#include <gtest/gtest.h>

#include "common/clock_time.h"
#include "quillcut/core/cut_list_file.h"
#include "quillcut/core/editor.h"
#include "quillcut_test_support.h"
#include "tests/support/test_files.h"

namespace velmora::quillcut::test {
namespace {

// Indices run from 0 to 119, which is why the last position is written kFrames - 1.
constexpr int kFrames = 120;
// Key frame k lies at k + 2 seconds: the cut from 10 to 20 is saved below as 00:00:12.000 to
// 00:00:22.000.
uint32_t PtsOf(int k) { return LongKeyPts(k); }

// The key file is made once and shared by the suite, while each test gets its own prompts and its
// own editor, opened on that file in SetUp. Files a test writes to the shared directory can be
// seen by the tests after it.
class EditorTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new velmora::test::ScratchDir("quillcut-editor");
        fs::path key;
        ASSERT_EQ(MakeLongKeyFile(dir_->path(), "long.ty.key", kFrames, 720, 480, key), "");
        KeyFrames keys;
        std::string message;
        KeyRecordHeader h;
        // Besides proving the file readable, this keeps the first key frame's picture for the
        // damaged-file test. The && matters: Read runs only if Open succeeded.
        ASSERT_TRUE(keys.Open(key.string(), message) && keys.Read(0, h, picture_));
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(editor.OpenKeyFile(KeyPath())) << prompts.warnings.size(); }
    static std::string KeyPath() { return (dir_->path() / "long.ty.key").string(); }

    // StepKeyFrames takes a distance, so the current position is subtracted to reach a fixed key
    // frame. The editor is left on b, and tests that play afterwards first move to where they want
    // to start.
    void Cut(int a, int b) {
        editor.StepKeyFrames(a - editor.position());
        editor.MarkStart();
        editor.StepKeyFrames(b - editor.position());
        editor.MarkEnd();
        editor.AddCut();
    }
    // Positions shown by the running loop until it ends (at most `most`).
    std::vector<int> Run(size_t most = 1000) {
        // The count is tested before PlayTick, so reaching the limit takes no extra step and
        // leaves the loop playing.
        std::vector<int> shown;
        while (shown.size() < most && editor.PlayTick()) shown.push_back(editor.position());
        return shown;
    }
    static std::vector<int> Range(int a, int b) {
        std::vector<int> v;
        // Both ends are included and the direction follows from the arguments: Range(24, 20) gives
        // 24, 23, 22, 21, 20.
        for (int i = a; a <= b ? i <= b : i >= b; i += a <= b ? 1 : -1) v.push_back(i);
        return v;
    }
    // The value comes last here but second in KeyPress, so that most calls can leave it out.
    KeyPress K(Key k, bool ctrl = false, bool shift = false, int value = 0) { return {k, value, ctrl, shift}; }

    static velmora::test::ScratchDir* dir_;
    static Bytes picture_;
    // Must stay above editor: members are built in the order they are declared, and editor is
    // built from prompts.
    ScriptedPrompts prompts;
    Editor editor{prompts};
};
velmora::test::ScratchDir* EditorTest::dir_ = nullptr;
Bytes EditorTest::picture_;

TEST_F(EditorTest, OpeningShowsTheFirstKeyFrame) {
    EXPECT_EQ(editor.state(), EditorState::kIdle);
    EXPECT_EQ(editor.title(), "Velmora Quillcut - " + KeyPath());
    EXPECT_EQ(editor.frameField(), " 0/119");
    EXPECT_EQ(editor.currField(), " " + FormatClockTime(PtsOf(0)));
    EXPECT_EQ(editor.pictureWidth(), 720);
    EXPECT_EQ(editor.pictureHeight(), 480);
    // One element per pixel, 720 * 480 = 345600.
    EXPECT_EQ(editor.screen().size(), 720u * 480u);
    EXPECT_TRUE(prompts.warnings.empty());

    ScriptedPrompts none;
    Editor empty(none);
    EXPECT_EQ(empty.HandleKey(K(Key::kRight)), KeyOutcome::kIgnored) << "no key file: keys do nothing";
    EXPECT_EQ(empty.state(), EditorState::kNoFile);
    EXPECT_FALSE(empty.OpenKeyFile((dir_->path() / "missing.key").string()));
    EXPECT_EQ(none.warnings, (std::vector<std::string>{"Quillcut|Input file " + (dir_->path() / "missing.key").string() +
                                                       " not found\n"}));
    EXPECT_EQ(empty.state(), EditorState::kNoFile);

    // A rejected file keeps the one that is open.
    velmora::test::WriteFile(dir_->path() / "bad.key", Bytes{'Q', 'U', 'I', 'L', 'C', '0', '0', '4'});
    EXPECT_FALSE(editor.OpenKeyFile((dir_->path() / "bad.key").string()));
    // Both the key frames and the title must still be those of the first file, so a failed open
    // may not replace either.
    EXPECT_EQ(editor.lastKeyFrame(), kFrames - 1);
    EXPECT_EQ(editor.title(), "Velmora Quillcut - " + KeyPath());
}

TEST_F(EditorTest, StepsJumpsAndMarksByKey) {
    struct Step {
        KeyPress key;
        int want;
    };
    // Each step starts where the one before it ended. Plain arrows move 1 key frame, Ctrl 10, and
    // Ctrl with Shift 50. A digit moves 30 seconds times its value, back with Shift; 6 asks for
    // 180 seconds, which is past the end and stops at 119.
    const Step steps[] = {
        {K(Key::kLeft), 0},                       // not below the first
        {K(Key::kRight), 1},
        {K(Key::kRight, true), 11},
        {K(Key::kRight, true, true), 61},
        {K(Key::kLeft, true, true), 11},
        {K(Key::kEquals, true), 61},
        {K(Key::kMinus), 60},
        {K(Key::kEnd, true), kFrames - 1},        // the last, no mark
        {K(Key::kRight), kFrames - 1},            // not past the last
        {K(Key::kHome, true), 0},
        {K(Key::kDigit, false, false, 1), 30},    // 30 seconds on
        {K(Key::kDigit, false, true, 1), 0},
        {K(Key::kDigit, false, false, 6), 180 < kFrames ? 180 : kFrames - 1},
    };
    for (const Step& s : steps) {
        editor.HandleKey(s.key);
        EXPECT_EQ(editor.position(), s.want);
    }
    EXPECT_EQ(editor.lists().selection().markEnd, 0u) << "Ctrl+End does not mark";
    editor.HandleKey(K(Key::kHome, true));
    editor.HandleKey(K(Key::kRight));
    editor.HandleKey(K(Key::kDigit, false, true, 1));
    EXPECT_EQ(editor.position(), 0) << "less than 30 seconds back: the first key frame";

    editor.HandleKey(K(Key::kHome));
    // A start on the first key frame is stored as 1, since 0 means no mark.
    EXPECT_EQ(editor.lists().selection().markStart, 1u);
    EXPECT_EQ(editor.startField(), " 00:00:00.000");
    // Ctrl+End only moves; the plain End after it sets the mark. On the last key frame that mark
    // is the open end, shown as 13:15:21.858.
    editor.HandleKey(K(Key::kEnd, true));
    editor.HandleKey(K(Key::kEnd));
    EXPECT_EQ(editor.position(), kFrames - 1) << "End marks without moving";
    EXPECT_EQ(editor.stopField(), " 13:15:21.858");
    // In this editor the Delete key adds the marked cut to the list, and the mark fields are then
    // empty.
    editor.HandleKey(K(Key::kDelete));
    EXPECT_EQ(editor.lists().cutLines(), (std::vector<std::string>{"00:00:00.000   13:15:21.858"}));
    EXPECT_EQ(editor.startField(), "");
    // A letter without a command shows its code in the frame field; 0x51 is 'Q'.
    editor.HandleKey(K(Key::kLetter, false, false, 'Q'));
    EXPECT_EQ(editor.frameField(), "KeyCode = 0x51\n");
    EXPECT_EQ(editor.HandleKey(K(Key::kLetter, true, false, 'X')), KeyOutcome::kClose);
}

TEST_F(EditorTest, PlayLoopsWithAndWithoutCuts) {
    Cut(10, 20);
    Cut(40, 45);
    // Cut left the editor on 45.
    editor.StepKeyFrames(5 - editor.position());

    editor.SetPlayWithCuts(true);
    editor.PlayForward();
    EXPECT_EQ(editor.state(), EditorState::kPlaying);
    // The first tick already moves on, so 16 ticks from 5 show 6 to 21, straight through the cut.
    // The loop is still playing after this.
    EXPECT_EQ(Run(16), Range(6, 21));

    editor.StepKeyFrames(5 - editor.position());
    editor.SetPlayWithCuts(false);
    editor.PlayForward();
    // From 9 the next key frame would be 10, inside the first cut, so playing goes on at 21;
    // likewise 39 is followed by 46.
    std::vector<int> want = Range(6, 9);
    for (int k : Range(21, 39)) want.push_back(k);
    for (int k : Range(46, kFrames - 1)) want.push_back(k);
    EXPECT_EQ(Run(), want) << "the cut key frames are stepped over";
    EXPECT_EQ(editor.state(), EditorState::kIdle);

    editor.StepKeyFrames(25 - editor.position());
    editor.PlayBackward();
    want = Range(24, 20);
    for (int k : Range(9, 0)) want.push_back(k);
    EXPECT_EQ(Run(), want) << "backwards: the cut's end key frame, then the one before its start";

    // Index 1 is the second cut, 40 to 45.
    editor.SelectLine(1);
    editor.PlaySelectedCut();
    EXPECT_EQ(Run(), Range(40, 45));
    editor.PlaySelectedCutBackward();
    EXPECT_EQ(Run(), Range(45, 40));
    editor.PlayOnlyCuts();
    want = Range(10, 20);
    for (int k : Range(40, 45)) want.push_back(k);
    EXPECT_EQ(Run(), want);

    // One tick puts the loop in progress, so that Space has something to stop; after that a tick
    // must report the end.
    editor.PlayForward();
    editor.PlayTick();
    editor.HandleKey(K(Key::kSpace));
    EXPECT_EQ(editor.state(), EditorState::kIdle);
    EXPECT_FALSE(editor.PlayTick());

    // Separate prompts keep the beep count to these two commands.
    ScriptedPrompts p;
    Editor other(p);
    ASSERT_TRUE(other.OpenKeyFile(KeyPath()));
    other.PlayOnlyCuts();
    other.PlaySelectedCut();
    EXPECT_EQ(p.beeps, 2) << "no cuts, no selected cut";
}

TEST_F(EditorTest, SavingAndClosing) {
    const std::string cut = (dir_->path() / "long.ty.cut").string();
    // The directory is shared by the suite, and the path must be free, whether a file or a
    // directory stands there.
    fs::remove_all(cut);
    Cut(10, 20);
    editor.SetChapterMode(true);
    // Key frame 30 is outside the cut from 10 to 20; a chapter inside it would be refused.
    editor.StepKeyFrames(30 - editor.position());
    editor.AddChapter();
    ASSERT_TRUE(editor.lists().dirty());

    // A save that fails on closing keeps the window and the edits.
    fs::create_directory(cut);
    // A directory now stands at the cut file's path, so the save that the answer Yes asks for has
    // to fail.
    prompts.answers = {EditorPrompts::Answer::kYes};
    EXPECT_FALSE(editor.RequestClose());
    ASSERT_EQ(prompts.warnings.size(), 1u);
    EXPECT_NE(prompts.warnings[0].find("could not be saved"), std::string::npos) << prompts.warnings[0];
    EXPECT_TRUE(editor.lists().dirty());
    EXPECT_EQ(editor.state(), EditorState::kIdle);
    // Clears the path so that the save further down can succeed.
    fs::remove(cut);

    prompts.answers = {EditorPrompts::Answer::kCancel};
    EXPECT_FALSE(editor.RequestClose());
    EXPECT_TRUE(editor.lists().dirty());

    // The list is compared as a whole below, so only the message of this save may be in it.
    prompts.infos.clear();
    prompts.answers = {EditorPrompts::Answer::kYes};
    EXPECT_TRUE(editor.RequestClose());
    EXPECT_EQ(prompts.infos, (std::vector<std::string>{"Mine|Save! == '" + cut + "'"}));
    EXPECT_EQ(editor.state(), EditorState::kClosing);
    EXPECT_FALSE(editor.lists().dirty());
    // Both marks lie on key frames, so the frame columns are -1.
    EXPECT_EQ(velmora::test::ReadText(cut),
              "# This cut file created by the Velmora Quillcut...\n\n"
              "00:00:12.000   00:00:22.000     -1   -1\n"
              "# Chapters!\nCHAP:00:00:32.000\n# Done!\n");
    fs::remove(cut);
}

TEST_F(EditorTest, DamagedKeyFramesNeverStopTheEditor) {
    // Pictures cut short, with random bytes inside, and no picture at all.
    std::vector<HandRecord> r;
    // The first record is intact, which gives the editor a good picture to open on before the
    // damaged ones.
    r.push_back({PtsOf(0), 720, 480, picture_});
    Bytes cutShort(picture_.begin(), picture_.begin() + static_cast<ptrdiff_t>(picture_.size() / 3));
    r.push_back({PtsOf(1), 720, 480, cutShort});
    Bytes noisy = picture_;
    uint32_t seed = 7;
    // Overwrites every 97th byte from byte 40 on. The fixed seed gives the same damage in each
    // run; the first byte written is 0x34, the low 8 bits of 7 * 1103515245 + 12345.
    for (size_t i = 40; i < noisy.size(); i += 97) noisy[i] = static_cast<uint8_t>(seed = seed * 1103515245 + 12345);
    r.push_back({PtsOf(2), 720, 480, noisy});
    r.push_back({PtsOf(3), 720, 480, Bytes(500, 0xAB)});
    // This record and the two after it hold a good picture under a size that is not its own: none,
    // far too large, and taller.
    r.push_back({PtsOf(4), 0, 0, picture_});
    r.push_back({PtsOf(5), 4000, 4000, picture_});
    r.push_back({PtsOf(6), 720, 576, picture_});
    velmora::test::WriteFile(dir_->path() / "damaged.key", HandKeyFile(r, {}, "show.ty"));
    ASSERT_TRUE(editor.OpenKeyFile((dir_->path() / "damaged.key").string()));
    for (int k = 1; k <= 6; ++k) {
        editor.StepKeyFrames(1);
        EXPECT_EQ(editor.position(), k);
        // Whatever the record claims, the buffer must match the reported size, or code that draws
        // width times height elements would read outside it.
        EXPECT_EQ(editor.screen().size(),
                  static_cast<size_t>(editor.pictureWidth()) * static_cast<size_t>(editor.pictureHeight()));
    }
    // The frame of random bytes shows nothing new: the time stays the last shown.
    editor.StepKeyFrames(3 - editor.position());
    // Going back to the record with no picture must leave a message in the status.
    EXPECT_NE(editor.status(), "");
}

}  // namespace
}  // namespace velmora::quillcut::test
