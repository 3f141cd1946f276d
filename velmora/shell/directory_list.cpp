/*
 * Shows either the picker roots or the directories of one path. Activated items and keys lead
 * through Enter, GoUp or Relist to SetPath, which rebuilds the list and then emits listed.
 */
#include "velmora/shell/directory_list.h"

#include <QKeyEvent>
#include <utility>

namespace velmora {

DirectoryList::DirectoryList(std::vector<std::string> extensions, QWidget* parent)
    : QListWidget(parent), extensions_(std::move(extensions)) {
    connect(this, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) { Enter(item->text()); });
}

// Taken by value, so Relist can pass path_ itself. "/media" is stored as "/media/", which lets
// Enter append a name directly.
void DirectoryList::SetPath(std::string path) {
    if (!path.empty() && path.back() != '/') path += '/';
    path_ = std::move(path);
    clear();
    listing_ = DirListing{};
    if (path_.empty()) {
        for (const std::string& root : PickerRoots()) addItem(QString::fromStdString(root));
    } else {
        listing_ = ListDirectory(path_, extensions_);
        addItem("..");
        for (const std::string& d : listing_.dirs) addItem(QString::fromStdString(d));
    }
    if (count() > 0) setCurrentRow(0);
    emit listed();
}

void DirectoryList::Enter(const QString& item) {
    std::string name = item.toStdString();
    if (name == "..") GoUp();
    else if (path_.empty()) SetPath(name);
    else if (!name.empty() && name.find('/') == std::string::npos) SetPath(path_ + name);
}

void DirectoryList::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Backspace && !path_.empty()) {
        GoUp();
    } else if (event->key() == Qt::Key_F5) {
        Relist();
    } else {
        QListWidget::keyPressEvent(event);
    }
}

}  // namespace velmora
