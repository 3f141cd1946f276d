/*
 * Shows the editor's 8-bit picture in a widget. Refresh() copies the screen picture into image_,
 * gives it the colour table and asks for a repaint; paintEvent() draws only from that copy, so a
 * new editor picture stays unseen until Refresh() is called.
 */
#include "quillcut/window/picture_view.h"

#include <QPainter>

#include "quillcut/core/editor.h"
#include "quillcut/core/picture_convert.h"

namespace velmora::quillcut {

PictureView::PictureView(const Editor& editor, QWidget* parent) : QWidget(parent), editor_(editor) {
    for (const PaletteColour& c : ScreenPalette()) palette_.push_back(qRgb(c.r, c.g, c.b));
    // Promises Qt that paintEvent() covers the whole widget, so nothing is erased first; the black
    // and window-colour fills keep that promise.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void PictureView::Refresh() {
    const int w = editor_.pictureWidth();
    const int h = editor_.pictureHeight();
    const std::vector<uint8_t>& screen = editor_.screen();
    // One byte a pixel and no row padding: 352 by 240 needs exactly 84480 bytes, or QImage would
    // read wrong rows or past the end.
    if (w <= 0 || h <= 0 || screen.size() != static_cast<size_t>(w) * static_cast<size_t>(h)) {
        image_ = QImage();
    } else {
        // A copy: the editor's picture changes with the next key frame.
        image_ = QImage(screen.data(), w, h, w, QImage::Format_Indexed8).copy();
        image_.setColorTable(palette_);
    }
    update();
}

void PictureView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The picture only while idle or playing, as the editor's state says.
    const bool show = editor_.state() == EditorState::kIdle || editor_.state() == EditorState::kPlaying;
    if (show && !image_.isNull()) {
        p.drawImage(0, 0, image_);
        if (image_.width() < width()) p.fillRect(image_.width(), 0, width() - image_.width(), height(), Qt::black);
        if (image_.height() < height()) p.fillRect(0, image_.height(), width(), height() - image_.height(), Qt::black);
    } else {
        p.fillRect(rect(), palette().window());
    }
}

}  // namespace velmora::quillcut
