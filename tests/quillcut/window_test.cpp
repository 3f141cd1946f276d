// The editor window driven by Qt Test on the offscreen platform: opening,
// stepping, jumping, the slider, playing at every speed with and without
// cuts, marks, cuts, chapters, saving, loading and closing, and a
// screenshot kept as a test artefact.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <cstdlib>
#include <set>

#include "cli_run.h"
#include "common/clock_time.h"
#include "common/run_process.h"
#include "tests/support/media_check.h"
#include "quillcut/window/picture_view.h"
#include "quillcut/window/quillcut_window.h"
#include "quillcut_test_support.h"
#include "tests/support/test_files.h"

namespace velmora::quillcut::test {
namespace {

constexpr int kFrames = 120;

// Screenshots go with the other windows' ones: BUILD/artefacts/screenshots.
fs::path ArtefactDir() {
    fs::path dir = fs::path(VELMORA_BINARY_DIR) / "artefacts" / "screenshots";
    fs::create_directories(dir);
    return dir;
}

class WindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new velmora::test::ScratchDir("quillcut-window");
        ASSERT_EQ(MakeLongKeyFile(dir_->path(), "long.ty.key", kFrames, 720, 480, key_), "");
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        window = std::make_unique<QuillcutWindow>(EditorSettings{}, &prompts);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void TearDown() override {
        prompts.answers = {EditorPrompts::Answer::kNo};
        window->close();
        window.reset();
    }
    void Open() {
        // Keys wait for a key file; the menu entry opens one.
        prompts.paths = {key_.string()};
        Entry("&Open KeyFrame File...")->trigger();
    }
    template <typename T>
    T* Find(const char* name) {
        T* w = window->findChild<T*>(name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    std::string Text(const char* label) { return Find<QLabel>(label)->text().toStdString(); }
    void Click(const char* button) { QTest::mouseClick(Find<QPushButton>(button), Qt::LeftButton); }
    void Key(Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) { QTest::keyClick(window.get(), k, m); }
    // The menu entry whose text begins with `text`.
    QAction* Entry(const QString& text) {
        for (QAction* a : window->menuBar()->findChildren<QAction*>())
            if (a->text().startsWith(text)) return a;
        ADD_FAILURE() << text.toStdString();
        static QAction none;
        return &none;
    }
    int Position() { return window->editor().position(); }
    void GoTo(int k) {
        Find<QSlider>("slider")->setValue(k);
        ASSERT_EQ(Position(), k);
    }
    void Cut(int a, int b) {
        GoTo(a);
        Click("markStart");
        GoTo(b);
        Click("markEnd");
        Click("addCut");
    }
    // Plays until the loop ends or `most` key frames were shown; the positions shown.
    std::vector<int> Play(Qt::Key key, size_t most, int timeoutMs = 20000) {
        std::vector<int> shown;
        QMetaObject::Connection c = QObject::connect(Find<QSlider>("slider"), &QSlider::valueChanged, window.get(),
                                                     [&shown](int v) { shown.push_back(v); });
        Key(key);
        QElapsedTimer t;
        t.start();
        while (window->editor().state() == EditorState::kPlaying && shown.size() < most && t.elapsed() < timeoutMs)
            QTest::qWait(5);
        Key(Qt::Key_Space);
        QObject::disconnect(c);
        // One wait can span several ticks at the fastest speed: the order of the first `most` is what counts.
        if (shown.size() > most) shown.resize(most);
        return shown;
    }

    static velmora::test::ScratchDir* dir_;
    static fs::path key_;
    ScriptedPrompts prompts;
    std::unique_ptr<QuillcutWindow> window;
};
velmora::test::ScratchDir* WindowTest::dir_ = nullptr;
fs::path WindowTest::key_;

TEST_F(WindowTest, OpenStepJumpAndSlider) {
    // Before a key file: keys do nothing, the controls wait.
    Key(Qt::Key_Right);
    EXPECT_EQ(Text("frameField"), " 0/0");
    EXPECT_FALSE(Find<QPushButton>("stepForward")->isEnabled());
    EXPECT_FALSE(Find<QSlider>("slider")->isEnabled());
    EXPECT_FALSE(Entry("&Play\t")->isEnabled());
    EXPECT_TRUE(Find<QRadioButton>("cutMode")->isChecked());

    Open();
    EXPECT_EQ(window->windowTitle().toStdString(), "Velmora Quillcut - " + key_.string());
    EXPECT_EQ(Text("frameField"), " 0/119");
    EXPECT_EQ(Text("currField"), " " + FormatClockTime(LongKeyPts(0)));
    EXPECT_EQ(window->centralWidget()->width(), 720 + 200);
    EXPECT_EQ(window->pictureView()->geometry(), QRect(0, 0, 720, 480));
    EXPECT_EQ(window->pictureView()->image().size(), QSize(720, 480));
    EXPECT_TRUE(Find<QPushButton>("stepForward")->isEnabled());
    EXPECT_FALSE(Find<QPushButton>("quote")->isEnabled());
    EXPECT_EQ(Find<QSlider>("slider")->maximum(), kFrames - 1);
    EXPECT_TRUE(Entry("&Play\t")->isEnabled());

    Click("stepBack");
    EXPECT_EQ(Position(), 0) << "not below the first";
    Click("stepForward");
    EXPECT_EQ(Text("frameField"), " 1/119");
    Key(Qt::Key_Right, Qt::ControlModifier);
    EXPECT_EQ(Position(), 11);
    Key(Qt::Key_Right, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(Position(), 61);
    Entry("Jump &Backward 50 Frames")->trigger();
    EXPECT_EQ(Position(), 11);
    Entry("Jump Forward &50 Frames")->trigger();
    EXPECT_EQ(Position(), 61);
    Key(Qt::Key_Equal, Qt::ControlModifier);
    EXPECT_EQ(Position(), 111);
    Key(Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(Text("frameField"), " 119/119");
    EXPECT_EQ(Text("stopField"), "") << "Ctrl+End does not mark";
    Find<QSlider>("slider")->setValue(42);
    EXPECT_EQ(Text("frameField"), " 42/119");
    EXPECT_EQ(Text("currField"), " " + FormatClockTime(LongKeyPts(42)));
    Key(Qt::Key_2);
    EXPECT_EQ(Position(), 102) << "60 seconds on";
    Key(Qt::Key_1, Qt::ShiftModifier);
    EXPECT_EQ(Position(), 72);
    Key(Qt::Key_Q);
    EXPECT_EQ(Text("frameField"), "KeyCode = 0x51\n");

    // The step button repeats while held.
    GoTo(0);
    QPushButton* fwd = Find<QPushButton>("stepForward");
    QTest::mousePress(fwd, Qt::LeftButton);
    QTest::qWait(800);
    QTest::mouseRelease(fwd, Qt::LeftButton);
    EXPECT_GE(Position(), 3) << "about one step every 25 ms after 500 ms";
}

TEST_F(WindowTest, PlayAtEverySpeedWithAndWithoutCuts) {
    Open();
    Cut(10, 20);
    Cut(40, 45);
    ASSERT_EQ(window->editor().lists().cutLines().size(), 2u);

    // Without cuts, fastest, from 5 to the end: the cut key frames are stepped over.
    Entry("Play &Without Cuts")->trigger();
    Entry("&1- Play Fastest")->trigger();
    EXPECT_TRUE(Entry("Play &Without Cuts")->isChecked());
    GoTo(5);
    std::vector<int> shown = Play(Qt::Key_F5, 1000);
    std::vector<int> want;
    for (int k = 6; k < kFrames; ++k)
        if (!(k >= 10 && k <= 20) && !(k >= 40 && k <= 45)) want.push_back(k);
    EXPECT_EQ(shown, want);
    EXPECT_EQ(window->editor().state(), EditorState::kIdle);

    // With cuts, every speed: the timer's interval is the speed's wait and a tick shows one key frame.
    Entry("Play With &Cuts")->trigger();
    const char* names[4] = {"&1- Play Fastest", "&2- Play Fast", "&3- Play Slow", "&4- Play Slowest"};
    const int waits[4] = {0, 30, 100, 250};
    for (int speed = 0; speed < 4; ++speed) {
        SCOPED_TRACE(speed);
        Entry(names[speed])->trigger();
        EXPECT_TRUE(Entry(names[speed])->isChecked());
        GoTo(8);
        QElapsedTimer t;
        t.start();
        Key(Qt::Key_F5);
        EXPECT_EQ(window->playTimer().interval(), waits[speed]);
        EXPECT_TRUE(window->playTimer().isActive());
        while (Position() < 12 && t.elapsed() < 10000) QTest::qWait(2);
        const qint64 took = t.elapsed();
        // Responsive while playing: a key is handled at once, the loop goes on from there.
        Key(Qt::Key_Right, Qt::ControlModifier);
        EXPECT_GE(Position(), 22);
        Key(Qt::Key_Space);
        EXPECT_EQ(window->editor().state(), EditorState::kIdle);
        EXPECT_FALSE(window->playTimer().isActive());
        EXPECT_GE(took, 4 * waits[speed] - 10) << "four key frames at this speed";
    }
    // Backwards without cuts: the cut's end key frame, then the one before its start.
    Entry("Play &Without Cuts")->trigger();
    Entry("&1- Play Fastest")->trigger();
    GoTo(23);
    shown = Play(Qt::Key_F4, 6);
    EXPECT_EQ(shown, (std::vector<int>{22, 21, 20, 9, 8, 7}));
    // The selected cut, forwards and backwards, and only the cuts.
    Find<QListWidget>("cutList")->setCurrentRow(1);
    EXPECT_EQ(Play(Qt::Key_F6, 100), (std::vector<int>{40, 41, 42, 43, 44, 45}));
    GoTo(0);
    EXPECT_EQ(Play(Qt::Key_F3, 100), (std::vector<int>{45, 44, 43, 42, 41, 40}));
    GoTo(0);
    shown = Play(Qt::Key_F2, 100);
    ASSERT_EQ(shown.size(), 11u + 6u);
    EXPECT_EQ(shown.front(), 10);
    EXPECT_EQ(shown.back(), 45);
    // The bottom buttons play and stop too.
    GoTo(50);
    Click("play");
    EXPECT_EQ(window->editor().state(), EditorState::kPlaying);
    Click("stop");
    EXPECT_EQ(window->editor().state(), EditorState::kIdle);
    Click("playBack");
    EXPECT_EQ(window->editor().state(), EditorState::kPlaying);
    Key(Qt::Key_Escape);
    EXPECT_EQ(window->editor().state(), EditorState::kIdle);
}

TEST_F(WindowTest, MarksCutsChaptersSaveAndLoad) {
    Open();
    Click("addCut");
    EXPECT_EQ(prompts.beeps, 1) << "no marks";
    GoTo(20);
    Click("markStart");
    EXPECT_EQ(Text("startField"), " " + FormatClockTime(LongKeyPts(20)));
    GoTo(10);
    Click("markEnd");
    Click("addCut");
    ASSERT_EQ(prompts.warnings.size(), 1u);
    EXPECT_EQ(prompts.warnings[0],
              "Error: Bad Cut|The cut's End timestamp is before the cut's Start timestamp. You can't do this!\n");
    Cut(10, 20);
    EXPECT_EQ(Text("startField"), "") << "the selection is reset";
    Cut(5, 30);  // around the first
    Cut(20, 25);  // on its end
    EXPECT_EQ(prompts.warnings.size(), 3u);
    // The first and the last key frame: 1 and 0xFFFFFFFF, by the keys this time.
    GoTo(0);
    Key(Qt::Key_Home);
    EXPECT_EQ(Text("startField"), " 00:00:00.000");
    GoTo(3);
    Key(Qt::Key_End);
    Key(Qt::Key_Delete);
    GoTo(100);
    Key(Qt::Key_Home);
    Key(Qt::Key_End, Qt::ControlModifier);
    Key(Qt::Key_End);
    EXPECT_EQ(Text("stopField"), " 13:15:21.858");
    Click("addCut");
    QListWidget* cuts = Find<QListWidget>("cutList");
    ASSERT_EQ(cuts->count(), 3);
    const std::string c0 = "00:00:00.000   " + FormatClockTime(LongKeyPts(3));
    const std::string c1 = FormatClockTime(LongKeyPts(10)) + "   " + FormatClockTime(LongKeyPts(20));
    const std::string c2 = FormatClockTime(LongKeyPts(100)) + "   13:15:21.858";
    EXPECT_EQ(cuts->item(0)->text().toStdString(), c0);
    EXPECT_EQ(cuts->item(1)->text().toStdString(), c1);
    EXPECT_EQ(cuts->item(2)->text().toStdString(), c2);

    // Chapters: outside the cuts only, once each.
    Find<QRadioButton>("chapMode")->click();
    EXPECT_FALSE(Find<QListWidget>("cutList")->isVisible());
    EXPECT_TRUE(Find<QPushButton>("addChap")->isVisible());
    GoTo(15);
    Click("addChap");
    EXPECT_EQ(prompts.warnings.back(),
              "Chapter Error:|That chapter point is inside a region that was cut. It can't be used in the output file.\n");
    GoTo(50);
    Click("addChap");
    GoTo(60);
    Key(Qt::Key_Insert);
    Key(Qt::Key_Insert);
    QListWidget* chaps = Find<QListWidget>("chapList");
    ASSERT_EQ(chaps->count(), 2);
    chaps->setCurrentRow(1);
    Click("delChap");
    ASSERT_EQ(chaps->count(), 1);
    Key(Qt::Key_F8);
    EXPECT_TRUE(Find<QRadioButton>("cutMode")->isChecked());

    // Delete the middle cut, then save: the text of the file exactly.
    cuts->setCurrentRow(1);
    Click("delCut");
    ASSERT_EQ(cuts->count(), 2);
    GoTo(30);
    Click("markStart");
    GoTo(35);
    Click("markEnd");
    Click("addCut");
    const fs::path cutPath = dir_->path() / "long.ty.cut";
    fs::remove(cutPath);
    Key(Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(prompts.infos.back(), "Mine|Save! == '" + cutPath.string() + "'");
    const std::string c3 = FormatClockTime(LongKeyPts(30)) + "   " + FormatClockTime(LongKeyPts(35));
    const std::string text = "# This cut file created by the Velmora Quillcut...\n\n" + c0 + "     -1   -1\n" + c3 +
                             "     -1   -1\n" + c2 + "     -1   -1\n# Chapters!\nCHAP:" +
                             FormatClockTime(LongKeyPts(50)) + "\n# Done!\n";
    EXPECT_EQ(velmora::test::ReadText(cutPath), text);
    EXPECT_FALSE(window->editor().lists().dirty());

    // Save As to another file, clear, and load it back.
    const fs::path other = dir_->path() / "other.cut";
    prompts.paths = {other.string()};
    Entry("Save Cut List &As...")->trigger();
    EXPECT_EQ(velmora::test::ReadText(other), text);
    Key(Qt::Key_R, Qt::ControlModifier);
    EXPECT_EQ(cuts->count(), 0);
    prompts.paths = {other.string()};
    Key(Qt::Key_L, Qt::ControlModifier);
    ASSERT_EQ(cuts->count(), 3);
    EXPECT_EQ(cuts->item(0)->text().toStdString(), c0);
    EXPECT_EQ(chaps->count(), 1);
    EXPECT_EQ(chaps->item(0)->text().toStdString(), FormatClockTime(LongKeyPts(50)));

    // A frame-accurate edge loaded from a file is marked in the line.
    velmora::test::WriteText(dir_->path() / "fae.cut", c1 + "   3   -1\n");
    prompts.paths = {(dir_->path() / "fae.cut").string()};
    Entry("&Load Cut List...")->trigger();
    ASSERT_EQ(cuts->count(), 1);
    EXPECT_EQ(cuts->item(0)->data(Qt::UserRole + 1).toInt(), 3);
    EXPECT_EQ(cuts->item(0)->data(Qt::UserRole + 2).toInt(), -1);
    // The refinements say where they stand; the recording they need is reported missing.
    Key(Qt::Key_PageUp);
    EXPECT_NE(prompts.warnings.back().find("Could't open the source TyFile"), std::string::npos);
}

TEST_F(WindowTest, ClosingWithUnsavedChanges) {
    Open();
    Cut(10, 20);
    prompts.answers = {EditorPrompts::Answer::kCancel};
    window->close();
    EXPECT_TRUE(window->isVisible()) << "Cancel keeps the window";
    // Yes, and the save fails: the window stays with a message, the edits too.
    const fs::path cutPath = dir_->path() / "long.ty.cut";
    fs::remove(cutPath);
    fs::create_directory(cutPath);
    prompts.answers = {EditorPrompts::Answer::kYes};
    window->close();
    EXPECT_TRUE(window->isVisible());
    EXPECT_NE(prompts.warnings.back().find("could not be saved"), std::string::npos);
    EXPECT_EQ(window->editor().lists().cutLines().size(), 1u);
    fs::remove(cutPath);
    prompts.answers = {EditorPrompts::Answer::kYes};
    window->close();
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(fs::exists(cutPath));
    fs::remove(cutPath);
}

TEST_F(WindowTest, OptionsAndHelp) {
    Open();
    Entry("Show &Resolution")->trigger();
    EXPECT_EQ(prompts.infos.back(), "Quillcut|Resolution: 720x480");
    Entry("List Keyboard Shortcuts")->trigger();
    EXPECT_EQ(prompts.warnings.back(), "Keyboard Short-Cuts:|" + ShortcutText());
    const fs::path bmp = dir_->path() / "shown.bmp";
    prompts.paths = {bmp.string()};
    Entry("&Save Bitmap")->trigger();
    EXPECT_EQ(prompts.dialogs.back(), "Save BMP As|Bitmap Files (*.bmp)");
    EXPECT_EQ(velmora::test::FfmpegDecodeErrors(bmp), "");
    EXPECT_EQ(velmora::test::ReadFile(bmp).size(), 54u + 720u * 480u * 3u);
    // A 576-line key file relays the window out.
    fs::path pal;
    ASSERT_EQ(MakeLongKeyFile(dir_->path(), "pal.key", 3, 720, 576, pal), "");
    ASSERT_TRUE(window->OpenKeyFile(pal.string()));
    EXPECT_EQ(window->pictureView()->geometry(), QRect(0, 0, 720, 576));
    EXPECT_EQ(window->pictureView()->image().size(), QSize(720, 576));
}

TEST_F(WindowTest, SettingsComeInAndGoOut) {
    // The defaults: speed 0 and play with cuts checked.
    EXPECT_TRUE(Entry("&1- Play Fastest")->isChecked());
    EXPECT_TRUE(Entry("Play With &Cuts")->isChecked());
    // Settings of an earlier run: the window where it was, their entries checked.
    QuillcutWindow other(EditorSettings{50, 60, 2, 0}, &prompts);
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    auto checked = [&](const QString& text) {
        for (QAction* a : other.menuBar()->findChildren<QAction*>())
            if (a->text().startsWith(text)) return a->isChecked();
        return false;
    };
    EXPECT_TRUE(checked("&3- Play Slow"));
    EXPECT_FALSE(checked("&1- Play Fastest"));
    EXPECT_TRUE(checked("Play &Without Cuts"));
    EXPECT_EQ(other.pos(), QPoint(50, 60));
    other.move(70, 80);
    for (QAction* a : other.menuBar()->findChildren<QAction*>())
        if (a->text().startsWith("&4- Play Slowest")) a->trigger();
    const EditorSettings out = other.settings();
    EXPECT_EQ(out.posX, 70);
    EXPECT_EQ(out.posY, 80);
    EXPECT_EQ(out.speed, 3);
    EXPECT_EQ(out.cuts, 0);
}

TEST_F(WindowTest, ScreenshotWithKeyFrameCutsAndChapters) {
    Open();
    Cut(10, 20);
    Cut(60, 70);
    Find<QRadioButton>("chapMode")->click();
    GoTo(40);
    Key(Qt::Key_Insert);
    Find<QRadioButton>("cutMode")->click();
    GoTo(33);
    Key(Qt::Key_Home);
    Find<QListWidget>("cutList")->setCurrentRow(0);
    QTest::qWait(50);
    QImage shot = window->grab().toImage();
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const fs::path out = ArtefactDir() / (std::string("quillcut-window-") + (platform ? platform : "default") + ".png");
    ASSERT_TRUE(shot.save(QString::fromStdString(out.string()))) << out;
    // The picture area holds the key frame, not the empty background.
    const QImage picture = window->pictureView()->grab().toImage();
    std::set<QRgb> colours;
    for (int y = 0; y < picture.height(); y += 16)
        for (int x = 0; x < picture.width(); x += 16) colours.insert(picture.pixel(x, y));
    EXPECT_GT(colours.size(), 8u);
}

// F1 on a real recording: the group's fields one every 15 ms on the play
// timer, then a 250 ms pause on the last field before the key frame is back.
TEST(GroupPreview, FieldsOnTheTimerThenAPauseBeforeTheKeyFrame) {
    velmora::test::ScratchDir dir("quillcut-preview");
    clitest::Recording rec;
    fs::path key;
    ASSERT_EQ(MakeKeyFile({"dtivo", tygen::Family::kDTivo, tygen::VideoRate::k2997, {}}, 4, dir.path(), rec, key), "");
    ScriptedPrompts prompts;
    QuillcutWindow window(EditorSettings{}, &prompts);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(window.OpenKeyFile(key.string()));
    window.findChild<QSlider*>("slider")->setValue(2);
    QTest::keyClick(&window, Qt::Key_F1);
    ASSERT_EQ(window.editor().state(), EditorState::kPlaying)
        << (prompts.warnings.empty() ? "" : prompts.warnings.front());
    EXPECT_EQ(window.playTimer().interval(), 15);
    // The status line names the field up; the time the last one came and the key frame after it.
    QElapsedTimer t;
    t.start();
    std::string status;
    qint64 lastFieldAt = -1;
    int pauseInterval = 0;
    while (window.editor().state() == EditorState::kPlaying && t.elapsed() < 10000) {
        if (window.editor().status() != status) {
            status = window.editor().status();
            lastFieldAt = t.elapsed();
            pauseInterval = window.playTimer().interval();
        }
        QTest::qWait(1);
    }
    const qint64 keyFrameAt = t.elapsed();
    EXPECT_EQ(status, " Displaying: 2 -> 29");
    EXPECT_EQ(pauseInterval, 15 + 250);
    EXPECT_GE(keyFrameAt - lastFieldAt, 250) << "the last field stays up before the key frame";
    EXPECT_EQ(window.editor().state(), EditorState::kIdle);
    EXPECT_TRUE(window.editor().status().empty());
    EXPECT_FALSE(window.playTimer().isActive());
    EXPECT_EQ(window.editor().position(), 2);
    EXPECT_TRUE(prompts.warnings.empty());
    prompts.answers = {EditorPrompts::Answer::kNo};
    window.close();
}

// A recording's key file, two cuts and a chapter point marked in the
// window and saved, then velmora-cli's mux and vob jobs leave exactly the
// pictures outside the cut groups out.
TEST(EndToEnd, CutsMarkedInTheWindowAreLeftOutOfTheOutputs) {
    velmora::test::ScratchDir dir("quillcut-e2e");
    clitest::Recording rec;
    fs::path key;
    ASSERT_EQ(MakeKeyFile({"dtivo", tygen::Family::kDTivo, tygen::VideoRate::k2997, {}}, 24, dir.path(), rec, key), "");

    ScriptedPrompts prompts;
    QuillcutWindow window(EditorSettings{}, &prompts);
    window.show();
    ASSERT_TRUE(window.OpenKeyFile(key.string()));
    ASSERT_GE(window.editor().lastKeyFrame(), 40);
    auto* slider = window.findChild<QSlider*>("slider");
    auto at = [&](int k) {
        slider->setValue(k);
        return window.editor().shownTime();
    };
    auto keyAt = [&](Qt::Key k) { QTest::keyClick(&window, k); };
    const uint32_t s1 = at(3);
    keyAt(Qt::Key_Home);
    const uint32_t e1 = at(6);
    keyAt(Qt::Key_End);
    keyAt(Qt::Key_Delete);
    const uint32_t s2 = at(12);
    keyAt(Qt::Key_Home);
    const uint32_t e2 = at(15);
    keyAt(Qt::Key_End);
    keyAt(Qt::Key_Delete);
    keyAt(Qt::Key_F8);
    // Late enough that the multiplexer has written its first block (chapter lines wait for it).
    const uint32_t chapter = at(30);
    keyAt(Qt::Key_Insert);
    QTest::keyClick(&window, Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(fs::exists(dir / "show.ty.cut"));
    EXPECT_EQ(window.editor().lists().cutLines().size(), 2u);

    const clitest::ExpectedRun e = clitest::Expect(rec, {});
    size_t kept = 0;
    for (const clitest::ExpectedNode& n : e.video) {
        const uint32_t t = WholeMillisecond(n.pts);
        const bool cut = (t >= WholeMillisecond(s1) && t < WholeMillisecond(e1)) ||
                         (t >= WholeMillisecond(s2) && t < WholeMillisecond(e2));
        kept += !cut;
    }
    ASSERT_LT(kept, e.video.size());
    for (const char* job : {"mux", "vob"}) {
        SCOPED_TRACE(job);
        const fs::path out = dir / job;
        fs::create_directory(out);
        clitest::CliResult r = clitest::RunCli({job, "-o", out.string(), (dir / "show.ty").string()});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const fs::path file = out / (std::string("show.ty.") + (std::string(job) == "vob" ? "vob" : "mpg"));
        EXPECT_EQ(velmora::test::FfmpegDecodeErrors(file), "");
        ProcessResult probe = RunProcess({"ffprobe", "-v", "error", "-select_streams", "v", "-count_frames",
                                          "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", file.string()});
        EXPECT_EQ(std::atoi(probe.out.c_str()), static_cast<int>(kept)) << probe.out << probe.err;
    }
    const std::string chp = velmora::test::ReadText(dir / "vob" / "show.ty.vob.chp");
    EXPECT_EQ(clitest::CountOf(chp, "CHAP: "), 2u) << chp;
    ASSERT_EQ(clitest::CountOf(chp, "CHP2: "), 1u) << chp;
    EXPECT_EQ(clitest::CountOf(chp, "STOP: "), 1u) << chp;
    // The chapter point at its place in the written stream: less the cuts, from its start
    // (which the block multiplexer puts eight frames before the first picture).
    const size_t p = chp.find("CHP2: ");
    const int64_t ms = static_cast<int64_t>(ParseClockTime(chp.substr(p + 6, 12))) / 90;
    const int64_t want = (int64_t{chapter} - (int64_t{e1} - s1) - (int64_t{e2} - s2) - e.video.front().pts +
                          8 * int64_t{rec.m.frameTicks}) / 90;
    EXPECT_NEAR(static_cast<double>(ms), static_cast<double>(want), 40.0) << chp;
    prompts.answers = {EditorPrompts::Answer::kNo};
    window.close();
}

}  // namespace
}  // namespace velmora::quillcut::test
