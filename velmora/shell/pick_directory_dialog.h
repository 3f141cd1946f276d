// "Pick Directory:": our own directory browser, with "Add Dir" to make one.
#pragma once

#include <QDialog>
#include <string>

class QLineEdit;

namespace velmora {

class DirectoryList;

class PickDirectoryDialog : public QDialog {
    Q_OBJECT
public:
    PickDirectoryDialog(QWidget* parent, const std::string& start);
    DirectoryList* list() const { return list_; }
    const std::string& chosen() const { return chosen_; }
    // "Add Dir" with the name given (the button asks for it): false with the
    // message shown when it cannot be made.
    bool AddDirectory(const std::string& name);
    void Ok();

private:
    void Listed();
    DirectoryList* list_;
    QLineEdit* dirField_;
    std::string chosen_;
};

// Runs the dialog from `path`; true on OK with `path` set to the chosen
// directory (ending in "/").
bool PickDirectory(QWidget* parent, std::string& path);

}  // namespace velmora
