// "Pick Files to ...:": our own file browser. Files matching the job's
// extensions are added to "Files to Process:"; the DVD use shows their total
// size against a DVD's capacity.
#pragma once

#include <QDialog>
#include <string>
#include <vector>

class QLabel;
class QListWidget;

namespace velmora {

class DirectoryList;

// The extensions the file jobs pick.
const std::vector<std::string>& RecordingExtensions();  // .ty .mpg .mpeg .vob .ty+ .tmf

class PickFilesDialog : public QDialog {
    Q_OBJECT
public:
    PickFilesDialog(QWidget* parent, const std::string& start, const std::string& title,
                    std::vector<std::string> extensions);

    DirectoryList* directories() const { return dirs_; }
    QListWidget* files() const { return files_; }
    QListWidget* chosen() const { return chosen_; }
    QLabel* sizeReadout() const { return size_; }
    // The full names in "Files to Process:", in order.
    std::vector<std::string> ChosenFiles() const;
    const std::vector<std::string>& picked() const { return result_; }

    void AddSelected();
    void RemoveSelected();
    void ClearChosen();
    void Process();

private:
    void Listed();
    void UpdateSize();

    std::string title_;
    bool dvd_;
    DirectoryList* dirs_;
    QListWidget* files_;
    QListWidget* chosen_;
    QLabel* size_;
    std::vector<std::string> result_;
};

// Runs the dialog; the chosen full file names (empty when cancelled).
std::vector<std::string> PickFiles(QWidget* parent, const std::string& start, const std::string& title,
                                   const std::vector<std::string>& extensions);

}  // namespace velmora
