// The dialogs as a user drives them: the parts chooser, the prompts, the
// directory picker (roots, "..", Add Dir), the file picker (extensions,
// exact names, the DVD read-out, Process).
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <filesystem>

#include "tests/support/scratch_dir.h"
#include "tests/support/test_files.h"
#include "velmora/shell/directory_list.h"
#include "velmora/shell/parts_dialog.h"
#include "velmora/shell/pick_directory_dialog.h"
#include "velmora/shell/pick_files_dialog.h"
#include "velmora/shell/prompt_dialogs.h"
#include "velmora/shell/status_window.h"
#include "window_driver.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using test::ScratchDir;

TEST(PartsChooser, ListsThePartsAndReturnsTheChosen) {
    // The handler is set up before the call that opens the dialog, because PickParts returns only
    // once the dialog has ended. Whatever is to happen inside the dialog therefore has to be
    // arranged beforehand, here and in the other tests that use WhenDialog.
    test::WhenDialog<PartsDialog>([](PartsDialog* d) {
        ASSERT_EQ(d->parts()->count(), 3);
        d->Go();  // nothing chosen: stays open
        EXPECT_TRUE(d->isVisible());
        d->parts()->item(1)->setSelected(true);
        d->parts()->item(2)->setSelected(true);
        d->Go();
    });
    // Both "/" and "," separate the parts, and the empty piece between the two commas makes no
    // row, hence the count of 3. Rows 1 and 2 are chosen, and each comes back with a "/" in front:
    // "/1236/1240".
    EXPECT_EQ(PickParts(nullptr, "News", "1234/1236,,1240"), "/1236/1240");
    test::WhenDialog<PartsDialog>([](PartsDialog* d) { d->reject(); });
    EXPECT_EQ(PickParts(nullptr, "News", "1234/1236"), "");
}

TEST(Prompts, IntegerAndString) {
    test::WhenDialog<PromptDialog>([](PromptDialog* d) {
        EXPECT_EQ(d->edit()->text(), "0");
        d->edit()->clear();
        QTest::keyClicks(d->edit(), "x0a07");  // only digits are taken
        EXPECT_EQ(d->edit()->text(), "007");
        d->accept();
    });
    EXPECT_EQ(AskInteger(nullptr), 7);
    test::WhenDialog<PromptDialog>([](PromptDialog* d) { d->reject(); });
    // Cancel is told apart by -1, a number that digits alone cannot spell, so a typed 0 remains a
    // real answer.
    EXPECT_EQ(AskInteger(nullptr), -1);

    std::string text = "# ";
    test::WhenDialog<PromptDialog>([](PromptDialog* d) {
        EXPECT_EQ(d->edit()->text(), "# ");
        d->edit()->setText("bash$ ");
        d->accept();
    });
    // The string goes in and out through the same argument: it fills the field at first and is
    // replaced only on accept. The rejected "lost" below must leave it as it was.
    EXPECT_TRUE(AskString(nullptr, text));
    EXPECT_EQ(text, "bash$ ");
    test::WhenDialog<PromptDialog>([](PromptDialog* d) {
        d->edit()->setText("lost");
        d->reject();
    });
    EXPECT_FALSE(AskString(nullptr, text));
    EXPECT_EQ(text, "bash$ ");
}

TEST(DirectoryPicker, NavigatesMakesDirectoriesAndRefusesPaths) {
    ScratchDir dir;
    fs::create_directory(dir / "Video");
    // The list reports its path with a "/" at the end, even when it was given without one, so the
    // expected paths are built on a root that has it too.
    const std::string root = dir.path().string() + "/";
    PickDirectoryDialog d(nullptr, root + "Video");
    EXPECT_EQ(d.list()->path(), root + "Video/");
    EXPECT_EQ(d.windowTitle().toStdString(), "Pick Directory: " + root + "Video/");
    d.list()->Enter("..");
    EXPECT_EQ(d.list()->path(), root);
    EXPECT_FALSE(d.list()->findItems("Video", Qt::MatchExactly).isEmpty());
    // Going up from "/" leads to the empty path, which stands for the list of roots and not for a
    // directory. Row 0 is then "/" itself.
    d.list()->SetPath("/");
    d.list()->Enter("..");
    EXPECT_EQ(d.list()->path(), "");  // the roots
    EXPECT_EQ(d.list()->item(0)->text(), "/");
    EXPECT_EQ(d.windowTitle(), "Pick Directory: ");

    // Recording starts before the calls that fail, so the count further down covers all of them.
    // The three refused names, "../escape", "a/b" and the second "New", give one box each, which
    // also shows that Ok without a path opens none.
    test::BoxRecorder boxes;
    d.Ok();  // no path: a beep, nothing chosen
    EXPECT_EQ(d.result(), 0);
    d.list()->SetPath(root);
    EXPECT_TRUE(d.AddDirectory("New"));
    EXPECT_TRUE(fs::is_directory(dir / "New"));
    EXPECT_FALSE(d.list()->findItems("New", Qt::MatchExactly).isEmpty());
    EXPECT_FALSE(d.AddDirectory("../escape"));
    EXPECT_FALSE(d.AddDirectory("a/b"));
    // A refused "a/b" must not leave its first half behind as a directory.
    EXPECT_FALSE(fs::exists(dir / "a"));
    EXPECT_FALSE(d.AddDirectory("New"));  // exists already
    ASSERT_EQ(boxes.boxes().size(), 3u);
    EXPECT_EQ(boxes.boxes().back().text, "ERROR: Could not create the directory.");
    EXPECT_EQ(boxes.boxes().back().caption, "Velmora");

    d.list()->Enter("New");
    d.Ok();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(d.chosen(), root + "New/");
}

