// "Get FSID By Parts:": the parts of one recording, of which the user picks
// the ones to fetch.
#pragma once

#include <QDialog>
#include <string>

class QLineEdit;
class QListWidget;

namespace velmora {

class PartsDialog : public QDialog {
    Q_OBJECT
public:
    PartsDialog(QWidget* parent, const std::string& showName, const std::string& tyStream);
    // "/" + part for each chosen part, in list order; empty when cancelled.
    const std::string& choice() const { return choice_; }
    QListWidget* parts() const { return parts_; }
    void Go();

private:
    QLineEdit* title_;
    QListWidget* parts_;
    std::string choice_;
};

// Runs the dialog; the chosen FSIDs, each preceded by "/" (empty when cancelled).
std::string PickParts(QWidget* parent, const std::string& showName, const std::string& tyStream);

}  // namespace velmora
