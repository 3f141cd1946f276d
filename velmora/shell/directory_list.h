// The directory list both pickers browse with: the roots when the path is
// empty, else ".." and the directories of the path. Double-click or Enter
// enters the chosen item, Backspace goes up, F5 lists again.
#pragma once

#include <QListWidget>
#include <string>
#include <vector>

#include "velmora/shell/shell_texts.h"

namespace velmora {

class DirectoryList : public QListWidget {
    Q_OBJECT
public:
    // `extensions`: the files the listing also collects (for the file picker).
    explicit DirectoryList(std::vector<std::string> extensions = {}, QWidget* parent = nullptr);

    const std::string& path() const { return path_; }
    const DirListing& listing() const { return listing_; }
    // Shows `path` ("" = the roots; a directory gets a trailing "/").
    void SetPath(std::string path);
    void Relist() { SetPath(path_); }
    void GoUp() { SetPath(ParentPath(path_)); }
    // Enters the item (by its text): "..", a root, or a directory of the path.
    void Enter(const QString& item);

signals:
    void listed();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::vector<std::string> extensions_;
    std::string path_;
    DirListing listing_;
};

}  // namespace velmora
