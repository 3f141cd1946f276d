// The two small prompts: "Enter a Positive Integer:" and "Enter a String:".
#pragma once

#include <QDialog>
#include <string>

class QLineEdit;

namespace velmora {

class PromptDialog : public QDialog {
    Q_OBJECT
public:
    // digitsOnly: the integer prompt (starts with "0"), else the string prompt.
    PromptDialog(QWidget* parent, bool digitsOnly, const std::string& text);
    QLineEdit* edit() const { return edit_; }

private:
    QLineEdit* edit_;
};

// The number (its leading digits), or -1 when cancelled.
int AskInteger(QWidget* parent);
// True on OK with `text` replaced by what was entered (at most 255
// characters); false leaves `text` as it was.
bool AskString(QWidget* parent, std::string& text);
// The leading decimal digits of `text` as a number; 0 for none.
int LeadingDigits(const std::string& text);

}  // namespace velmora
