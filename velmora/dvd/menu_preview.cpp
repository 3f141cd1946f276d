/*
 * Shows a finished menu image in a window fixed to its size; the kept QImage serves each repaint.
 */
#include "velmora/dvd/menu_preview.h"

#include <QPainter>

namespace velmora {

MenuPreview::MenuPreview(QWidget* parent, const QImage& image) : QDialog(parent), image_(image) {
    setWindowFlags(Qt::Popup | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setFixedSize(image_.size());
}

void MenuPreview::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawImage(0, 0, image_);
}

}  // namespace velmora
