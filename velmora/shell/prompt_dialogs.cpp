/*
 * Builds a one-line input dialog in either of two forms and wraps it in blocking calls. Each call
 * runs the dialog on its own stack, reads the field after OK and reports a cancel through its
 * return value. The digits rule is applied twice: by the field's validator while typing, and by
 * the parser when the text is read.
 */
#include "velmora/shell/prompt_dialogs.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "velmora/shell/dialog_units.h"

namespace velmora {

namespace {
// Nine digits always fit an int.
constexpr int kIntegerDigits = 9;
constexpr int kStringMax = 255;
}  // namespace

PromptDialog::PromptDialog(QWidget* parent, bool digitsOnly, const std::string& text) : QDialog(parent) {
    setWindowTitle(digitsOnly ? "Enter a Positive Integer:" : "Enter a String:");
    edit_ = new QLineEdit;
    if (digitsOnly) {
        edit_->setMaxLength(kIntegerDigits);
        // The pattern also matches an empty field, so OK works on one and LeadingDigits makes it
        // 0.
        edit_->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), edit_));
        edit_->setText("0");
    } else {
        edit_->setMaxLength(kStringMax);
        edit_->setText(QString::fromStdString(text.substr(0, kStringMax)));
    }
    auto* buttons = new QDialogButtonBox;
    buttons->addButton("OK", QDialogButtonBox::AcceptRole)->setDefault(true);
    buttons->addButton("Cancel", QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(edit_);
    layout->addWidget(buttons);
    resize(DialogUnits(this, 160, 49));
    edit_->setFocus();
}

int LeadingDigits(const std::string& text) {
    long long n = 0;
    // Stops at the first non-digit or after nine digits: "12ab" gives 12, and the largest result
    // is 999,999,999.
    for (size_t i = 0; i < text.size() && i < kIntegerDigits && text[i] >= '0' && text[i] <= '9'; ++i)
        n = n * 10 + (text[i] - '0');
    return static_cast<int>(n);
}

int AskInteger(QWidget* parent) {
    PromptDialog dialog(parent, true, "");
    // No entry can be mistaken for a cancel, as LeadingDigits gives no negative number.
    if (dialog.exec() != QDialog::Accepted) return -1;
    return LeadingDigits(dialog.edit()->text().toStdString());
}

bool AskString(QWidget* parent, std::string& text) {
    PromptDialog dialog(parent, false, text);
    if (dialog.exec() != QDialog::Accepted) return false;
    text = dialog.edit()->text().toStdString();
    return true;
}

}  // namespace velmora
