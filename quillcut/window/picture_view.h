// The picture area: the editor's 8-bit screen picture through its palette.
#pragma once

#include <QImage>
#include <QWidget>

namespace velmora::quillcut {

class Editor;

class PictureView : public QWidget {
    Q_OBJECT
public:
    PictureView(const Editor& editor, QWidget* parent);
    // Takes the editor's picture again (after it showed another one).
    void Refresh();
    const QImage& image() const { return image_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const Editor& editor_;
    QImage image_;
    QList<QRgb> palette_;
};

}  // namespace velmora::quillcut
