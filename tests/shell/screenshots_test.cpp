// Screenshots of the main window (with a show list and a log) and of every
// dialog, taken on a real X server (Xvfb) and kept as artefacts. Each is
// checked to be drawn (not blank) and to show its texts: the control that
// holds a text must have ink where it is drawn.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QSet>
#include <QTest>
#include <filesystem>

#include "tests/support/scratch_dir.h"
#include "tests/support/test_files.h"
#include "velmora/shell/directory_list.h"
#include "velmora/shell/dravend_window.h"
#include "velmora/shell/main_window.h"
#include "velmora/shell/menu_ids.h"
#include "velmora/shell/parts_dialog.h"
#include "velmora/shell/pick_directory_dialog.h"
#include "velmora/shell/pick_files_dialog.h"
#include "velmora/shell/prompt_dialogs.h"
#include "velmora/shell/status_window.h"
#include "velmora/shell/text_windows.h"
#include "window_driver.h"

namespace velmora {
namespace {

// The first argument that starts with "--artefacts=" wins. The prefix is 12 characters long, so
// mid(12) leaves the path: "--artefacts=/tmp/shots" gives "/tmp/shots". Without one the pictures
// go below the build directory.
QString ArtefactDir() {
    for (const QString& a : QApplication::arguments())
        if (a.startsWith("--artefacts=")) return a.mid(12);
    return QString(VELMORA_BINARY_DIR) + "/artefacts/screenshots";
}

// Pixels that differ clearly from the most common colour of `r`.
int InkIn(const QImage& img, QRect r) {
    // Clipping keeps img.pixel() inside the image. A rectangle wholly outside it, or the empty one
    // WhereShown() returns for a missing text, gives 0 and so fails the callers' ink check.
    r = r.intersected(img.rect());
    if (r.isEmpty()) return 0;
    QHash<QRgb, int> counts;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) ++counts[img.pixel(x, y)];
    // The background is taken from the picture rather than from the palette, so a dark or a
    // highlighted row is measured as well as a white one. This holds as long as the text covers
    // less of `r` than what lies behind it.
    QRgb bg = 0;
    int most = -1;
    for (auto it = counts.begin(); it != counts.end(); ++it)
        if (it.value() > most) most = it.value(), bg = it.key();
    int ink = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            QRgb p = img.pixel(x, y);
            // Only brightness counts, on a scale of 0 to 255. Black text on white differs by 255
            // and is ink; a pale line of grey 220 on white differs by 35 and is not, so faint
            // frames do not pass for text.
            if (std::abs(qGray(p) - qGray(bg)) > 60) ++ink;
        }
    return ink;
}

// Where `text` is shown in `top`: a label, button, field or list item that
// holds it; an empty rectangle when none does.
QRect WhereShown(QWidget* top, const QString& text) {
    // Moves a rectangle from a widget's own coordinates to those of `top`, which are the ones the
    // grabbed image of `top` uses.
    auto inTop = [top](QWidget* w, QRect r) { return QRect(w->mapTo(top, r.topLeft()), r.size()); };
    // The search goes through the whole tree of children and stops at the first match, so a text
    // that two controls hold is checked in one of them.
    for (QWidget* w : top->findChildren<QWidget*>()) {
        if (!w->isVisible()) continue;
        if (auto* l = qobject_cast<QLabel*>(w); l && l->text().contains(text)) return inTop(l, l->rect());
        // Buttons are compared whole, unlike labels and fields: "Get" must not be satisfied by
        // "Get Parts". An '&' in the button's text would count as a difference.
        if (auto* b = qobject_cast<QAbstractButton*>(w); b && b->text() == text) return inTop(b, b->rect());
        if (auto* e = qobject_cast<QLineEdit*>(w); e && e->text().contains(text)) return inTop(e, e->rect());
        // The whole viewport stands for the text here. The check shows that the document holds the
        // text and that something is drawn, not where the line itself lies.
        if (auto* p = qobject_cast<QPlainTextEdit*>(w); p && p->toPlainText().contains(text))
            return inTop(p->viewport(), p->viewport()->rect());
        if (auto* list = qobject_cast<QListWidget*>(w)) {
            // Without Qt::MatchCaseSensitive this match ignores case. The item's rectangle is
            // relative to the list's viewport, not to the list, hence the viewport in the mapping
            // below.
            auto found = list->findItems(text, Qt::MatchContains);
            if (!found.isEmpty())
                return inTop(list->viewport(), list->visualItemRect(found.front()));
        }
    }
    return {};
}

