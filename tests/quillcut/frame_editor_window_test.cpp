// The frame editor window driven by Qt Test from the editor window: "[->F"
// and "F->]" re-read and decode the group, the frame editor marks the
// fields chosen with the keys, and the cut line carries them; the window's
// own rules (no start on the key frame, OK only with a mark, Esc cancels);
// and a screenshot kept as a test artefact.
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <cstdlib>
#include <functional>
#include <set>

#include "cli_run.h"
#include "quillcut/window/frame_editor_window.h"
#include "quillcut/window/quillcut_window.h"
#include "quillcut_test_support.h"
#include "tests/support/test_files.h"

namespace velmora::quillcut::test {
namespace {

// Prompts whose frame editor is the real window, driven by `drive`.
class FrameEditorPrompts : public ScriptedPrompts {
public:
    int RunFrameEditor(int mode, const FieldList& fields) override {
        FrameEditorWindow w(nullptr, mode == 1 ? FrameEditMode::kStart : FrameEditMode::kEnd, fields);
        w.show();
        if (!QTest::qWaitForWindowExposed(&w)) return -2;
        ++runs;
        if (drive) drive(w);
        return w.editor().chosen();
    }
    std::function<void(FrameEditorWindow&)> drive;
    int runs = 0;
};

std::string Label(FrameEditorWindow& w, const char* name) { return w.findChild<QLabel*>(name)->text().toStdString(); }

class FrameEditorWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new velmora::test::ScratchDir("quillcut-frame-editor");
        error_ = new std::string(
            MakeKeyFile({"dtivo", tygen::Family::kDTivo, tygen::VideoRate::k2997, {}}, 5, dir_->path(), rec_, key_));
    }
    static void TearDownTestSuite() {
        delete dir_;
        delete error_;
    }
    void SetUp() override {
        ASSERT_EQ(*error_, "");
        window = std::make_unique<QuillcutWindow>(EditorSettings{}, &prompts);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        // The menu entry opens it, so the window lays itself out for it.
        prompts.paths = {key_.string()};
        for (QAction* a : window->menuBar()->findChildren<QAction*>())
            if (a->text().startsWith("&Open KeyFrame File...")) a->trigger();
        ASSERT_TRUE(window->editor().hasKeyFile());
    }
    void TearDown() override {
        prompts.answers = {EditorPrompts::Answer::kNo};
        window->close();
        window.reset();
    }
    void Click(const char* name) {
        QTest::mouseClick(window->findChild<QPushButton*>(name), Qt::LeftButton);
    }
    void GoTo(int k) { window->findChild<QSlider*>("slider")->setValue(k); }
    static void Keys(FrameEditorWindow& w, Qt::Key k, int times) {
        for (int i = 0; i < times; ++i) QTest::keyClick(&w, k);
    }

    static velmora::test::ScratchDir* dir_;
    static std::string* error_;
    static clitest::Recording rec_;
    static fs::path key_;
    FrameEditorPrompts prompts;
    std::unique_ptr<QuillcutWindow> window;
};

velmora::test::ScratchDir* FrameEditorWindowTest::dir_ = nullptr;
std::string* FrameEditorWindowTest::error_ = nullptr;
clitest::Recording FrameEditorWindowTest::rec_;
fs::path FrameEditorWindowTest::key_;

TEST_F(FrameEditorWindowTest, TheChosenFieldsGoIntoTheCutLine) {
    // Start: seven fields on, marked, OK.
    prompts.drive = [](FrameEditorWindow& w) {
        EXPECT_EQ(w.windowTitle().toStdString(), "Velmora Frame Editor -> Start Cut");
        EXPECT_EQ(Label(w, "frameField"), " 0/29");
        Keys(w, Qt::Key_Right, 7);
        QTest::keyClick(&w, Qt::Key_Delete);
        EXPECT_EQ(Label(w, "cutField"), " 7");
        QTest::keyClick(&w, Qt::Key_Return);
        EXPECT_EQ(w.result(), QDialog::Accepted);
    };
    GoTo(1);
    Click("refineStart");
    ASSERT_EQ(prompts.runs, 1) << (prompts.warnings.empty() ? "" : prompts.warnings.front());
    EXPECT_EQ(window->findChild<QLabel*>("startFrameField")->text().toStdString(), " 7");
    // End: the slider to entry 8, "Add Cut", the OK button.
    prompts.drive = [](FrameEditorWindow& w) {
        EXPECT_EQ(w.windowTitle().toStdString(), "Velmora Frame Editor -> End Cut");
        w.slider()->setValue(8);
        EXPECT_EQ(Label(w, "frameField"), " 8/29");
        QTest::mouseClick(w.findChild<QPushButton*>("addCut"), Qt::LeftButton);
        QTest::mouseClick(w.findChild<QPushButton*>("ok"), Qt::LeftButton);
    };
    GoTo(3);
    Click("refineEnd");
    ASSERT_EQ(prompts.runs, 2);
    EXPECT_EQ(window->findChild<QLabel*>("endFrameField")->text().toStdString(), " 8");
    Click("addCut");
    ASSERT_EQ(window->editor().lists().records().size(), 1u);
    EXPECT_EQ(window->editor().lists().records()[0].startFrame, 7);
    EXPECT_EQ(window->editor().lists().records()[0].endFrame, 8);
    const fs::path cut = dir_->path() / "chosen.cut";
    prompts.paths = {cut.string()};
    ASSERT_TRUE(window->editor().SaveAs());
    const std::string text = velmora::test::ReadText(cut);
    EXPECT_NE(text.find("      7    8\n"), std::string::npos) << text;
}

