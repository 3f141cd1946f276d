// The Make Menu dialog driven as a user would: a template loaded, VOBs
// linked to its elements, a preview, the build; its checks and messages.
// Screenshots of the dialog and the preview land in artefacts/screenshots.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include "cli_run.h"
#include "recording_expect.h"
#include "tests/shell/window_driver.h"
#include "velmora/dvd/make_menu_dialog.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Drives the dialog through its real controls and checks its fields, its menu and the message
// boxes it raises. The first test makes two VOBs, then loads a template, links them, previews and
// builds, in that order, since linking needs the template's elements and the build needs the links
// and a directory. The second calls the dialog's methods directly, without VOBs, to bring up its
// refusals and the saving of defaults. A BoxRecorder collects the boxes, and Texts turns them into
// a list the tests can compare.
void Screenshot(QWidget* w, const QString& name) {
    const QString dir = QString(VELMORA_BINARY_DIR) + "/artefacts/screenshots";
    QDir().mkpath(dir);
    const QImage image = w->grab().toImage();
    EXPECT_TRUE(image.save(dir + "/" + name + ".png"));
}

// The label must match exactly, and the first match is taken; a button renamed in the dialog must
// be renamed in the tests too.
QPushButton* Button(QWidget* w, const QString& text) {
    for (QPushButton* b : w->findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

// Keeps the order in which the boxes came up, which the tests rely on when they look at the first,
// the last or the whole list.
std::vector<QString> Texts(const test::BoxRecorder& boxes) {
    std::vector<QString> out;
    for (const test::RecordedBox& b : boxes.boxes()) out.push_back(b.text);
    return out;
}

TEST(MakeMenuDialog, DrivenFromTemplateToDisc) {
    clitest::ScratchDir dir;
    clitest::RecordingSpec spec;
    spec.seconds = 3;
    clitest::Recording rec;
    ASSERT_EQ(clitest::GenerateRecording(spec, dir / "show.ty", rec), "");
    ASSERT_TRUE(clitest::RunCli({"vob", (dir / "show.ty").string()}, dir.path()).Succeeded());
    // The vob job has left its output beside the recording; a copy serves as the second VOB and
    // saves a second conversion.
    fs::copy_file(dir / "show.ty.vob", dir / "second.vob");
    const std::vector<std::string> vobs = {(dir / "show.ty.vob").string(), (dir / "second.vob").string()};
    // The build does not start without its destination: a missing directory is refused, as the
    // other test shows.
    fs::create_directory(dir / "dvd");

    MakeMenuDialog dialog(nullptr, vobs);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    ASSERT_EQ(dialog.vobList()->count(), 2);
    // A VOB not yet linked to an element carries the FREE suffix; it is gone once Set Item has
    // linked it below.
    EXPECT_EQ(dialog.vobList()->item(0)->text(), QString::fromStdString(vobs[0] + " - FREE"));
    ASSERT_EQ(dialog.elementList()->count(), 2);
    EXPECT_EQ(dialog.elementList()->item(1)->text(), "Menu Element 2");

    test::BoxRecorder boxes;
    ASSERT_TRUE(dialog.LoadTemplateFile(VELMORA_SOURCE_DIR "/templates/Classic.TMP")) << Texts(boxes).size();
    // The leading space is expected: the template reader does not trim titles.
    EXPECT_EQ(dialog.title()->text(), " My Recordings");
    EXPECT_EQ(dialog.elementList()->count(), 5);
    dialog.dvdDir()->setText(QString::fromStdString((dir / "dvd").string()));

    // Link each VOB to an element and name it, as the user does with the controls.
    const char* names[] = {"The first show", "The second show"};
    // The row is chosen first, so that the title and link typed after it belong to that element;
    // Set Item then stores them. The VOBs start at index 1 of the link box, hence i + 1, while the
    // menu counts them from 0: for i = 1, index 2 is stored as vob 1.
    for (int i = 0; i < 2; ++i) {
        dialog.elementList()->setCurrentRow(i);
        dialog.elementTitle()->setText(names[i]);
        dialog.vobLink()->setCurrentIndex(i + 1);
        QTest::mouseClick(Button(&dialog, "Set Item"), Qt::LeftButton);
    }
    EXPECT_EQ(dialog.menu().elements[1].vob, 1);
    EXPECT_EQ(dialog.menu().elements[0].name, "The first show");
    EXPECT_EQ(dialog.vobList()->item(0)->text(), QString::fromStdString(vobs[0]));
    Screenshot(&dialog, "make-menu");

    QTest::mouseClick(Button(&dialog, "Preview"), Qt::LeftButton);
    QWidget* preview = dialog.lastPreview();
    ASSERT_NE(preview, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(preview));
    EXPECT_EQ(preview->size(), QSize(720, 480));
    Screenshot(preview, "make-menu-preview");
    QTest::keyClick(preview, Qt::Key_Escape);
    // The preview is still asked for its visibility after Escape, so closing must hide the widget
    // and not delete it at once.
    EXPECT_TRUE(test::WaitFor([&] { return !preview->isVisible(); }, std::chrono::seconds(5)));

    // The build: three unused elements are reported first, then it goes on.
    QTest::mouseClick(Button(&dialog, "Make IFO"), Qt::LeftButton);
    const std::vector<QString> said = Texts(boxes);
    ASSERT_FALSE(said.empty());
    EXPECT_EQ(said.front(), "There is currently an unused VOB!");
    EXPECT_EQ(said.back(), "DVD successfully created!\n") << dialog.buildLog().toStdString();
    // Title set 02 shows that the second VOB got a title set of its own.
    EXPECT_TRUE(fs::exists(dir / "dvd" / "VIDEO_TS" / "VTS_02_0.IFO"));
    EXPECT_TRUE(dialog.buildLog().contains("dvdauthor"));
    Screenshot(&dialog, "make-menu-built");
}

TEST(MakeMenuDialog, ValidationAndSelectionMessages) {
    Preferences prefs;
    prefs.dvdDir = "/nonexistent-velmora-dir";
    // The dialog gets a pointer to the preferences and writes to it later, so prefs is declared
    // first and outlives it.
    MakeMenuDialog dialog(nullptr, {}, &prefs);
    EXPECT_EQ(dialog.dvdDir()->text(), "/nonexistent-velmora-dir");
    test::BoxRecorder boxes;
    // The five calls that follow bring up one box each, in the order of the list below. The
    // directory is put right before MakeIfo so that the empty title is what it complains about.
    dialog.Preview();
    dialog.dvdDir()->setText(QDir::tempPath());
    dialog.title()->clear();
    dialog.MakeIfo();
    dialog.AttachExtraVob();
    dialog.RemoveExtraVob();
    dialog.VobSizeReport();
    const std::vector<QString> want = {
        "Destination directory does not exist!", "Menu must have a title!",
        "Sorry... To attach an 'extra' vob a menu element must be selected...",
        "Sorry... To dettach an 'extra' vob a menu element must be selected...",
        "There are 0 meg in the 0 vob files currently selected.\r\n\r\n(Roughly 4500 meg will fit on 1 DVD)\r\n"};
    EXPECT_EQ(Texts(boxes), want);
    EXPECT_EQ(boxes.boxes()[0].caption, "Velmora IFO Menu");

    // The defaults come from the preferences and go back to them.
    dialog.title()->setText("x");
    // Zeroed so that the 28 found afterwards can have come from nowhere but SetDefaults.
    prefs.titleSize = 0;
    dialog.SetDefaults();
    EXPECT_TRUE(boxes.boxes().back().text.startsWith("New Defaults:\r\n\r\n  Title Font Size: 28\r\n"));
    EXPECT_TRUE(boxes.boxes().back().text.contains("Chapter Mode: Every # Minutes\r\n  Every # Minutes: 5\r\n"))
        << boxes.boxes().back().text.toStdString();
    EXPECT_EQ(prefs.titleSize, 28);
    EXPECT_EQ(prefs.fontSize, 15);
    EXPECT_EQ(boxes.boxes().back().caption, "New DVD Menu Defaults");
}

}  // namespace
}  // namespace velmora
