/*
 * Splits a recording's part string into list rows and joins the selected rows into one string
 * again. The constructor does the splitting, Go the joining, and PickParts runs the dialog and
 * returns the result. The choice is stored only when Go accepts, so cancelling yields an empty
 * string.
 */
#include "velmora/shell/parts_dialog.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "velmora/shell/dialog_units.h"

namespace velmora {

PartsDialog::PartsDialog(QWidget* parent, const std::string& showName, const std::string& tyStream)
    : QDialog(parent) {
    setWindowTitle("Get FSID By Parts:");
    title_ = new QLineEdit(QString::fromStdString(showName.substr(0, 255)));
    title_->setReadOnly(true);
    parts_ = new QListWidget;
    parts_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    size_t start = 0;
    // Runs one step past the end so that the last part is added too. With "/12,15" the leading "/"
    // gives an empty piece, which is skipped; "12" is added at the comma and "15" at i = 6, the
    // end.
    for (size_t i = 0; i <= tyStream.size(); ++i) {
        if (i == tyStream.size() || tyStream[i] == '/' || tyStream[i] == ',') {
            if (i > start) parts_->addItem(QString::fromStdString(tyStream.substr(start, i - start)));
            start = i + 1;
        }
    }
    auto* buttons = new QDialogButtonBox;
    QPushButton* go = buttons->addButton("GO", QDialogButtonBox::AcceptRole);
    buttons->addButton("Cancel", QDialogButtonBox::RejectRole);
    go->setDefault(true);
    // Connected to Go rather than to accept(), so that GO with nothing selected can leave the
    // dialog open.
    connect(go, &QPushButton::clicked, this, &PartsDialog::Go);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(parts_, &QListWidget::itemDoubleClicked, this, [this] { Go(); });
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(title_);
    layout->addWidget(parts_, 1);
    layout->addWidget(buttons);
    resize(DialogUnits(this, 299, 167));
}

void PartsDialog::Go() {
    std::string choice;
    int taken = 0;
    // At most 200 parts are taken, counted by selected rows, not by rows looked at.
    for (int i = 0; i < parts_->count() && taken < 200; ++i) {
        if (!parts_->item(i)->isSelected()) continue;
        choice += "/" + parts_->item(i)->text().toStdString();
        ++taken;
    }
    if (choice.empty()) return;  // nothing chosen: the dialog stays
    choice_ = choice;
    accept();
}

std::string PickParts(QWidget* parent, const std::string& showName, const std::string& tyStream) {
    PartsDialog dialog(parent, showName, tyStream);
    if (dialog.exec() != QDialog::Accepted) return "";
    return dialog.choice();
}

}  // namespace velmora
