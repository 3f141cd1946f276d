// The frame editor window: one field of a group at a time, a slider and
// step buttons, "Add Cut" to mark the shown field, OK and Cancel.
#pragma once

#include <QDialog>
#include <QImage>
#include <QTimer>

#include "quillcut/core/frame_editor.h"

class QLabel;
class QSlider;
class QPushButton;

namespace velmora::quillcut {

class FrameEditorWindow : public QDialog {
    Q_OBJECT
public:
    FrameEditorWindow(QWidget* parent, FrameEditMode mode, const FieldList& fields);
    // Runs the window; the chosen entry, or -1.
    int Run();
    const FrameEditor& editor() const { return editor_; }
    const QImage& picture() const { return image_; }
    QSlider* slider() const { return slider_; }
    bool playing() const { return timer_.isActive(); }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void reject() override;

private:
    void ShowEntry(int i);
    void SetCut();
    void Ok();
    void Cancel();
    void Play(std::pair<int, int> range);
    void Stop();
    void PlayTick();
    void SaveBitmap();

    FrameEditor editor_;
    QImage image_;
    QLabel* pictureLabel_ = nullptr;
    QSlider* slider_ = nullptr;
    QLabel* frameField_ = nullptr;
    QLabel* cutField_ = nullptr;
    QTimer timer_;
    int playNext_ = 0, playLast_ = 0;
    bool cancelled_ = false;
};

}  // namespace velmora::quillcut
