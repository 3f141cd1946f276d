// "Make Menu:": the VOBs that go on the disc, one menu element (button) per
// title with its text, font, alignment, chapter rule and extra VOBs, the
// title, background and DVD folder; preview, templates and the build.
#pragma once

#include <QDialog>
#include <string>
#include <vector>

#include "velmora/dvd/menu_description.h"
#include "velmora/dvd/menu_picture.h"
#include "velmora/jobs/preferences.h"

class QAction;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

namespace velmora {

// The values new elements and the title start from, kept by the
// preferences file ("&Set Defaults" changes them).
struct MenuDefaults {
    int titleSize = 28;
    std::string titleFont = "Courier New";
    int titleAlign = 0;
    bool underline = false;
    ChapterMode chapterMode = ChapterMode::kCutPoints;
    int chapterMinutes = 10;
    int elementSize = 20;
    std::string elementFont = "Courier New";
    int elementAlign = 0;
};
MenuDefaults DefaultsOf(const Preferences& prefs);
void StoreDefaults(const MenuDefaults& d, Preferences& prefs);

class MakeMenuDialog : public QDialog {
    Q_OBJECT
public:
    // `prefs` (may be null) gives the defaults and the DVD folder, and takes "&Set Defaults".
    MakeMenuDialog(QWidget* parent, const std::vector<std::string>& vobs, Preferences* prefs = nullptr);

    // The commands, also reached through the buttons and menus.
    bool LoadTemplateFile(const std::string& path);
    void AddVob(const std::string& path);
    bool LoadBackground(const std::string& path);
    void SelectElement(int index);
    void SetItem();
    void ClearItem();
    void ClearAll();
    void SetDefaults();
    void VobSizeReport();
    void Preview();
    void MakeIfo();
    void AttachExtraVob();
    void RemoveExtraVob();

    const MenuDescription& menu() const { return menu_; }
    QLineEdit* dvdDir() const { return dvdDir_; }
    QLineEdit* title() const { return title_; }
    QLineEdit* elementTitle() const { return elementTitle_; }
    QComboBox* vobLink() const { return vobLink_; }
    QListWidget* vobList() const { return vobList_; }
    QListWidget* elementList() const { return elementList_; }
    QWidget* lastPreview() const { return preview_; }
    // The build's tool lines (the dialog shows them under its buttons).
    QString buildLog() const;

private:
    void Fill();
    void ShowElement(int index);
    void RefreshLists();
    bool Validate(bool forBuild);
    void ResetElement(MenuElement& e, int number) const;
    void PickTemplate();
    void PickVob();
    void PickBackground();
    void OpenExtraVobs(MenuElement& e);

    MenuDescription menu_;
    MenuPicture picture_;
    MenuDefaults defaults_;
    Preferences* prefs_;
    bool showBoxes_ = false;
    QWidget* preview_ = nullptr;

    QListWidget* vobList_;
    QListWidget* elementList_;
    QLineEdit* dvdDir_;
    QLineEdit* title_;
    QLabel* pictureName_;
    QLineEdit* titleSize_;
    QComboBox* titleFont_;
    QButtonGroup* titleAlign_;
    QCheckBox* underline_;
    QLineEdit* elementTitle_;
    QComboBox* vobLink_;
    QButtonGroup* chapterMode_;
    QLineEdit* minutes_;
    QLabel* extraCount_;
    QButtonGroup* elementAlign_;
    QLineEdit* elementSize_;
    QComboBox* elementFont_;
    QAction* showBoxesAction_;
    QPlainTextEdit* log_;
};

// Runs the dialog modally for the VOB files chosen in the main window.
void MakeMenu(QWidget* owner, const std::vector<std::string>& vobs, Preferences& prefs);

}  // namespace velmora
