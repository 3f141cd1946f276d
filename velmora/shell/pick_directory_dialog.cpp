/*
 * Lets the user walk to a directory, make a new one there and return its path. The DirectoryList
 * does the browsing, and its listed signal makes Listed copy the current path into the title and
 * the read-only field. Ok stores that path before accepting, and PickDirectory hands it to the
 * caller. An empty list path means there is no directory to choose or to create in.
 */
#include "velmora/shell/pick_directory_dialog.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <filesystem>

#include "velmora/shell/dialog_units.h"
#include "velmora/shell/directory_list.h"
#include "velmora/shell/message_box.h"
#include "velmora/shell/prompt_dialogs.h"

namespace velmora {

PickDirectoryDialog::PickDirectoryDialog(QWidget* parent, const std::string& start) : QDialog(parent) {
    list_ = new DirectoryList;
    dirField_ = new QLineEdit;
    dirField_->setReadOnly(true);
    auto* ok = new QPushButton("OK");
    auto* add = new QPushButton("Add Dir");
    auto* cancel = new QPushButton("Cancel");
    // Push buttons in a dialog are auto-default; switching this off keeps Enter elsewhere in the
    // dialog from pressing OK.
    ok->setAutoDefault(false);
    connect(ok, &QPushButton::clicked, this, &PickDirectoryDialog::Ok);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(add, &QPushButton::clicked, this, [this] {
        std::string name;
        if (AskString(this, name)) AddDirectory(name);
    });
    connect(list_, &DirectoryList::listed, this, &PickDirectoryDialog::Listed);
    auto* grid = new QGridLayout(this);
    grid->addWidget(list_, 0, 0, 1, 3);
    grid->addWidget(new QLabel("Dir:"), 1, 0);
    grid->addWidget(dirField_, 1, 1, 1, 2);
    grid->addWidget(ok, 2, 0);
    grid->addWidget(add, 2, 1);
    grid->addWidget(cancel, 2, 2);
    grid->setRowStretch(0, 1);
    resize(DialogUnits(this, 204, 130));
    // Comes after the listed connection, so a signal sent by this first listing already fills the
    // title and the field.
    list_->SetPath(start);
    list_->setFocus();
}

void PickDirectoryDialog::Listed() {
    const std::string& path = list_->path();
    setWindowTitle(QString::fromStdString("Pick Directory: " + path));
    dirField_->setText(QString::fromStdString(path));
}

bool PickDirectoryDialog::AddDirectory(const std::string& name) {
    // One name, not a path: a "/" would make (or point) somewhere else.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        list_->path().empty()) {
        ShowMessage(this, "Velmora", "ERROR: A directory name cannot hold \"/\" (or be empty, \".\" or \"..\").");
        return false;
    }
    std::error_code ec;
    // The name is appended without a separator because the path ends in "/". create_directory also
    // returns false, without an error code, when the directory exists, so an existing name gets
    // the message too.
    if (!std::filesystem::create_directory(list_->path() + name, ec)) {
        ShowMessage(this, "Velmora", "ERROR: Could not create the directory.");
        return false;
    }
    list_->Relist();
    return true;
}

void PickDirectoryDialog::Ok() {
    if (list_->path().empty()) {
        QApplication::beep();
        return;
    }
    chosen_ = list_->path();
    accept();
}

bool PickDirectory(QWidget* parent, std::string& path) {
    PickDirectoryDialog dialog(parent, path);
    if (dialog.exec() != QDialog::Accepted) return false;
    // Written only after OK; on cancel the caller's path stays as it was.
    path = dialog.chosen();
    return true;
}

}  // namespace velmora
