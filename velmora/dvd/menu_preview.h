// The menu drawn as it will look, in a borderless window on top; a key or a
// mouse button release closes it.
#pragma once

#include <QDialog>
#include <QImage>

class QKeyEvent;
class QMouseEvent;
class QPaintEvent;

namespace velmora {

class MenuPreview : public QDialog {
    Q_OBJECT
public:
    MenuPreview(QWidget* parent, const QImage& image);

protected:
    void paintEvent(QPaintEvent*) override;
    void keyPressEvent(QKeyEvent*) override { close(); }
    void keyReleaseEvent(QKeyEvent*) override { close(); }
    void mouseReleaseEvent(QMouseEvent*) override { close(); }

private:
    QImage image_;
};

}  // namespace velmora
