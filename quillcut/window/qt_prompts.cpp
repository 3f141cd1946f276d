/*
 * Answers the editor's questions with modal Qt message boxes, file dialogs and the frame editor
 * window, placed over one common parent. Text goes through ToQt() on the way in; a dismissed file
 * dialog comes back as an empty string.
 */
#include "quillcut/window/qt_prompts.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

#include "quillcut/window/frame_editor_window.h"

namespace velmora::quillcut {

QString ToQt(const std::string& text) {
    QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return s;
}

void QtPrompts::Beep() { QApplication::beep(); }

void QtPrompts::Warn(const std::string& caption, const std::string& text) {
    QMessageBox::warning(parent_, ToQt(caption), ToQt(text));
}

void QtPrompts::Inform(const std::string& caption, const std::string& text) {
    QMessageBox::information(parent_, ToQt(caption), ToQt(text));
}

// Yes is the default button; Escape or the close box counts as Cancel, so a dismissed question
// does not turn into a No.
EditorPrompts::Answer QtPrompts::Ask(const std::string& caption, const std::string& text) {
    auto b = QMessageBox::question(parent_, ToQt(caption), ToQt(text),
                                   QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes);
    return b == QMessageBox::Yes ? Answer::kYes : b == QMessageBox::No ? Answer::kNo : Answer::kCancel;
}

std::string QtPrompts::ChooseOpenFile(const std::string& title, const std::string& filter, const std::string& dir) {
    return QFileDialog::getOpenFileName(parent_, ToQt(title), ToQt(dir), ToQt(filter)).toStdString();
}

std::string QtPrompts::ChooseSaveFile(const std::string& title, const std::string& filter,
                                      const std::string& defaultSuffix, const std::string& dir) {
    // A dialog object and not the static getSaveFileName(), which takes no default suffix. The
    // suffix is added when the typed name has none.
    QFileDialog dialog(parent_, ToQt(title), ToQt(dir), ToQt(filter));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(ToQt(defaultSuffix));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().front().toStdString();
}

int QtPrompts::RunFrameEditor(int mode, const FieldList& fields) {
    // Mode 1 edits the start, any other value the end. The window lives only for this call and
    // gives the chosen entry or -1.
    FrameEditorWindow window(parent_, mode == 1 ? FrameEditMode::kStart : FrameEditMode::kEnd, fields);
    return window.Run();
}

}  // namespace velmora::quillcut
