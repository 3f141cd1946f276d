/*
 * Shows a fixed text in a read-only window sized to fit it. The two public openers pass their
 * caption and text to one shared helper, which creates the window on the heap, shows it modeless
 * and returns at once. The window then deletes itself when closed, so a returned pointer is good
 * only until the user closes it.
 */
#include "velmora/shell/text_windows.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "velmora/shell/dialog_units.h"

namespace velmora {

TextWindow::TextWindow(QWidget* parent, const QString& caption, const QString& text) : QDialog(parent) {
    setWindowTitle(caption);
    // Needs the window to come from new: closing it by OK or Escape runs delete on it. One built
    // on the stack would be destroyed twice.
    setAttribute(Qt::WA_DeleteOnClose);
    text_ = new QPlainTextEdit(text);
    text_->setReadOnly(true);
    // The texts are laid out in lines and columns of their own: a fixed
    // pitch, unwrapped, with the window wide enough for their longest line.
    text_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    text_->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Measured after the font is set above, since the metrics are those of the widget's current
    // font. Measuring earlier would use the default font and give the wrong width.
    int widest = 0;
    const QStringList lines = text.split('\n');
    for (const QString& line : lines) widest = std::max(widest, text_->fontMetrics().horizontalAdvance(line));
    auto* buttons = new QDialogButtonBox;
    buttons->addButton("OK", QDialogButtonBox::AcceptRole)->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text_, 1);
    layout->addWidget(buttons);
    // The least size; a short text still gets a window of this size, and a longer one makes it
    // grow below.
    QSize size = DialogUnits(this, 300, 220);
    // The text's frame, margins and scroll bar beside the widest line, and
    // below the last line the button row: the whole text without scrolling.
    constexpr int kFrame = 60;
    // A text ending in a newline splits into one more, empty, line, which adds one line of height.
    // For example, 40 lines of 15 pixels with a button row of 30 ask for 600 + 60 + 30 = 690
    // pixels.
    const int tallest = static_cast<int>(lines.size()) * text_->fontMetrics().lineSpacing() + kFrame +
                        buttons->sizeHint().height();
    // Width and height are chosen separately, so a text with one very long line widens the window
    // without making it taller.
    resize(std::max(size.width(), widest + kFrame), std::max(size.height(), tallest));
}

// VELMORA_VERSION must be a string literal macro, because it is joined to its neighbours at
// compile time. The result has static storage, so callers may keep the pointer and must not free
// it.
const char* AboutText() {
    return "Velmora " VELMORA_VERSION "\n"
           "\n"
           "Turns TiVo recordings (ty streams, .tmf containers, VOB/MPEG files) into\n"
           "standard MPEG-2: elementary streams, program streams, DVD-style VOBs with\n"
           "chapter files, and DVD file sets with a menu; or into Matroska and MP4\n"
           "files with chapters.\n"
           "\n"
           "Made by the Velmora developers. You may copy, share and change it under\n"
           "the terms of the licence that comes with it; it comes with no warranty.\n"
           "\n"
           "Companion programs and libraries:\n"
           "  quillcut   the cut editor (Velmora developers)\n"
           "  spuweave   the DVD menu multiplexer (Velmora developers)\n"
           "  tessary    bitmap to YUV4MPEG still (Velmora developers)\n"
           "  Qt         the window toolkit (The Qt Company and contributors)\n"
           "  FFmpeg     libavcodec, libavformat, libswresample (the FFmpeg developers)\n"
           "  mjpegtools mpeg2enc, the MPEG-2 encoder (the mjpegtools team)\n"
           "  dvdauthor  the DVD file set builder (the dvdauthor developers)\n"
           "  comskip    commercial break detection (the comskip developers)\n"
           "  libjpeg-turbo  JPEG decoding (the libjpeg-turbo project)\n";
}

// Lines are broken by hand because the window does not wrap; the longest one sets the window's
// width. Keep a new line about as long as the others, and end it with \n or it runs into the next.
const char* GettingStartedText() {
    return "Getting started\n"
           "\n"
           "1. Prepare the TiVo: it must be on your network, with its telnet shell\n"
           "   reachable and the Dravend server and its Kavrin script installed\n"
           "   (by default in /var/hack).\n"
           "2. Enter the TiVo's address in \"Tivo Address:\" and choose Server >\n"
           "   Start Dravend. The Dravend Output Window shows what the TiVo prints;\n"
           "   if your shell prompt is unusual, set it with Server > Set TIVO Shell\n"
           "   Prompt first.\n"
           "3. Press \"Refresh\" to read the list of recordings (\"Now Playing\").\n"
           "   The View menu sorts it by date, day, title, episode, length or station.\n"
           "4. Choose a local directory (\"V\" beside \"Local Dir:\") on a disk with\n"
           "   enough space: the free space is shown above the list. A recording\n"
           "   takes about 1 to 2 GB an hour.\n"
           "5. Select shows and press \"Get\". The File menu's mode decides what you\n"
           "   get: TyStream Mode stores the recording as it is (.ty), VSplit Mode\n"
           "   writes video and audio streams, Multiplex Mode an MPEG-2 program\n"
           "   stream (.mpg), Matroska Mode and MP4 Mode a .mkv or .mp4 file titled\n"
           "   by the show. \"Abort\" stops a running job; what arrived is kept.\n"
           "6. Recordings on disk are turned into other kinds with the File menu:\n"
           "   Multiplex (.mpg), VOB-Mux (.vob with chapters, for DVDs), Matroska\n"
           "   and MP4 (.mkv, .mp4 with chapters), Split (elementary streams), Make\n"
           "   Key File(s) and Edit KeyFile(s) to cut out what you do not want (Find\n"
           "   Commercials proposes the cuts; Options > Find Commercials Exact to\n"
           "   the Picture puts them on the pictures themselves), and Create IFO\n"
           "   Files/Dirs for a DVD with a menu.\n"
           "\n"
           "Without a TiVo, the TiVo simulator tivo-sim serves recordings from a\n"
           "directory on this machine (see the README).\n";
}

namespace {
// The text is read as UTF-8, so any character beyond ASCII added to the literals must be stored
// that way.
TextWindow* ShowText(QWidget* parent, const QString& caption, const char* text) {
    auto* w = new TextWindow(parent, caption, QString::fromUtf8(text));
    // The caller goes on running while the window is open; exec would hold it until the window
    // closed.
    w->setModal(false);
    w->show();
    return w;
}
}  // namespace

TextWindow* ShowAbout(QWidget* parent) { return ShowText(parent, "About Velmora...", AboutText()); }
TextWindow* ShowGettingStarted(QWidget* parent) {
    return ShowText(parent, "Getting Started...", GettingStartedText());
}

}  // namespace velmora
