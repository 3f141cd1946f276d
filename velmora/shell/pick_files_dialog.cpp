/*
 * Collects files from one or more directories into a list and returns their full paths. Browsing
 * in the DirectoryList triggers Listed, which refills the file list but leaves the chosen list
 * alone, so choices survive a change of directory. AddSelected, RemoveSelected and ClearChosen
 * edit the chosen list and then call UpdateSize. The chosen list's item texts are the only record
 * of the choice until Process copies them into the result and accepts.
 */
#include "velmora/shell/pick_files_dialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <filesystem>

#include "velmora/shell/dialog_units.h"
#include "velmora/shell/directory_list.h"

namespace velmora {

namespace {
// Limit for one press of Add or Remove, not for the whole list: repeated adding can go beyond 200
// files.
constexpr int kMaxPicked = 200;
}

const std::vector<std::string>& RecordingExtensions() {
    static const std::vector<std::string> exts = {".ty", ".mpg", ".mpeg", ".vob", ".ty+", ".tmf"};
    return exts;
}

// The title also decides whether a size is shown: rfind with position 0 matches only at the start,
// so "Create IFO" gives 0 and sets dvd_, while "Split" gives npos and does not.
PickFilesDialog::PickFilesDialog(QWidget* parent, const std::string& start, const std::string& title,
                                 std::vector<std::string> extensions)
    : QDialog(parent), title_(title), dvd_(title.rfind("Create", 0) == 0) {
    dirs_ = new DirectoryList(std::move(extensions));
    files_ = new QListWidget;
    files_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    chosen_ = new QListWidget;
    chosen_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    size_ = new QLabel;
    size_->setTextFormat(Qt::PlainText);

    auto* process = new QPushButton("Process");
    auto* add = new QPushButton("Add");
    auto* remove = new QPushButton("Remove");
    auto* clear = new QPushButton("Clear");
    auto* cancel = new QPushButton("Cancel");
    // Without auto-default buttons, Enter in the file list activates the item, which adds the
    // selection, and does not press a button as well.
    for (QPushButton* b : {process, add, remove, clear, cancel}) b->setAutoDefault(false);
    connect(process, &QPushButton::clicked, this, &PickFilesDialog::Process);
    connect(add, &QPushButton::clicked, this, &PickFilesDialog::AddSelected);
    connect(remove, &QPushButton::clicked, this, &PickFilesDialog::RemoveSelected);
    connect(clear, &QPushButton::clicked, this, &PickFilesDialog::ClearChosen);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(files_, &QListWidget::itemActivated, this, [this] { AddSelected(); });
    connect(dirs_, &DirectoryList::listed, this, &PickFilesDialog::Listed);

    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel("Directories:"), 0, 0);
    grid->addWidget(new QLabel("Files:"), 0, 1);
    auto* chosenLabel = new QHBoxLayout;
    chosenLabel->addWidget(new QLabel("Files to Process:"));
    chosenLabel->addStretch(1);
    chosenLabel->addWidget(size_);
    grid->addLayout(chosenLabel, 2, 0, 1, 2);
    grid->addWidget(dirs_, 1, 0);
    grid->addWidget(files_, 1, 1);
    grid->addWidget(chosen_, 3, 0, 1, 2);
    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {process, add, remove, clear, cancel}) buttons->addWidget(b);
    grid->addLayout(buttons, 4, 0, 1, 2);
    grid->setRowStretch(1, 3);
    grid->setRowStretch(3, 2);
    resize(DialogUnits(this, 407, 255));
    // The first listing comes after the connections, so that a listed signal it sends reaches
    // Listed.
    dirs_->SetPath(start);
    UpdateSize();
}

void PickFilesDialog::Listed() {
    const std::string& path = dirs_->path();
    setWindowTitle(QString::fromStdString("Pick Files to " + title_ + ": " + path));
    files_->clear();
    for (const std::string& f : dirs_->listing().files) files_->addItem(QString::fromStdString(f));
}

std::vector<std::string> PickFilesDialog::ChosenFiles() const {
    std::vector<std::string> out;
    for (int i = 0; i < chosen_->count(); ++i) out.push_back(chosen_->item(i)->text().toStdString());
    return out;
}

void PickFilesDialog::AddSelected() {
    int taken = 0;
    for (int i = 0; i < files_->count() && taken < kMaxPicked; ++i) {
        if (!files_->item(i)->isSelected()) continue;
        // Counted before the duplicate test, so files already chosen use up the limit too.
        ++taken;
        // The full path is stored, as the name alone would be ambiguous once the user changes
        // directory. The directory path must end in "/".
        QString full = QString::fromStdString(dirs_->path()) + files_->item(i)->text();
        // Names are compared exactly: on Linux a.ty and A.ty are two files.
        if (chosen_->findItems(full, Qt::MatchExactly | Qt::MatchCaseSensitive).isEmpty()) chosen_->addItem(full);
    }
    UpdateSize();
}

void PickFilesDialog::RemoveSelected() {
    int removed = 0;
    // Goes from the bottom up because taking a row out shifts those below it: with rows 1 and 3
    // selected, 3 goes first and 1 keeps its number.
    for (int i = chosen_->count() - 1; i >= 0 && removed < kMaxPicked; --i) {
        if (!chosen_->item(i)->isSelected()) continue;
        // takeItem hands ownership to the caller, so the item must be deleted here.
        delete chosen_->takeItem(i);
        ++removed;
    }
    UpdateSize();
}

void PickFilesDialog::ClearChosen() {
    chosen_->clear();
    UpdateSize();
}

// Adds up the sizes anew from the disk after each change, which keeps the total right without
// tracking single additions and removals.
void PickFilesDialog::UpdateSize() {
    if (!dvd_) return;
    uint64_t total = 0;
    for (const std::string& f : ChosenFiles()) {
        std::error_code ec;
        uint64_t n = std::filesystem::file_size(f, ec);
        // On failure file_size returns the largest possible value, so a file that has vanished
        // must be left out or it would spoil the sum.
        if (!ec) total += n;
    }
    size_->setText(QString::fromStdString(DvdSizeText(total)));
}

void PickFilesDialog::Process() {
    std::vector<std::string> files = ChosenFiles();
    // With nothing chosen the dialog stays open, so accepting means at least one file.
    if (files.empty()) return;
    for (const std::string& f : files) dirs_->addItem(QString::fromStdString("PROCESS: '" + f + "'"));
    // The move empties files, so it has to follow the loop that reads them.
    result_ = std::move(files);
    accept();
}

std::vector<std::string> PickFiles(QWidget* parent, const std::string& start, const std::string& title,
                                   const std::vector<std::string>& extensions) {
    PickFilesDialog dialog(parent, start, title, extensions);
    if (dialog.exec() != QDialog::Accepted) return {};
    return dialog.picked();
}

}  // namespace velmora
