// The editor's main window: the picture area, the control column, the
// menus, the keys, and the timer that runs the play loops. Every command
// goes to the Editor; the window shows what the editor holds afterwards.
#pragma once

#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTimer>
#include <memory>

#include "quillcut/core/editor.h"

class QAction;
class QActionGroup;

namespace velmora::quillcut {

class PictureView;
class QtPrompts;

class QuillcutWindow : public QMainWindow {
    Q_OBJECT
public:
    // `prompts` null: Qt's own boxes and dialogs.
    explicit QuillcutWindow(const EditorSettings& settings, EditorPrompts* prompts = nullptr);
    ~QuillcutWindow() override;

    Editor& editor() { return editor_; }
    // The settings as they stand (the position where the window was closed).
    EditorSettings settings();
    bool OpenKeyFile(const std::string& path);
    QTimer& playTimer() { return playTimer_; }
    PictureView* pictureView() { return picture_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildMenus();
    void BuildControls();
    // After every command: the widgets follow the editor, the timer its state.
    void Sync();
    void Layout();
    void SyncLists();
    template <typename F>
    QAction* Add(QMenu* menu, const QString& text, F command, bool needsKeyFile = false);
    template <typename F>
    QPushButton* Button(const QString& text, const char* name, F command);
    void Run(const std::function<void()>& command);
    void PlayTick();
    void Step(int n);

    std::unique_ptr<QtPrompts> ownPrompts_;
    Editor editor_;
    QTimer playTimer_;
    PictureView* picture_ = nullptr;
    QWidget* column_ = nullptr;
    QRadioButton* cutMode_ = nullptr;
    QRadioButton* chapMode_ = nullptr;
    QListWidget* cutList_ = nullptr;
    QListWidget* chapList_ = nullptr;
    QSlider* slider_ = nullptr;
    QLabel* frameField_ = nullptr;
    QLabel* currField_ = nullptr;
    QLabel* startField_ = nullptr;
    QLabel* startFrameField_ = nullptr;
    QLabel* stopField_ = nullptr;
    QLabel* endFrameField_ = nullptr;
    QLabel* status_ = nullptr;
    QList<QPushButton*> cutButtons_, chapButtons_, bottomButtons_, stepButtons_;
    QPushButton* quoteButton_ = nullptr;
    QList<QAction*> keyFileActions_;
    QList<QAction*> speedActions_;
    QAction* withCuts_ = nullptr;
    QAction* withoutCuts_ = nullptr;
    uint64_t shownSerial_ = 0;
    int laidOutWidth_ = -1, laidOutHeight_ = -1;
    bool syncing_ = false;
    std::vector<std::string> shownCutLines_, shownChapterLines_;
};

}  // namespace velmora::quillcut