TEST_F(FrameEditorWindowTest, MarksOnlyWhatTheModeAllowsAndEscCancels) {
    prompts.drive = [](FrameEditorWindow& w) {
        QTest::keyClick(&w, Qt::Key_Delete);  // entry 0: the key frame itself
        EXPECT_EQ(Label(w, "cutField"), " -1");
        QTest::keyClick(&w, Qt::Key_Return);  // nothing marked: a beep, still open
        EXPECT_TRUE(w.isVisible());
        QTest::keyClick(&w, Qt::Key_Right, Qt::ControlModifier);
        EXPECT_EQ(w.editor().shown(), 10);
        QTest::keyClick(&w, Qt::Key_Delete);
        QTest::keyClick(&w, Qt::Key_F5);  // plays entries 0 to 9, what stays
        EXPECT_TRUE(QTest::qWaitFor([&] { return !w.playing(); }, 5000));
        EXPECT_EQ(w.editor().shown(), 9);
        QTest::keyClick(&w, Qt::Key_Escape);
        EXPECT_FALSE(w.isVisible());
    };
    GoTo(2);
    Click("refineStart");
    ASSERT_EQ(prompts.runs, 1);
    EXPECT_EQ(window->editor().lists().selection().markStartFrame, -1);
    EXPECT_EQ(window->findChild<QLabel*>("startFrameField")->text().toStdString(), "");
    prompts.drive = [](FrameEditorWindow& w) {
        QTest::keyClick(&w, Qt::Key_End, Qt::ControlModifier);
        QTest::keyClick(&w, Qt::Key_Delete);  // the last entry cannot end a cut
        EXPECT_EQ(Label(w, "cutField"), " -1");
        QTest::keyClick(&w, Qt::Key_Left);
        QTest::keyClick(&w, Qt::Key_Delete);
        EXPECT_EQ(Label(w, "cutField"), " 28");
        w.close();  // the close box keeps the mark
    };
    GoTo(3);
    Click("refineEnd");
    EXPECT_EQ(window->editor().lists().selection().markEndFrame, 28);
}

TEST_F(FrameEditorWindowTest, ScreenshotOfTheFrameEditor) {
    prompts.drive = [](FrameEditorWindow& w) {
        Keys(w, Qt::Key_Right, 11);
        QTest::keyClick(&w, Qt::Key_Delete);
        QTest::qWait(50);
        const QImage shot = w.grab().toImage();
        const char* platform = std::getenv("QT_QPA_PLATFORM");
        fs::path dir = fs::path(VELMORA_BINARY_DIR) / "artefacts" / "screenshots";
        fs::create_directories(dir);
        const fs::path out = dir / (std::string("quillcut-frame-editor-") + (platform ? platform : "default") + ".png");
        EXPECT_TRUE(shot.save(QString::fromStdString(out.string()))) << out;
        // The field shown is a picture, not an empty area.
        const QImage& p = w.picture();
        ASSERT_EQ(p.width(), 720);
        ASSERT_EQ(p.height(), 480);
        std::set<QRgb> colours;
        for (int y = 0; y < p.height(); y += 16)
            for (int x = 0; x < p.width(); x += 16) colours.insert(p.pixel(x, y));
        EXPECT_GT(colours.size(), 20u);
        QTest::keyClick(&w, Qt::Key_Return);
    };
    GoTo(1);
    Click("refineStart");
    EXPECT_EQ(prompts.runs, 1);
}

}  // namespace
}  // namespace velmora::quillcut::test
