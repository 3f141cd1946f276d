/*
 * Steps and plays through the fields of one group in a modal dialog and lets the user mark one of
 * them. FrameEditor holds the position, the mark and the pictures; the window turns input into
 * calls on it and copies the result back into its controls. Every change of position goes through
 * ShowEntry(), which moves the editor, rebuilds image_ and updates slider and frame field. Run()
 * blocks until Ok(), Cancel() or the close box ends the dialog, then asks the editor for the
 * chosen entry.
 */
#include "quillcut/window/frame_editor_window.h"

#include <QApplication>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include "common/bmp_file.h"
#include "quillcut/window/qt_prompts.h"

namespace velmora::quillcut {

namespace {

constexpr int kPlayStepMs = 15;

// Held down, the button clicks again after 500 ms and then every 25 ms. Without focus it leaves
// the arrow keys and Space to keyPressEvent().
QPushButton* RepeatButton(const QString& text, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setAutoRepeat(true);
    b->setAutoRepeatDelay(500);
    b->setAutoRepeatInterval(25);
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

}  // namespace

FrameEditorWindow::FrameEditorWindow(QWidget* parent, FrameEditMode mode, const FieldList& fields)
    : QDialog(parent), editor_(mode, fields) {
    setWindowTitle(ToQt(editor_.Title()));
    setObjectName("frameEditor");
    auto* menu = new QMenuBar(this);
    QMenu* file = menu->addMenu("&File");
    // The text behind a tab is only displayed in the menu and binds no key; F5, F6, Space, Escape
    // and Delete reach their methods through keyPressEvent().
    file->addAction("E&xit\tCtrl-X", this, [this] { Cancel(); });
    QMenu* edit = menu->addMenu("&Edit");
    edit->addAction("&Play\tF5", this, [this] { Play(editor_.PlayRange()); });
    edit->addAction("&Stop\tSPACE|ESC", this, [this] { Stop(); });
    edit->addAction("Set Cut\tDEL", this, [this] { SetCut(); });
    edit->addAction("Play &Cut\tF6", this, [this] { Play(editor_.PlayCutRange()); });
    QMenu* options = menu->addMenu("&Options");
    options->addAction("&Save Bitmap", this, [this] { SaveBitmap(); });
    options->addAction("Save &Menu BMP (720x480)")->setEnabled(false);

    pictureLabel_ = new QLabel(this);
    // Sized once, since each field is drawn with the editor's one width and height; at least 1 by
    // 1 when there is no picture.
    pictureLabel_->setFixedSize(std::max(editor_.width(), 1), std::max(editor_.height(), 1));
    pictureLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    slider_ = new QSlider(Qt::Horizontal, this);
    slider_->setObjectName("fieldSlider");
    slider_->setRange(0, std::max(editor_.last(), 0));
    slider_->setFixedWidth(195);
    slider_->setFocusPolicy(Qt::NoFocus);
    connect(slider_, &QSlider::valueChanged, this, [this](int v) {
        if (v != editor_.shown()) ShowEntry(v);
    });
    auto* back = RepeatButton("<", this);
    auto* forward = RepeatButton(">", this);
    auto* addCut = new QPushButton("Add Cut", this);
    addCut->setObjectName("addCut");
    addCut->setFocusPolicy(Qt::NoFocus);
    connect(back, &QPushButton::clicked, this, [this] { ShowEntry(editor_.shown() - 1); });
    connect(forward, &QPushButton::clicked, this, [this] { ShowEntry(editor_.shown() + 1); });
    connect(addCut, &QPushButton::clicked, this, [this] { SetCut(); });
    frameField_ = new QLabel(" 0/0", this);
    frameField_->setObjectName("frameField");
    cutField_ = new QLabel(ToQt(editor_.CutField()), this);
    cutField_->setObjectName("cutField");
    auto* ok = new QPushButton("OK", this);
    ok->setObjectName("ok");
    auto* cancel = new QPushButton("Cancel", this);
    cancel->setObjectName("cancel");
    // With auto-default on, Enter on a focused button would click that button, so Enter on Cancel
    // would cancel. This way it goes on to keyPressEvent() and means OK.
    ok->setAutoDefault(false);
    cancel->setAutoDefault(false);
    connect(ok, &QPushButton::clicked, this, [this] { Ok(); });
    connect(cancel, &QPushButton::clicked, this, [this] { Cancel(); });

    // Controls to the right of the picture, in the order of the layout they follow.
    auto* side = new QWidget(this);
    side->setFixedWidth(200);
    auto* column = new QGridLayout(side);
    column->setContentsMargins(2, 0, 3, 8);
    column->setRowMinimumHeight(0, 220);
    column->addWidget(slider_, 1, 0, 1, 4);
    auto* steps = new QHBoxLayout;
    steps->addWidget(back);
    steps->addWidget(forward);
    steps->addWidget(addCut);
    column->addLayout(steps, 2, 0, 1, 4);
    column->addWidget(new QLabel("  Frm:", this), 3, 0);
    column->addWidget(frameField_, 3, 1, 1, 3);
    column->addWidget(new QLabel("   Cut:", this), 4, 0);
    column->addWidget(cutField_, 4, 1, 1, 3);
    column->setRowStretch(5, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    column->addLayout(buttons, 6, 0, 1, 4);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(pictureLabel_);
    row->addWidget(side);
    auto* all = new QVBoxLayout(this);
    all->setContentsMargins(0, 0, 0, 0);
    all->setMenuBar(menu);
    all->addLayout(row);

    // At the top left corner of the main window.
    if (parent != nullptr) move(parent->mapToGlobal(QPoint(0, 0)));
    timer_.setInterval(kPlayStepMs);
    connect(&timer_, &QTimer::timeout, this, [this] { PlayTick(); });
    // Comes last because it writes to the slider, picture label and frame field made above.
    ShowEntry(0);
}

int FrameEditorWindow::Run() {
    exec();
    return editor_.chosen();
}

// Callers pass i unchecked, such as -1 from the back button at entry 0, so everything after Show()
// uses editor_.shown() and not i.
void FrameEditorWindow::ShowEntry(int i) {
    editor_.Show(i);
    std::vector<uint8_t> bgr;
    editor_.FieldPicture(editor_.shown(), bgr);
    const int w = editor_.width(), h = editor_.height();
    if (w > 0 && h > 0) {
        image_ = QImage(w, h, QImage::Format_RGB888);
        for (int y = 0; y < h; ++y) {
            // The source rows run bottom up, three bytes a pixel without padding, in the order
            // blue, green, red. With h = 480, screen row 0 comes from source row 479. QImage pads
            // its rows to 4 bytes, hence scanLine() for each target row.
            const uint8_t* src = bgr.data() + static_cast<size_t>(h - 1 - y) * static_cast<size_t>(w) * 3;
            uchar* dst = image_.scanLine(y);
            for (int x = 0; x < w; ++x) {
                dst[3 * x] = src[3 * x + 2];
                dst[3 * x + 1] = src[3 * x + 1];
                dst[3 * x + 2] = src[3 * x];
            }
        }
        pictureLabel_->setPixmap(QPixmap::fromImage(image_));
    }
    // Keeps setValue() from signalling back into the slider's handler, which is meant for moves by
    // the user.
    QSignalBlocker block(slider_);
    slider_->setValue(editor_.shown());
    frameField_->setText(ToQt(editor_.FrameField()));
}

void FrameEditorWindow::SetCut() {
    editor_.SetCut();
    cutField_->setText(ToQt(editor_.CutField()));
}

void FrameEditorWindow::Ok() {
    if (!editor_.CanClose()) {
        QApplication::beep();
        return;
    }
    Stop();
    accept();
}

// The editor is told before the dialog ends, since Run() asks it for chosen() right after exec()
// returns.
void FrameEditorWindow::Cancel() {
    Stop();
    editor_.Cancel();
    QDialog::reject();
}

// The close box keeps the marked entry (Esc is taken by keyPressEvent and cancels).
void FrameEditorWindow::reject() {
    Stop();
    QDialog::reject();
}

// Both ends belong to the range, and a call during playback starts over with the new one. Range 3
// to 5 shows entries 3, 4 and 5 on three ticks and stops on the fourth; a range whose first lies
// behind its last stops on the first tick and shows nothing.
void FrameEditorWindow::Play(std::pair<int, int> range) {
    playNext_ = range.first;
    playLast_ = range.second;
    timer_.start();
}

void FrameEditorWindow::Stop() { timer_.stop(); }

void FrameEditorWindow::PlayTick() {
    if (playNext_ > playLast_) {
        Stop();
        return;
    }
    ShowEntry(playNext_++);
}

void FrameEditorWindow::SaveBitmap() {
    const QString path = QFileDialog::getSaveFileName(this, "Save BMP As", QString(), "Bitmap (*.bmp)");
    if (path.isEmpty() || image_.isNull()) return;
    image_.save(path, "BMP");
}

void FrameEditorWindow::keyPressEvent(QKeyEvent* event) {
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    // Shift counts only together with Ctrl: from entry 60, Left asks for 59, Ctrl+Left for 50 and
    // Ctrl+Shift+Left for 10.
    const int step = ctrl && shift ? 50 : ctrl ? 10 : 1;
    switch (event->key()) {
        case Qt::Key_Left: ShowEntry(editor_.shown() - step); return;
        case Qt::Key_Right: ShowEntry(editor_.shown() + step); return;
        case Qt::Key_Home: if (ctrl) ShowEntry(0); return;
        case Qt::Key_End: if (ctrl) ShowEntry(editor_.last()); return;
        case Qt::Key_Delete: SetCut(); return;
        case Qt::Key_Return:
        case Qt::Key_Enter: Ok(); return;
        // Taken here and not passed to QDialog, whose own Escape handling would call reject() and
        // so bypass editor_.Cancel().
        case Qt::Key_Escape: Cancel(); return;
        case Qt::Key_Space: Stop(); return;
        case Qt::Key_F5: Play(editor_.PlayRange()); return;
        case Qt::Key_F6: Play(editor_.PlayCutRange()); return;
        default:
            frameField_->setText(QString::asprintf("KeyCode = 0x%X\n", static_cast<unsigned>(event->key())));
            return;
    }
}

}  // namespace velmora::quillcut