// Shows `w`, saves its picture and then checks it, so the picture is there to look at even when a
// check fails. The ASSERTs leave this function only; the calling test goes on with its next step.
void Shoot(QWidget* w, const char* name, const QStringList& texts) {
    w->show();
    w->raise();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w)) << name;
    // Exposed means that the window is on the screen, not that its children have finished
    // painting. qWait keeps processing events meanwhile.
    QTest::qWait(150);
    // grab() renders the widget itself instead of copying the screen, so a window lying over it
    // does not show in the picture.
    QImage img = w->grab().toImage();
    QDir().mkpath(ArtefactDir());
    QString file = ArtefactDir() + "/" + name + ".png";
    ASSERT_TRUE(img.save(file)) << file.toStdString();
    QSet<QRgb> colours;
    // One pixel in nine is sampled. An unpainted window has one colour or a few, while smoothed
    // text alone brings many shades; at least nine different ones are asked for.
    for (int y = 0; y < img.height(); y += 3)
        for (int x = 0; x < img.width(); x += 3) colours.insert(img.pixel(x, y));
    EXPECT_GT(colours.size(), 8) << name << ": blank";
    for (const QString& t : texts) {
        QRect r = WhereShown(w, t);
        EXPECT_FALSE(r.isEmpty()) << name << ": no control shows " << t.toStdString();
        EXPECT_GT(InkIn(img, r), 20) << name << ": nothing drawn where " << t.toStdString() << " is shown";
    }
}

// The list and the log are filled by hand, with no server involved: ListLine() makes the rows as
// text, and AppendLog() gets three lines in one call.
TEST(Screenshots, MainWindowWithShowsAndLog) {
    test::ScratchDir dir;
    MainWindow w(dir.path().string());
    w.resize(900, 700);
    ShowRecord news{.Title = "News", .TyStream = "1234/1236", .TotalSize = "1024", .Date = "12/25", .Day = "Thu"};
    ShowRecord nature{.Title = "Nature", .EpisodeTitle = "The Long Winter", .TyStream = "1240", .TotalSize = "2048",
                      .Date = "12/26", .Day = "Fri"};
    for (const ShowRecord& s : {news, nature}) w.showList()->addItem(QString::fromStdString(ListLine(s)));
    w.AppendLog("Reading list from the server...\nConnected...\nTotal Size = 512 bytes in 0.012000 seconds...\n");
    Shoot(&w, "main-window", {"Tivo Address:", "Local Dir:", "Now Playing:", "Refresh", "Get", "Get Parts",
                              "Parse File", "Close", "News", "Reading list from the server...", "Ready..."});
}

// A menu of the main window as a user opens it: each of `entries` (their
// identifiers) drawn in the menu, its whole text inside its row.
void ShootMenu(MainWindow& w, QMenu* menu, const char* name, std::initializer_list<int> entries) {
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    // popup() returns at once, whereas exec() would wait here until the menu closes and the
    // picture could not be taken.
    menu->popup(w.mapToGlobal(QPoint(10, 10)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu)) << name;
    QTest::qWait(150);
    QImage img = menu->grab().toImage();
    QDir().mkpath(ArtefactDir());
    QString file = ArtefactDir() + "/" + name + ".png";
    ASSERT_TRUE(img.save(file)) << file.toStdString();
    const QFontMetrics metrics(menu->font());
    for (int id : entries) {
        QAction* a = w.action(id);
        ASSERT_NE(a, nullptr) << id;
        // The '&' marks the mnemonic and is not drawn as a character, so it must not add to the
        // measured width.
        const QString text = QString(a->text()).remove('&');
        // The rectangle is empty for an action that this menu does not hold, which catches an
        // entry placed in the wrong menu.
        const QRect row = menu->actionGeometry(a);
        EXPECT_FALSE(row.isEmpty()) << name << ": " << text.toStdString() << " is not in the menu";
        EXPECT_GT(InkIn(img, row), 20) << name << ": nothing drawn for " << text.toStdString();
        EXPECT_LT(metrics.horizontalAdvance(text), row.width()) << name << ": " << text.toStdString() << " is cut";
    }
    menu->hide();
}