TEST(FilePicker, ExtensionsExactNamesDvdSizeAndProcess) {
    ScratchDir dir;
    fs::create_directory(dir / "sub");
    // The two names differ only in case, so the test needs a file system that tells them apart;
    // elsewhere the second write would replace the first. Their sizes are 3 MiB and 1 MiB.
    test::WriteText(dir / "a.VOB", std::string(3 << 20, 'a'));
    test::WriteText(dir / "A.vob", std::string(1 << 20, 'b'));
    test::WriteText(dir / "notes.txt", "x");
    const std::string root = dir.path().string() + "/";
    PickFilesDialog d(nullptr, root, "Create DVD (.VOB/.CHP Files)", {".vob"});
    EXPECT_EQ(d.windowTitle().toStdString(), "Pick Files to Create DVD (.VOB/.CHP Files): " + root);
    ASSERT_EQ(d.files()->count(), 2);  // both cases of the extension; no .txt
    EXPECT_EQ(d.sizeReadout()->text(), "  0.00 Gig (  0.00% DVD - OK)");
    d.Process();  // empty list: stays open
    EXPECT_EQ(d.result(), 0);
    d.files()->selectAll();
    d.AddSelected();
    d.AddSelected();  // the same files again: still one entry each
    // The chosen files are full paths, with the capital "A" ahead of "a" as in byte order. Row 0,
    // removed below, is therefore the 1 MiB file.
    EXPECT_EQ(d.ChosenFiles(), (std::vector<std::string>{root + "A.vob", root + "a.VOB"}));
    // The total is 3 + 1 = 4 MiB, about 0.004 Gig, which rounds to 0.00, while the share of a DVD
    // is just large enough to show. Counting the second add again would roughly double the 0.09%.
    EXPECT_EQ(d.sizeReadout()->text(), "  0.00 Gig (  0.09% DVD - OK)");
    d.chosen()->item(0)->setSelected(true);
    d.RemoveSelected();
    EXPECT_EQ(d.ChosenFiles(), std::vector<std::string>{root + "a.VOB"});
    d.Process();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_FALSE(d.directories()->findItems(QString::fromStdString("PROCESS: '" + root + "a.VOB'"), Qt::MatchExactly)
                     .isEmpty());

    // Other pickers show no size; the recording extensions.
    PickFilesDialog other(nullptr, root, "Split (.TY Files)", RecordingExtensions());
    EXPECT_EQ(other.windowTitle().toStdString(), "Pick Files to Split (.TY Files): " + root);
    EXPECT_EQ(other.sizeReadout()->text(), "");
    EXPECT_EQ(other.files()->count(), 2);
}

TEST(FilePicker, CancelGivesNothing) {
    ScratchDir dir;
    test::WriteText(dir / "a.ty", "x");
    test::WhenDialog<PickFilesDialog>([](PickFilesDialog* d) {
        d->files()->selectAll();
        d->AddSelected();
        d->reject();
    });
    // The file was already in the chosen list when the dialog was rejected, so an empty result
    // shows that the answer depends on how the dialog ended and not on what the list holds.
    EXPECT_TRUE(PickFiles(nullptr, dir.path().string(), "Split (.TY Files)", RecordingExtensions()).empty());
}

TEST(StatusWindow, AddsRemovesAndReportsAbort) {
    // Opened without a parent, the window has no Qt owner to delete it, so the test does so at the
    // end. A click on its button only emits the signal: the window is still there to be deleted
    // afterwards.
    StatusWindow* w = OpenStatusWindow(nullptr);
    EXPECT_TRUE(w->isVisible());
    w->AddItem("one");
    w->AddItem("two");
    w->RemoveFirst();
    ASSERT_EQ(w->items()->count(), 1);
    EXPECT_EQ(w->items()->item(0)->text(), "two");
    bool aborted = false;
    QObject::connect(w, &StatusWindow::abortRequested, [&] { aborted = true; });
    QTest::mouseClick(w->findChild<QPushButton*>(), Qt::LeftButton);
    EXPECT_TRUE(aborted);
    delete w;
}

}  // namespace
}  // namespace velmora
