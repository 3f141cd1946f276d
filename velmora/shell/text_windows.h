// "About Velmora..." and "Getting Started...": a read-only text and "OK".
#pragma once

#include <QDialog>

class QPlainTextEdit;

namespace velmora {

class TextWindow : public QDialog {
    Q_OBJECT
public:
    TextWindow(QWidget* parent, const QString& caption, const QString& text);
    QPlainTextEdit* text() const { return text_; }

private:
    QPlainTextEdit* text_;
};

const char* AboutText();
const char* GettingStartedText();

// Modeless; closing (OK or Escape) destroys it.
TextWindow* ShowAbout(QWidget* parent);
TextWindow* ShowGettingStarted(QWidget* parent);

}  // namespace velmora
