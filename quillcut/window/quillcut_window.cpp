/*
 * Builds the main window around an Editor and keeps the two in step. Menu items, buttons, list and
 * slider moves call the editor through Run(), keys through HandleKey() and playback through a
 * timer; after each of these Sync() reads the editor's state back into the controls, so a command
 * need not update them itself. While Sync() writes, syncing_ is true, which keeps the resulting
 * signals of lists and slider from being taken for user input. Sync() also starts and stops the
 * play timer.
 */
#include "quillcut/window/quillcut_window.h"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMenuBar>
#include <QMessageBox>

#include "quillcut/window/cut_line_delegate.h"
#include "quillcut/window/picture_view.h"
#include "quillcut/window/qt_prompts.h"

namespace velmora::quillcut {

namespace {

constexpr int kColumn = 200;
constexpr int kStartWidth = 680;
constexpr int kStartHeight = 480;

// Turns a Qt key into the editor's own key type. For digits value is the number, so Key_3 gives
// kDigit and 3; for letters it is the capital's code, so Key_C gives kLetter and 67 with or
// without Shift; otherwise it stays Qt's key code. Keys with no case, F7 among them, become
// kOther.
KeyPress ToKeyPress(const QKeyEvent& e) {
    KeyPress k;
    k.ctrl = (e.modifiers() & Qt::ControlModifier) != 0;
    k.shift = (e.modifiers() & Qt::ShiftModifier) != 0;
    const int key = e.key();
    k.value = key;
    switch (key) {
    case Qt::Key_Left: k.key = Key::kLeft; break;
    case Qt::Key_Right: k.key = Key::kRight; break;
    case Qt::Key_Minus: k.key = Key::kMinus; break;
    case Qt::Key_Equal: k.key = Key::kEquals; break;
    case Qt::Key_Up: k.key = Key::kUp; break;
    case Qt::Key_Down: k.key = Key::kDown; break;
    case Qt::Key_Home: k.key = Key::kHome; break;
    case Qt::Key_End: k.key = Key::kEnd; break;
    case Qt::Key_PageUp: k.key = Key::kPageUp; break;
    case Qt::Key_PageDown: k.key = Key::kPageDown; break;
    case Qt::Key_Insert: k.key = Key::kInsert; break;
    case Qt::Key_Delete: k.key = Key::kDelete; break;
    case Qt::Key_Backspace: k.key = Key::kBackspace; break;
    case Qt::Key_Space: k.key = Key::kSpace; break;
    case Qt::Key_Escape: k.key = Key::kEscape; break;
    case Qt::Key_F1: k.key = Key::kF1; break;
    case Qt::Key_F2: k.key = Key::kF2; break;
    case Qt::Key_F3: k.key = Key::kF3; break;
    case Qt::Key_F4: k.key = Key::kF4; break;
    case Qt::Key_F5: k.key = Key::kF5; break;
    case Qt::Key_F6: k.key = Key::kF6; break;
    case Qt::Key_F8: k.key = Key::kF8; break;
    default:
        if (key >= Qt::Key_0 && key <= Qt::Key_9) {
            k.key = Key::kDigit;
            k.value = key - Qt::Key_0;
        } else if (key >= Qt::Key_A && key <= Qt::Key_Z) {
            k.key = Key::kLetter;
            k.value = 'A' + (key - Qt::Key_A);
        } else {
            k.key = Key::kOther;
        }
    }
    return k;
}

// Pressing Ctrl for Ctrl+S arrives as a key event of its own, which must not reach the editor as a
// command.
bool IsModifierOnly(int key) {
    return key == Qt::Key_Control || key == Qt::Key_Shift || key == Qt::Key_Alt || key == Qt::Key_Meta ||
           key == Qt::Key_AltGr || key == Qt::Key_CapsLock || key == Qt::Key_NumLock;
}

}  // namespace

// Without prompts from the caller the window makes its own, parented to itself. ownPrompts_ has to
// be declared before editor_, since members are initialised in order of declaration and the editor
// is given *ownPrompts_.
QuillcutWindow::QuillcutWindow(const EditorSettings& settings, EditorPrompts* prompts)
    : ownPrompts_(prompts == nullptr ? std::make_unique<QtPrompts>(this) : nullptr),
      editor_(prompts != nullptr ? *prompts : *ownPrompts_) {
    editor_.settings() = settings;
    setWindowTitle(QStringLiteral("Velmora Quillcut"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    // The window takes the focus and its controls refuse it, so arrows, Space and letters arrive
    // in keyPressEvent() and not in a list or button.
    setFocusPolicy(Qt::StrongFocus);
    auto* central = new QWidget(this);
    central->setFocusPolicy(Qt::NoFocus);
    setCentralWidget(central);
    picture_ = new PictureView(editor_, central);
    picture_->setObjectName("picture");
    BuildControls();
    BuildMenus();
    playTimer_.setObjectName("playTimer");
    // A coarse timer may fire up to 5% early; playing must never run faster than its speed.
    playTimer_.setTimerType(Qt::PreciseTimer);
    connect(&playTimer_, &QTimer::timeout, this, &QuillcutWindow::PlayTick);
    move(settings.posX, settings.posY);
    Sync();
}

QuillcutWindow::~QuillcutWindow() = default;

// x() and y() count the window frame, just as move() in the constructor does, so a saved position
// brings the window back to the same spot.
EditorSettings QuillcutWindow::settings() {
    EditorSettings s = editor_.settings();
    s.posX = x();
    s.posY = y();
    return s;
}

bool QuillcutWindow::OpenKeyFile(const std::string& path) {
    bool ok = editor_.OpenKeyFile(path);
    Sync();
    return ok;
}

// Each item copies its command and hands it to Run(), so the window follows by itself.
// needsKeyFile puts the item among the actions Sync() disables while no key file is open; the
// others stay enabled and leave that case to the editor. The text behind a tab is only displayed
// and binds no key; keys arrive in keyPressEvent().
template <typename F>
QAction* QuillcutWindow::Add(QMenu* menu, const QString& text, F command, bool needsKeyFile) {
    QAction* a = menu->addAction(text);
    connect(a, &QAction::triggered, this, [this, command] { Run(command); });
    if (needsKeyFile) keyFileActions_.push_back(a);
    return a;
}

void QuillcutWindow::BuildMenus() {
    Editor& e = editor_;
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    Add(file, "&Open KeyFrame File...\tCtrl+O", [&e] { e.OpenKeyFile({}); });
    Add(file, "&Load Cut List...\tCtrl-L", [&e] { e.LoadCutList(); });
    Add(file, "&Save Cut List\tCtrl+S", [&e] { e.Save(); });
    Add(file, "Save Cut List &As...\tCtrl-A", [&e] { e.SaveAs(); });
    file->addSeparator();
    QAction* exit = file->addAction(QStringLiteral("E&xit\tCtrl+X"));
    connect(exit, &QAction::triggered, this, &QWidget::close);

    QMenu* edit = menuBar()->addMenu(QStringLiteral("&Edit"));
    Add(edit, "&Play\tF5", [&e] { e.PlayForward(); }, true);
    Add(edit, "Play Selected &Cut\tF6", [&e] { e.PlaySelectedCut(); }, true);
    Add(edit, "&Stop\tSPACE / ESC", [&e] { e.Stop(); }, true);
    Add(edit, "Play &Backwards\tF4", [&e] { e.PlayBackward(); }, true);
    Add(edit, "Play Backwards Cut\tF3", [&e] { e.PlaySelectedCutBackward(); }, true);
    Add(edit, "Play Only The Cuts\tF2", [&e] { e.PlayOnlyCuts(); }, true);
    edit->addSeparator();
    Add(edit, "Jump Forward &50 Frames\tCtrl+=", [&e] { e.StepKeyFrames(50); });
    Add(edit, "Jump &Backward 50 Frames\tCtrl+-", [&e] { e.StepKeyFrames(-50); });
    Add(edit, "Set S&tart Selection\tHome", [&e] { e.MarkStart(); });
    Add(edit, "Set &Last Selection\tEnd", [&e] { e.MarkEnd(); });
    Add(edit, "Jump to Cut Start\t7", [&e] { e.JumpToCutStart(); });
    Add(edit, "Jump to Cut Stop\t8", [&e] { e.JumpToCutEnd(); });
    edit->addSeparator();
    // "Add Cut" runs AddCut, as the DEL key does.
    Add(edit, "Add Cut\tDEL", [&e] { e.AddCut(); });
    // Both delete items share DeleteSelected(), so each checks the mode first and beeps when the
    // other list is active.
    Add(edit, "Del Cut\tBACKSPACE", [this] {
        if (editor_.lists().chapterMode())
            QApplication::beep();
        else
            editor_.DeleteSelected();
    });
    Add(edit, "Add Chapter Point\tINS", [&e] { e.AddChapter(); });
    Add(edit, "Del Chapter Point\tBACKSPACE", [this] {
        if (!editor_.lists().chapterMode())
            QApplication::beep();
        else
            editor_.DeleteSelected();
    });
    Add(edit, "Toggle Cut/Chap Mode\tF8", [&e] { e.SetChapterMode(!e.lists().chapterMode()); });
    Add(edit, "Clear C&ut List\tCtrl-R", [&e] { e.ClearList(); });
    edit->addSeparator();
    // i is captured by value because the loop variable is gone when the item is chosen. The third
    // item jumps 30 * 3 = 90 seconds, the last one 180.
    for (int i = 1; i <= 6; ++i)
        Add(edit, QStringLiteral("Jump Forward %1 Seconds\t%2").arg(30 * i).arg(i), [&e, i] { e.JumpSeconds(30 * i); });
    edit->addSeparator();
    Add(edit, "Do Start Frame Edit", [&e] { e.RefineStart(); });
    Add(edit, "Do End Frame Edit", [&e] { e.RefineEnd(); });
    Add(edit, "Play the Frames in a GOP\tF1", [&e] { e.PreviewGroup(); });

    QMenu* options = menuBar()->addMenu(QStringLiteral("Options"));
    // The index in speedActions_ is the speed handed to SetSpeed(), and Sync() checks the item
    // with the same index, so the order of the names must match the editor's speeds.
    auto* speeds = new QActionGroup(this);
    const char* speedNames[4] = {"&1- Play Fastest", "&2- Play Fast", "&3- Play Slow", "&4- Play Slowest"};
    for (int i = 0; i < 4; ++i) {
        QAction* a = Add(options, speedNames[i], [&e, i] { e.SetSpeed(i); });
        a->setCheckable(true);
        speeds->addAction(a);
        speedActions_.push_back(a);
    }
    options->addSeparator();
    auto* cuts = new QActionGroup(this);
    withCuts_ = Add(options, "Play With &Cuts", [&e] { e.SetPlayWithCuts(true); });
    withoutCuts_ = Add(options, "Play &Without Cuts", [&e] { e.SetPlayWithCuts(false); });
    for (QAction* a : {withCuts_, withoutCuts_}) {
        a->setCheckable(true);
        cuts->addAction(a);
    }
    options->addSeparator();
    Add(options, "&Save Bitmap", [&e] { e.SaveBitmap(); });
    Add(options, "Show &Resolution", [&e] { e.ShowResolution(); });

    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    QAction* about = help->addAction(QStringLiteral("&About..."));
    connect(about, &QAction::triggered, this, [this] {
        QMessageBox::about(this, QStringLiteral("Quillcut"),
                           QStringLiteral("Velmora Quillcut for Win32\nBased loosely on mpeg2decode"));
    });
    help->addAction(QStringLiteral("Version: 0.28"))->setEnabled(false);
    Add(help, "List Keyboard Shortcuts", [&e] { e.ListShortcuts(); });
    for (QMenu* m : {file, edit, options, help}) m->setObjectName(m->title().remove('&'));
}

// Needs column_ as parent, so BuildControls() creates that first. The button starts disabled and
// is enabled by Sync() once a key file is open, provided it is put in one of the button lists.
template <typename F>
QPushButton* QuillcutWindow::Button(const QString& text, const char* name, F command) {
    auto* b = new QPushButton(text, column_);
    b->setObjectName(name);
    b->setFocusPolicy(Qt::NoFocus);
    b->setEnabled(false);
    connect(b, &QPushButton::clicked, this, [this, command] { Run(command); });
    return b;
}

// The modifiers are read at each click, repeats included, since clicked does not carry them.
// Step(-1) moves by -1, with Ctrl by -10 and with Ctrl+Shift by -50; Shift alone changes nothing.
void QuillcutWindow::Step(int n) {
    const Qt::KeyboardModifiers m = QApplication::keyboardModifiers();
    if (m & Qt::ControlModifier) n *= (m & Qt::ShiftModifier) ? 50 : 10;
    editor_.StepKeyFrames(n);
}

// Places the controls at fixed heights in the column: modes at 0, list at 20, slider at 200, step
// buttons at 232, cut or chapter buttons at 264, fields from 300. What hangs on the picture
// height, the status text and the bottom row, gets its final place in Layout().
void QuillcutWindow::BuildControls() {
    column_ = new QWidget(centralWidget());
    column_->setFocusPolicy(Qt::NoFocus);
    Editor& e = editor_;
    cutMode_ = new QRadioButton(QStringLiteral("Cut List:"), column_);
    chapMode_ = new QRadioButton(QStringLiteral("Chap List:"), column_);
    cutMode_->setObjectName("cutMode");
    chapMode_->setObjectName("chapMode");
    cutMode_->setChecked(true);
    for (QRadioButton* r : {cutMode_, chapMode_}) {
        r->setFocusPolicy(Qt::NoFocus);
        // setChecked() does not emit clicked, so Sync() can set the mode without a syncing_ test
        // here.
        connect(r, &QRadioButton::clicked, this, [this, r] { Run([this, r] { editor_.SetChapterMode(r == chapMode_); }); });
    }
    cutMode_->setGeometry(5, 0, 95, 20);
    chapMode_->setGeometry(105, 0, 95, 20);

    cutList_ = new QListWidget(column_);
    chapList_ = new QListWidget(column_);
    cutList_->setObjectName("cutList");
    chapList_->setObjectName("chapList");
    // The view does not own its delegate; as a child of the list it is deleted with it.
    cutList_->setItemDelegate(new CutLineDelegate(cutList_));
    for (QListWidget* l : {cutList_, chapList_}) {
        l->setFocusPolicy(Qt::NoFocus);
        l->setGeometry(0, 20, 195, 180);
        // clear() and setCurrentRow() emit this signal too. Without the test Sync() would pass its
        // own changes on as a choice by the user and enter itself again.
        connect(l, &QListWidget::currentRowChanged, this, [this](int row) {
            if (!syncing_) Run([this, row] { editor_.SelectLine(row); });
        });
    }

    slider_ = new QSlider(Qt::Horizontal, column_);
    slider_->setObjectName("slider");
    slider_->setFocusPolicy(Qt::NoFocus);
    slider_->setGeometry(0, 200, 195, 32);
    slider_->setEnabled(false);
    connect(slider_, &QSlider::valueChanged, this, [this](int v) {
        if (!syncing_) Run([this, v] { editor_.SliderMoved(v); });
    });

    QPushButton* back = Button("<", "stepBack", [this] { Step(-1); });
    QPushButton* fwd = Button(">", "stepForward", [this] { Step(1); });
    for (QPushButton* b : {back, fwd}) {
        // Held down: after 500 ms one key frame every 25 ms.
        b->setAutoRepeat(true);
        b->setAutoRepeatDelay(500);
        b->setAutoRepeatInterval(25);
    }
    stepButtons_ = {back, fwd, Button("[", "markStart", [&e] { e.MarkStart(); }),
                    Button("]", "markEnd", [&e] { e.MarkEnd(); })};
    for (int i = 0; i < 4; ++i) stepButtons_[i]->setGeometry(49 * i, 232, 49, 32);

    cutButtons_ = {Button("Add", "addCut", [&e] { e.AddCut(); }), Button("Del", "delCut", [&e] { e.DeleteSelected(); }),
                   Button("[->F", "refineStart", [&e] { e.RefineStart(); }),
                   Button("F->]", "refineEnd", [&e] { e.RefineEnd(); })};
    for (int i = 0; i < 4; ++i) cutButtons_[i]->setGeometry(49 * i, 264, 49, 32);
    chapButtons_ = {Button("Add Chap", "addChap", [&e] { e.AddChapter(); }),
                    Button("Del Chap", "delChap", [&e] { e.DeleteSelected(); })};
    // These lie on the same strip as the cut buttons, 2 * 98 = 4 * 49 = 196 wide; Sync() shows one
    // group and hides the other.
    for (int i = 0; i < 2; ++i) chapButtons_[i]->setGeometry(98 * i, 264, 98, 32);

    auto label = [this](const QString& text, int x, int y, int w, const char* name = nullptr) {
        auto* l = new QLabel(text, column_);
        l->setGeometry(x, y, w, 20);
        if (name != nullptr) l->setObjectName(name);
        return l;
    };
    label("  Frm:", 0, 300, 46);
    frameField_ = label(" 0/0", 46, 300, 150, "frameField");
    label(" Curr:", 0, 322, 46);
    currField_ = label("", 46, 322, 150, "currField");
    label(" Start:", 0, 344, 46);
    startField_ = label("", 46, 344, 120, "startField");
    startFrameField_ = label("", 166, 344, 34, "startFrameField");
    label(" Stop:", 0, 366, 46);
    stopField_ = label("", 46, 366, 120, "stopField");
    endFrameField_ = label("", 166, 366, 34, "endFrameField");
    status_ = label("", 0, 388, 200, "status");
    status_->setWordWrap(true);
    status_->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    // Index 1 is held open for the quote button and must be filled before Layout() and Sync() run,
    // as both use every entry.
    bottomButtons_ = {Button("<", "playBack", [&e] { e.PlayBackward(); }), nullptr,
                      Button(">", "play", [&e] { e.PlayForward(); }), Button("stop", "stop", [&e] { e.Stop(); })};
    quoteButton_ = new QPushButton(QStringLiteral("\""), column_);
    quoteButton_->setObjectName("quote");
    quoteButton_->setEnabled(false);
    quoteButton_->setFocusPolicy(Qt::NoFocus);
    // A lone double quote in the button font is a speck at the top of the
    // button; larger, bold and lowered to the middle it reads as a mark.
    QFont quoteFont = quoteButton_->font();
    quoteFont.setPointSizeF(quoteFont.pointSizeF() * 2);
    quoteFont.setBold(true);
    quoteButton_->setFont(quoteFont);
    quoteButton_->setStyleSheet(QStringLiteral("padding-top: 8px"));
    bottomButtons_[1] = quoteButton_;
}

void QuillcutWindow::Layout() {
    const int w = editor_.pictureWidth() > 0 ? editor_.pictureWidth() : kStartWidth - kColumn;
    const int h = editor_.pictureHeight() > 0 ? editor_.pictureHeight() : kStartHeight;
    if (w == laidOutWidth_ && h == laidOutHeight_) return;
    laidOutWidth_ = w;
    laidOutHeight_ = h;
    picture_->setGeometry(0, 0, w, h);
    // At least 420: the top of the status text at 388 plus the 32 of the bottom row. A picture 240
    // high thus gets a column of 420; one of 480 leaves the status text 480 - 32 - 388 = 60.
    const int ch = std::max(h, 420);
    column_->setGeometry(w, 0, kColumn, ch);
    status_->setGeometry(0, 388, kColumn, std::max(20, ch - 32 - 388));
    for (int i = 0; i < 4; ++i) bottomButtons_[i]->setGeometry(49 * i, ch - 32, 49, 32);
    // Not resizable by the user: the client area is the picture and the column.
    centralWidget()->setFixedSize(w + kColumn, ch);
    setFixedSize(w + kColumn, ch + menuBar()->sizeHint().height());
}

// Rebuilds a list only when its content changed, so an ordinary Sync() leaves its items and scroll
// position alone. Must run with syncing_ set, because clear() and setCurrentRow() signal.
void QuillcutWindow::SyncLists() {
    const CutLists& l = editor_.lists();
    // Each line with its own record's field numbers (loaded files may hold equal lines).
    std::vector<std::string> cutRows;
    std::vector<std::pair<int, int>> frames;
    // Each record serves one line. If records 0 and 1 hold the same text, the first such line
    // takes the numbers of record 0 and the second those of record 1; a line without a record
    // keeps -1 and -1.
    std::vector<bool> used(l.records().size(), false);
    for (const std::string& line : l.cutLines()) {
        std::pair<int, int> f{-1, -1};
        for (size_t i = 0; i < l.records().size(); ++i) {
            if (!used[i] && l.records()[i].text == line) {
                used[i] = true;
                f = {l.records()[i].startFrame, l.records()[i].endFrame};
                break;
            }
        }
        frames.push_back(f);
        // Frame numbers take part in the comparison, so a line whose text stays the same but whose
        // start goes from -1 to 12 still rebuilds the list and gives the items new data.
        cutRows.push_back(line + "|" + std::to_string(f.first) + "|" + std::to_string(f.second));
    }
    if (cutRows != shownCutLines_) {
        shownCutLines_ = cutRows;
        cutList_->clear();
        for (size_t i = 0; i < l.cutLines().size(); ++i) {
            auto* item = new QListWidgetItem(ToQt(l.cutLines()[i]), cutList_);
            item->setData(kStartFrameRole, frames[i].first);
            item->setData(kEndFrameRole, frames[i].second);
        }
    }
    if (l.chapterLines() != shownChapterLines_) {
        shownChapterLines_ = l.chapterLines();
        chapList_->clear();
        for (const std::string& line : shownChapterLines_) chapList_->addItem(ToQt(line));
    }
    // Comes after the rebuild, which drops the current row; -1 selects none.
    cutList_->setCurrentRow(l.cutSelected());
    chapList_->setCurrentRow(l.chapterSelected());
}

void QuillcutWindow::Sync() {
    syncing_ = true;
    const bool open = editor_.hasKeyFile();
    setWindowTitle(ToQt(editor_.title()));
    Layout();
    slider_->setEnabled(open);
    // Range before value: setValue() clamps to the range in force, so position 40 would become 0
    // against an old range of 0 to 0.
    slider_->setRange(0, open ? editor_.lastKeyFrame() : 0);
    slider_->setValue(editor_.position());
    for (QList<QPushButton*>* group : {&stepButtons_, &cutButtons_, &chapButtons_, &bottomButtons_})
        for (QPushButton* b : *group) b->setEnabled(open && b != quoteButton_);
    for (QAction* a : keyFileActions_) a->setEnabled(open);
    const bool chapters = editor_.lists().chapterMode();
    cutMode_->setChecked(!chapters);
    chapMode_->setChecked(chapters);
    cutList_->setVisible(!chapters);
    chapList_->setVisible(chapters);
    for (QPushButton* b : cutButtons_) b->setVisible(!chapters);
    for (QPushButton* b : chapButtons_) b->setVisible(chapters);
    SyncLists();
    frameField_->setText(ToQt(editor_.frameField()));
    currField_->setText(ToQt(editor_.currField()));
    startField_->setText(ToQt(editor_.startField()));
    startFrameField_->setText(ToQt(editor_.startFrameField()));
    stopField_->setText(ToQt(editor_.stopField()));
    endFrameField_->setText(ToQt(editor_.endFrameField()));
    status_->setText(ToQt(editor_.status()));
    const int speed = editor_.settings().speed;
    for (int i = 0; i < speedActions_.size(); ++i) speedActions_[i]->setChecked(i == speed);
    withCuts_->setChecked(editor_.settings().cuts != 0);
    withoutCuts_->setChecked(editor_.settings().cuts == 0);
    // The serial tells a new picture from the one already shown, which spares a copy and a repaint
    // after commands that leave it alone.
    if (editor_.pictureSerial() != shownSerial_) {
        shownSerial_ = editor_.pictureSerial();
        picture_->Refresh();
    }
    // The play loops run on the timer, paced by the play speed.
    if (editor_.state() == EditorState::kPlaying) {
        // Set on each pass, so a changed interval takes hold during playback; start() is only for
        // a timer at rest.
        playTimer_.setInterval(editor_.playIntervalMs());
        if (!playTimer_.isActive()) playTimer_.start();
    } else {
        playTimer_.stop();
    }
    syncing_ = false;
}

void QuillcutWindow::Run(const std::function<void()>& command) {
    command();
    Sync();
}

// When this step ends playback the editor leaves kPlaying, and the Sync() that follows stops the
// timer.
void QuillcutWindow::PlayTick() {
    editor_.PlayTick();
    Sync();
}

void QuillcutWindow::keyPressEvent(QKeyEvent* event) {
    if (IsModifierOnly(event->key())) return;
    KeyOutcome r = editor_.HandleKey(ToKeyPress(*event));
    Sync();
    // The editor only reports that the key means closing; the window closes itself here, by way of
    // closeEvent().
    if (r == KeyOutcome::kClose) close();
}

void QuillcutWindow::closeEvent(QCloseEvent* event) {
    // In state kClosing the window goes without calling RequestClose(); otherwise its answer
    // decides, and false keeps the window open.
    if (editor_.state() == EditorState::kClosing || editor_.RequestClose()) {
        playTimer_.stop();
        event->accept();
    } else {
        event->ignore();
    }
    Sync();
}

}  // namespace velmora::quillcut
