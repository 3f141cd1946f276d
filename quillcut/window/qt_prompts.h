// The editor's boxes and dialogs as Qt shows them.
#pragma once

#include <QWidget>

#include "quillcut/core/editor.h"

namespace velmora::quillcut {

class QtPrompts : public EditorPrompts {
public:
    explicit QtPrompts(QWidget* parent) : parent_(parent) {}
    void Beep() override;
    void Warn(const std::string& caption, const std::string& text) override;
    void Inform(const std::string& caption, const std::string& text) override;
    Answer Ask(const std::string& caption, const std::string& text) override;
    std::string ChooseOpenFile(const std::string& title, const std::string& filter, const std::string& dir) override;
    std::string ChooseSaveFile(const std::string& title, const std::string& filter, const std::string& defaultSuffix,
                               const std::string& dir) override;
    int RunFrameEditor(int mode, const FieldList& fields) override;

private:
    QWidget* parent_;
};

// Texts of the editor are single-byte or UTF-8; line ends "\r\n" become one break.
QString ToQt(const std::string& text);

}  // namespace velmora::quillcut