TEST(Screenshots, FileAndOptionsMenus) {
    test::ScratchDir dir;
    MainWindow w(dir.path().string());
    // Both choices are made before the menus open, so the pictures show the menus in the state
    // these choices leave.
    w.action(cmd::kMatroskaMode)->trigger();
    w.action(cmd::kAdExact)->trigger();
    ShootMenu(w, w.fileMenu(), "file-menu",
              {cmd::kVSplitMode, cmd::kMultiplexMode, cmd::kMatroskaMode, cmd::kMp4Mode, cmd::kFindCommercials,
               cmd::kMultiplexNew, cmd::kMatroskaFiles, cmd::kMp4Files, cmd::kExit});
    ShootMenu(w, w.optionsMenu(), "options-menu", {cmd::kAutoKeys, cmd::kAdExact, cmd::kClearOutputDir});
}

TEST(Screenshots, DravendOutputWindow) {
    DravendWindow d;
    ServerOutputText text;
    text.Append("Telneting to the TIVO...\nConnecting to '192.168.1.240'\nConnected...\n");
    text.Show("bash-2.02# /var/hack/Dravend_mfs7 -s /var/hack/Kavrin.tcl\r\nDravend: listening on port 3565\r\n");
    d.OutputChanged(text);
    d.show();
    // The text is waited for rather than expected as soon as OutputChanged() returns; Shoot()
    // looks for it once and would not wait.
    ASSERT_TRUE(test::WaitFor([&] { return d.text()->toPlainText().contains("listening"); }));
    Shoot(&d, "dravend-output", {"Telneting to the TIVO...", "listening on port 3565"});
}

// Each dialog built here has a block of its own, so it is destroyed before the next one is shown.
TEST(Screenshots, Dialogs) {
    test::ScratchDir dir;
    std::filesystem::create_directory(dir / "recordings");
    test::WriteText(dir / "recordings" / "show.vob", std::string(3 << 20, 'v'));
    const std::string path = dir.File("recordings") + "/";
    {
        // The part list splits at both '/' and ',': "1234/1236,1240" must show the three parts
        // 1234, 1236 and 1240.
        PartsDialog d(nullptr, "News-Evening", "1234/1236,1240");
        Shoot(&d, "parts-chooser", {"1234", "1236", "1240", "GO", "Cancel", "News-Evening"});
    }
    {
        // An integer prompt that starts with an empty value is expected to show 0.
        PromptDialog d(nullptr, true, "");
        Shoot(&d, "integer-prompt", {"0", "OK", "Cancel"});
    }
    {
        PromptDialog d(nullptr, false, "/var/hack/Dravend_mfs7");
        Shoot(&d, "string-prompt", {"/var/hack/Dravend_mfs7", "OK", "Cancel"});
    }
    {
        PickDirectoryDialog d(nullptr, dir.path().string());
        Shoot(&d, "pick-directory", {"recordings", "Dir:", "OK", "Add Dir", "Cancel"});
    }
    {
        PickFilesDialog d(nullptr, path, "Create DVD (.VOB/.CHP Files)", {".vob"});
        // Adding the file gives the size read-out something to count: 3 MiB is about 0.07% of the
        // 4500 MiB that make a full DVD, hence the "DVD - OK" looked for below.
        d.files()->selectAll();
        d.AddSelected();
        Shoot(&d, "pick-files-dvd", {"Directories:", "Files:", "Files to Process:", "show.vob", "DVD - OK",
                                     "Process", "Add", "Remove", "Clear", "Cancel"});
    }
    {
        StatusWindow d(nullptr);
        d.AddItem("menu.bmp -> menu.yuv");
        d.AddItem("dvdauthor");
        Shoot(&d, "process-status", {"Left to Process:", "dvdauthor", "Abort"});
    }
    {
        TextWindow* about = ShowAbout(nullptr);
        Shoot(about, "about", {"Velmora", "quillcut", "OK"});
        about->close();
        TextWindow* start = ShowGettingStarted(nullptr);
        Shoot(start, "getting-started", {"Getting started", "Refresh", "OK"});
        start->close();
    }
}

}  // namespace
}  // namespace velmora
