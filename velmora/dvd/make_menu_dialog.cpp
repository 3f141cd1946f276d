/*
 * Builds the DVD menu dialog and carries its state from the user's fields to the preview and the
 * disc build. The widgets and the members menu_, picture_ and defaults_ hold separate copies:
 * SetItem moves the element fields into the selected element, Validate moves the title and folder
 * fields into menu_, and Fill, ShowElement and RefreshLists go the other way. Preview and MakeIfo
 * both call Validate first, so the renderer and the builder read menu_ rather than the controls.
 * During a build, DialogReport turns the builder's callbacks into boxes, a shrinking step list and
 * log lines on the same thread. MakeMenu is the modal entry point and hands the chosen folder back
 * to the preferences.
 */
#include "velmora/dvd/make_menu_dialog.h"

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <filesystem>
#include <sys/stat.h>

#include "common/find_tool.h"
#include "velmora/dvd/dvd_build.h"
#include "velmora/dvd/menu_render.h"
#include "velmora/dvd/menu_preview.h"
#include "velmora/dvd/template_reader.h"
#include "velmora/shell/message_box.h"
#include "velmora/shell/pick_directory_dialog.h"
#include "velmora/shell/status_window.h"

namespace velmora {

namespace {

namespace fs = std::filesystem;

constexpr const char* kCaption = "Velmora";
constexpr const char* kValidateCaption = "Velmora IFO Menu";
const MenuRect kDefaultTitleRect{35, 25, 680, 85};

// Both helpers convert as UTF-8, so paths and names keep their non-ASCII letters on the way to Qt
// and back.
QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

// The final return covers a value outside the three enumerators, which a cast from an integer
// could produce.
const char* ModeName(ChapterMode m) {
    switch (m) {
        case ChapterMode::kCutPoints: return "Editor Cut Points";
        case ChapterMode::kEveryMinutes: return "Every # Minutes";
        case ChapterMode::kUserPoints: return "User Chapter Points";
    }
    return "";
}

const char* AlignName(int a) { return a < 0 ? "Left" : a > 0 ? "Right" : "Center"; }

QButtonGroup* Alignment(QWidget* owner, QGroupBox* box) {
    auto* group = new QButtonGroup(owner);
    auto* row = new QHBoxLayout(box);
    const char* names[] = {"Left", "Center", "Right"};
    for (int i = 0; i < 3; ++i) {
        auto* b = new QRadioButton(names[i], box);
        group->addButton(b, i - 1);
        row->addWidget(b);
    }
    return group;
}

// An id without a button gives null, and the group then keeps the button it had checked.
void Check(QButtonGroup* group, int id) {
    if (QAbstractButton* b = group->button(id)) b->setChecked(true);
}

// The installed font families, one entry each; a name holding " LET " is cut before it.
QStringList FontNames() {
    // The duplicate test runs on the shortened name, so two families such as "Abc LET Plain" and
    // "Abc LET Bold" give the single entry "Abc". The first one met fixes its place in the list.
    QStringList names;
    for (QString f : QFontDatabase::families()) {
        const int let = f.indexOf(" LET ");
        if (let >= 0) f = f.left(let);
        if (!names.contains(f)) names << f;
    }
    return names;
}

// A face that is not in the list goes into the edit field as text, so the name of a font missing
// on this machine is kept and currentText() still returns it. This needs an editable box, as both
// font boxes are.
void SelectFont(QComboBox* box, const std::string& face) {
    const int i = box->findText(Q(face));
    if (i >= 0) box->setCurrentIndex(i);
    else box->setEditText(Q(face));
}

// The build's side of the dialog: boxes, the "Process Status:" list, and
// the tool lines under the buttons, with the window kept painting.
class DialogReport : public DvdBuildReport {
public:
    // Both pointers are borrowed and must outlive the report. MakeIfo keeps it on the stack for
    // the length of one build.
    DialogReport(QWidget* owner, QPlainTextEdit* log) : owner_(owner), log_(log) {}
    // status_ stays null if the build ends before Steps. Otherwise the window is deleted later by
    // the event loop, so events still pending for it do not meet a destroyed object.
    ~DialogReport() override {
        if (status_ != nullptr) status_->deleteLater();
    }
    Answer Ask(const std::string& question, const std::string& caption) override {
        return AskYesNo(owner_, Q(caption), Q(question)) ? Answer::kYes : Answer::kNo;
    }
    void Message(const std::string& text, const std::string& caption) override {
        ShowMessage(owner_, Q(caption), Q(text), BoxKind::kWarning);
    }
    // The names must come in the order in which the steps finish, because Tick takes entries off
    // the front without looking at its argument.
    void Steps(const std::vector<std::string>& names) override {
        status_ = OpenStatusWindow(owner_);
        for (const std::string& n : names) status_->AddItem(Q(n));
    }
    // What is left in the list is the work still to do: after two ticks on five steps, three names
    // remain. The event call lets the window repaint, since the build occupies the GUI thread.
    void Tick(size_t) override {
        if (status_ != nullptr) status_->RemoveFirst();
        QCoreApplication::processEvents();
    }
    void Log(std::string_view line) override {
        // The view need not end in a zero byte, so its length is passed along.
        log_->appendPlainText(QString::fromUtf8(line.data(), qsizetype(line.size())));
        QCoreApplication::processEvents();
    }

private:
    QWidget* owner_;
    QPlainTextEdit* log_;
    StatusWindow* status_ = nullptr;
};

}  // namespace

// Stored numbers can hold any integer, so they are forced into range before use: an alignment of 5
// becomes 1, and a chapter mode of 7 becomes 2 before the cast to the enum. Sizes and minutes are
// taken as they are. Underline counts as on for the value 1 alone.
MenuDefaults DefaultsOf(const Preferences& p) {
    MenuDefaults d;
    d.titleSize = p.titleSize;
    d.titleFont = p.titleName;
    d.titleAlign = std::clamp(p.titleAlign, -1, 1);
    d.underline = p.titleUnderline == 1;
    d.chapterMode = ChapterMode(std::clamp(p.chapMode, 0, 2));
    d.chapterMinutes = p.chapMins;
    d.elementSize = p.fontSize;
    d.elementFont = p.fontName;
    d.elementAlign = std::clamp(p.fontAlign, -1, 1);
    return d;
}

// The reverse of DefaultsOf. It changes the caller's struct in memory and writes no file itself.
void StoreDefaults(const MenuDefaults& d, Preferences& p) {
    p.titleSize = d.titleSize;
    p.titleName = d.titleFont;
    p.titleAlign = d.titleAlign;
    p.titleUnderline = d.underline ? 1 : 0;
    p.chapMode = int(d.chapterMode);
    p.chapMins = d.chapterMinutes;
    p.fontSize = d.elementSize;
    p.fontName = d.elementFont;
    p.fontAlign = d.elementAlign;
}

// prefs may be null: the defaults then stay as constructed, and SetDefaults changes this dialog
// alone. When given, the pointer is kept, so the preferences must outlive the dialog.
MakeMenuDialog::MakeMenuDialog(QWidget* parent, const std::vector<std::string>& vobs, Preferences* prefs)
    : QDialog(parent), prefs_(prefs) {
    if (prefs_ != nullptr) defaults_ = DefaultsOf(*prefs_);
    setWindowTitle("Make Menu:");
    EnsureMenuPainter();
    auto* top = new QVBoxLayout(this);

    auto* bar = new QMenuBar(this);
    top->setMenuBar(bar);
    QMenu* file = bar->addMenu("&File");
    connect(file->addAction("&Load Menu"), &QAction::triggered, this, &MakeMenuDialog::PickTemplate);
    connect(file->addAction("&Make IFO"), &QAction::triggered, this, &MakeMenuDialog::MakeIfo);
    connect(file->addAction("&Preview"), &QAction::triggered, this, &MakeMenuDialog::Preview);
    connect(file->addAction("E&xit"), &QAction::triggered, this, &QDialog::reject);
    QMenu* edit = bar->addMenu("&Edit");
    connect(edit->addAction("Add &Vob"), &QAction::triggered, this, &MakeMenuDialog::PickVob);
    connect(edit->addAction("&Attach Extra VOB"), &QAction::triggered, this, &MakeMenuDialog::AttachExtraVob);
    connect(edit->addAction("&Remove Extra Vob"), &QAction::triggered, this, &MakeMenuDialog::RemoveExtraVob);
    connect(edit->addAction("Vob Size R&eport"), &QAction::triggered, this, &MakeMenuDialog::VobSizeReport);
    connect(edit->addAction("&Load Background Image"), &QAction::triggered, this, &MakeMenuDialog::PickBackground);
    // The picture, its path in the menu and the label describe the same thing and are emptied
    // together. Were one left out, the label or the menu would still name a picture that is gone.
    connect(edit->addAction("&Clear Background"), &QAction::triggered, this, [this] {
        picture_.Clear();
        menu_.background.clear();
        pictureName_->clear();
    });
    connect(edit->addAction("Clear A&ll"), &QAction::triggered, this, &MakeMenuDialog::ClearAll);
    connect(edit->addAction("&Set Defaults"), &QAction::triggered, this, &MakeMenuDialog::SetDefaults);
    // Entries to which nothing reacts.
    edit->addAction("&Do Menu");
    edit->addAction("&NO Menu");
    edit->addAction("&Force UK 16x9 Setting");
    QMenu* view = bar->addMenu("&View");
    view->addAction("Show Menu Window");
    showBoxesAction_ = view->addAction("Show Menu Boxes");
    showBoxesAction_->setCheckable(true);
    // The flag is kept for later: Preview and MakeIfo read it when they run, so a preview already
    // open does not change.
    connect(showBoxesAction_, &QAction::toggled, this, [this](bool on) { showBoxes_ = on; });

    auto* grid = new QGridLayout;
    top->addLayout(grid);
    // Widgets sharing a line use the same row value, and the last one on the line advances it with
    // row++. The four full-width widgets below take rows 0 to 3, so "ISO Location:" lands on row
    // 4. A widget added to a line must go in before the one that increments.
    int row = 0;
    grid->addWidget(new QLabel("Vob Files:"), row++, 0, 1, 4);
    vobList_ = new QListWidget(this);
    grid->addWidget(vobList_, row++, 0, 1, 4);
    grid->addWidget(new QLabel("Menu Elements:"), row++, 0, 1, 4);
    elementList_ = new QListWidget(this);
    grid->addWidget(elementList_, row++, 0, 1, 4);
    // Selecting an element loads its fields through this signal. RefreshLists has to block it
    // while it refills the list.
    connect(elementList_, &QListWidget::currentRowChanged, this, &MakeMenuDialog::ShowElement);

    grid->addWidget(new QLabel("ISO Location:"), row, 0);
    dvdDir_ = new QLineEdit(this);
    dvdDir_->setMaxLength(250);
    grid->addWidget(dvdDir_, row, 1, 1, 2);
    auto* pick = new QPushButton("...", this);
    grid->addWidget(pick, row++, 3);
    // The current text is the starting folder and path comes back changed. The field is written
    // only when the picker reports success, so cancelling leaves it as it was.
    connect(pick, &QPushButton::clicked, this, [this] {
        std::string path = S(dvdDir_->text());
        if (PickDirectory(this, path)) dvdDir_->setText(Q(path));
    });
    grid->addWidget(new QLabel("Menu Title:"), row, 0);
    title_ = new QLineEdit(this);
    // The limit also holds for text set by the program: a longer title from a template is cut to
    // 175 characters here, and Validate then stores the cut form.
    title_->setMaxLength(175);
    grid->addWidget(title_, row++, 1, 1, 3);

    auto* background = new QGroupBox("Background Bitmap", this);
    auto* bgRow = new QHBoxLayout(background);
    pictureName_ = new QLabel(background);
    bgRow->addWidget(pictureName_, 1);
    auto* bgButton = new QPushButton("V", background);
    bgRow->addWidget(bgButton);
    connect(bgButton, &QPushButton::clicked, this, &MakeMenuDialog::PickBackground);
    grid->addWidget(background, row++, 0, 1, 4);

    auto* font = new QGroupBox("Font", this);
    auto* fontRow = new QHBoxLayout(font);
    fontRow->addWidget(new QLabel("Size:"));
    titleSize_ = new QLineEdit(font);
    fontRow->addWidget(titleSize_);
    fontRow->addWidget(new QLabel("Name:"));
    titleFont_ = new QComboBox(font);
    titleFont_->setEditable(true);
    fontRow->addWidget(titleFont_, 1);
    grid->addWidget(font, row, 0, 1, 2);
    auto* align = new QGroupBox("Alignment", this);
    titleAlign_ = Alignment(this, align);
    grid->addWidget(align, row, 2);
    auto* misc = new QGroupBox("Misc:", this);
    underline_ = new QCheckBox("Underline", misc);
    (new QHBoxLayout(misc))->addWidget(underline_);
    grid->addWidget(misc, row++, 3);

    grid->addWidget(new QLabel("Element Title:"), row, 0);
    elementTitle_ = new QLineEdit(this);
    grid->addWidget(elementTitle_, row++, 1, 1, 3);
    grid->addWidget(new QLabel("VOB Link:"), row, 0);
    vobLink_ = new QComboBox(this);
    grid->addWidget(vobLink_, row, 1, 1, 2);
    auto* link = new QPushButton("^", this);
    grid->addWidget(link, row++, 3);
    // Does the same as "Set Item": a VOB picked in the box is not linked until SetItem runs, and
    // that takes over the other element fields as well.
    connect(link, &QPushButton::clicked, this, &MakeMenuDialog::SetItem);

    auto* chapters = new QGroupBox("Chapter Points:", this);
    auto* chapterRow = new QHBoxLayout(chapters);
    chapterMode_ = new QButtonGroup(this);
    // The table order is the order on screen. The button ids are the enum values, so checkedId()
    // can be cast straight back to ChapterMode whatever the order here.
    const std::pair<const char*, ChapterMode> modes[] = {
        {"Cut", ChapterMode::kCutPoints}, {"Chap", ChapterMode::kUserPoints}, {"Every", ChapterMode::kEveryMinutes}};
    for (auto [name, mode] : modes) {
        auto* b = new QRadioButton(name, chapters);
        chapterMode_->addButton(b, int(mode));
        chapterRow->addWidget(b);
    }
    minutes_ = new QLineEdit(chapters);
    minutes_->setMaximumWidth(50);
    chapterRow->addWidget(minutes_);
    chapterRow->addWidget(new QLabel("Min."));
    // A change of choice raises this twice, once for the button going off and once for the one
    // going on. Acting on the second alone makes the result independent of their order.
    connect(chapterMode_, &QButtonGroup::idToggled, this, [this](int id, bool on) {
        if (on) minutes_->setEnabled(id == int(ChapterMode::kEveryMinutes));
    });
    grid->addWidget(chapters, row, 0, 1, 2);
    auto* extra = new QGroupBox("Extra Vob(s)", this);
    auto* extraRow = new QHBoxLayout(extra);
    extraCount_ = new QLabel("0", extra);
    extraRow->addWidget(extraCount_, 1);
    auto* extraButton = new QPushButton("V", extra);
    extraRow->addWidget(extraButton);
    connect(extraButton, &QPushButton::clicked, this, &MakeMenuDialog::AttachExtraVob);
    grid->addWidget(extra, row++, 2, 1, 2);

    auto* elementAlignBox = new QGroupBox("Alignment", this);
    elementAlign_ = Alignment(this, elementAlignBox);
    grid->addWidget(elementAlignBox, row, 0, 1, 2);
    auto* elementFontBox = new QGroupBox("Font", this);
    auto* elementFontRow = new QHBoxLayout(elementFontBox);
    elementFontRow->addWidget(new QLabel("Size:"));
    elementSize_ = new QLineEdit(elementFontBox);
    elementFontRow->addWidget(elementSize_);
    elementFontRow->addWidget(new QLabel("Name:"));
    elementFont_ = new QComboBox(elementFontBox);
    elementFont_->setEditable(true);
    elementFontRow->addWidget(elementFont_, 1);
    grid->addWidget(elementFontBox, row++, 2, 1, 2);

    auto* buttons = new QHBoxLayout;
    top->addLayout(buttons);
    const std::pair<const char*, void (MakeMenuDialog::*)()> commands[] = {
        {"Make IFO", &MakeMenuDialog::MakeIfo}, {"Preview", &MakeMenuDialog::Preview},
        {"Set Item", &MakeMenuDialog::SetItem}, {"Clear Item", &MakeMenuDialog::ClearItem},
        {"Clear All", &MakeMenuDialog::ClearAll}};
    for (auto [name, command] : commands) {
        auto* b = new QPushButton(name, this);
        // Push buttons in a QDialog are auto-default, so Enter in a text field could press one.
        // Turning that off keeps Enter from starting a build or clearing the elements.
        b->setAutoDefault(false);
        buttons->addWidget(b);
        connect(b, &QPushButton::clicked, this, command);
    }
    auto* cancel = new QPushButton("Cancel", this);
    cancel->setAutoDefault(false);
    buttons->addWidget(cancel);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    log_ = new QPlainTextEdit(this);
    log_->setReadOnly(true);
    log_->setMaximumHeight(90);
    top->addWidget(log_);

    // The boxes must be filled before Fill runs, because SelectFont looks the default face up in
    // their lists.
    const QStringList fonts = FontNames();
    titleFont_->addItems(fonts);
    elementFont_->addItems(fonts);
    // Starts with one element for each VOB passed in, numbered from 1. VOBs added later through
    // AddVob bring no element with them.
    menu_.vobs = vobs;
    for (size_t i = 0; i < vobs.size(); ++i) {
        MenuElement e;
        ResetElement(e, int(i) + 1);
        menu_.elements.push_back(e);
    }
    menu_.titleRect = kDefaultTitleRect;
    if (prefs_ != nullptr) dvdDir_->setText(Q(prefs_->dvdDir));
    // Comes last because it reads defaults_ and menu_ and writes to nearly all the controls made
    // above.
    Fill();
}

// Puts an element back to the defaults but keeps its place on the menu, which may come from a
// template. The layout is copied out first because the assignment wipes the whole element, its VOB
// link and extra VOBs included. An element without a layout gets one of six rows, 50 apart: number
// 1 spans 110 to 150, number 6 spans 360 to 400, and number 7 starts again at 110.
void MakeMenuDialog::ResetElement(MenuElement& e, int number) const {
    const MenuRect layout = e.layout;
    e = MenuElement();
    e.name = DefaultElementName(number);
    e.chapterMode = defaults_.chapterMode;
    e.chapterMinutes = defaults_.chapterMinutes;
    e.fontFace = defaults_.elementFont;
    e.fontSize = defaults_.elementSize;
    e.align = defaults_.elementAlign;
    // Without a template the elements stand in a column under the title.
    e.layout = layout == MenuRect{} ? MenuRect{100, 110 + 50 * ((number - 1) % 6), 620, 150 + 50 * ((number - 1) % 6)}
                                    : layout;
}

void MakeMenuDialog::Fill() {
    titleSize_->setText(QString::number(defaults_.titleSize));
    SelectFont(titleFont_, defaults_.titleFont);
    Check(titleAlign_, defaults_.titleAlign);
    underline_->setChecked(defaults_.underline);
    // The element fields start from the defaults too (an element shown replaces them).
    Check(chapterMode_, int(defaults_.chapterMode));
    minutes_->setText(QString::number(defaults_.chapterMinutes));
    // Set directly because the toggle signal is raised only on a change; a mode that was already
    // checked would leave the field's state untouched.
    minutes_->setEnabled(defaults_.chapterMode == ChapterMode::kEveryMinutes);
    Check(elementAlign_, defaults_.elementAlign);
    elementSize_->setText(QString::number(defaults_.elementSize));
    SelectFont(elementFont_, defaults_.elementFont);
    RefreshLists();
    // Changing the current row raises currentRowChanged, so ShowElement replaces the defaults just
    // filled in with the first element's own values.
    if (!menu_.elements.empty()) elementList_->setCurrentRow(0);
}

// Rebuilds the VOB list, the link box and the element list from menu_, and has to follow any
// change to VOBs, links or element names. The selected row is read first, since clearing the list
// loses it.
void MakeMenuDialog::RefreshLists() {
    const int current = elementList_->currentRow();
    vobList_->clear();
    vobLink_->clear();
    // "FREE" takes index 0, so VOB i sits at index i + 1. ShowElement adds this one and SetItem
    // subtracts it; the three places must change together.
    vobLink_->addItem("FREE");
    for (size_t i = 0; i < menu_.vobs.size(); ++i) {
        std::string shown = menu_.vobs[i];
        bool linked = false;
        // A VOB counts as linked as soon as one element points to it. With two VOBs and a single
        // element whose vob is 1, the first is listed with " - FREE" and the second without. Extra
        // VOBs play no part in this.
        for (const MenuElement& e : menu_.elements) linked = linked || e.vob == int(i);
        vobList_->addItem(Q(linked ? shown : shown + " - FREE"));
        vobLink_->addItem(Q(fs::path(shown).filename().string()));
    }
    // Without the block, emptying the list could raise currentRowChanged and run ShowElement while
    // the rows are only half rebuilt.
    elementList_->blockSignals(true);
    elementList_->clear();
    for (const MenuElement& e : menu_.elements) elementList_->addItem(Q(e.name));
    elementList_->blockSignals(false);
    // Done with signals on again, so ShowElement reloads the fields and sets the link box, which
    // was just refilled, back to the element's VOB. Text typed but not yet taken by SetItem is
    // replaced. If the old row no longer exists, nothing is selected.
    if (current >= 0 && current < elementList_->count()) elementList_->setCurrentRow(current);
}

// A row of -1, meaning no selection, returns at once and leaves the fields as they are. A vob of
// -1 shows as index 0, "FREE", and a vob of 2 as index 3.
void MakeMenuDialog::ShowElement(int index) {
    if (index < 0 || size_t(index) >= menu_.elements.size()) return;
    const MenuElement& e = menu_.elements[size_t(index)];
    elementTitle_->setText(Q(e.name));
    vobLink_->setCurrentIndex(e.vob + 1);
    Check(chapterMode_, int(e.chapterMode));
    minutes_->setText(QString::number(e.chapterMinutes));
    minutes_->setEnabled(e.chapterMode == ChapterMode::kEveryMinutes);
    extraCount_->setText(QString::number(e.extraVobs.size()));
    Check(elementAlign_, e.align);
    elementSize_->setText(QString::number(e.fontSize));
    SelectFont(elementFont_, e.fontFace);
}

void MakeMenuDialog::SelectElement(int index) { elementList_->setCurrentRow(index); }

// Edits in the element fields live only in the widgets until this runs. The extra VOBs are not
// touched, since OpenExtraVobs writes them directly.
void MakeMenuDialog::SetItem() {
    const int i = elementList_->currentRow();
    if (i < 0 || size_t(i) >= menu_.elements.size()) return;
    MenuElement& e = menu_.elements[size_t(i)];
    e.name = S(elementTitle_->text());
    e.vob = vobLink_->currentIndex() - 1;
    // checkedId() is -1 when no button is checked; max turns that into mode 0 instead of casting a
    // negative number.
    e.chapterMode = ChapterMode(std::max(0, chapterMode_->checkedId()));
    e.chapterMinutes = minutes_->text().toInt();
    e.align = elementAlign_->checkedId() == -2 ? 0 : elementAlign_->checkedId();
    // toInt() gives 0 for text that is not a number, so "abc", an empty field and "-4" all fall
    // back to the default size.
    e.fontSize = elementSize_->text().toInt() > 0 ? elementSize_->text().toInt() : defaults_.elementSize;
    e.fontFace = S(elementFont_->currentText());
    RefreshLists();
}

void MakeMenuDialog::ClearItem() {
    const int i = elementList_->currentRow();
    if (i < 0 || size_t(i) >= menu_.elements.size()) return;
    // The number is the row plus one, as in the constructor, so the element gets back its original
    // default name and, if it has no layout, the matching row.
    ResetElement(menu_.elements[size_t(i)], i + 1);
    RefreshLists();
    ShowElement(i);
}

// Resets the elements and their links only; the title, the background, the folder and the list of
// VOBs remain. With no row selected the last call does nothing.
void MakeMenuDialog::ClearAll() {
    for (size_t i = 0; i < menu_.elements.size(); ++i) ResetElement(menu_.elements[i], int(i) + 1);
    RefreshLists();
    ShowElement(elementList_->currentRow());
}

// Takes the new defaults from what the controls show now, so the element part comes from the
// element on display. Existing elements keep their values; the defaults reach them through
// ResetElement or as SetItem's fallback size. With preferences present they are written there too.
void MakeMenuDialog::SetDefaults() {
    defaults_.titleSize = titleSize_->text().toInt();
    defaults_.titleFont = S(titleFont_->currentText());
    defaults_.titleAlign = titleAlign_->checkedId() == -2 ? 0 : titleAlign_->checkedId();
    defaults_.underline = underline_->isChecked();
    defaults_.chapterMode = ChapterMode(std::max(0, chapterMode_->checkedId()));
    defaults_.chapterMinutes = minutes_->text().toInt();
    defaults_.elementSize = elementSize_->text().toInt();
    defaults_.elementFont = S(elementFont_->currentText());
    defaults_.elementAlign = elementAlign_->checkedId() == -2 ? 0 : elementAlign_->checkedId();
    if (prefs_ != nullptr) StoreDefaults(defaults_, *prefs_);
    const QString text = QString("New Defaults:\r\n\r\n  Title Font Size: %1\r\n  Title Font Name: %2\r\n\r\n  Chapter "
                                 "Mode: %3\r\n  Every # Minutes: %4\r\n\r\n  Item Font Size: %5\r\n  Item Font name: "
                                 "%6\r\n  Item Font Alignment: %7\r\n")
                             .arg(defaults_.titleSize)
                             .arg(Q(defaults_.titleFont))
                             .arg(ModeName(defaults_.chapterMode))
                             .arg(defaults_.chapterMinutes)
                             .arg(defaults_.elementSize)
                             .arg(Q(defaults_.elementFont))
                             .arg(AlignName(defaults_.elementAlign));
    ShowMessage(this, "New DVD Menu Defaults", text, BoxKind::kPlain);
}

bool MakeMenuDialog::LoadTemplateFile(const std::string& path) {
    // Passed to the loader so that its own messages appear as boxes over this dialog.
    const MessageSink say = [this](const std::string& m) { ShowMessage(this, kCaption, Q(m)); };
    const int result = LoadTemplate(path, menu_.vobs.size(), menu_, picture_, say);
    // What the template set shows in the controls, also after an error.
    title_->setText(Q(menu_.title));
    dvdDir_->setText(Q(menu_.dvdDir.string()));
    SelectFont(titleFont_, menu_.titleFont);
    titleSize_->setText(Q(menu_.titleSizeText));
    Check(titleAlign_, menu_.titleAlign);
    underline_->setChecked(menu_.underline);
    pictureName_->setText(picture_.loaded() ? Q(picture_.title()) : QString());
    RefreshLists();
    ShowElement(elementList_->currentRow());
    if (result != 0) ShowMessage(this, kCaption, "Load Template Error'ed out...");
    return result == 0;
}

void MakeMenuDialog::PickTemplate() {
    const QString file = QFileDialog::getOpenFileName(this, "Template File To Use:",
                                                      Q((ProgramDirectory() / "templates").string()),
                                                      "Template Files (*.TMP)");
    if (!file.isEmpty()) LoadTemplateFile(S(file));
}

void MakeMenuDialog::AddVob(const std::string& path) {
    // The new VOB takes the next index, so existing links stay right. It is listed as FREE until
    // an element is linked to it.
    menu_.vobs.push_back(path);
    RefreshLists();
}

void MakeMenuDialog::PickVob() {
    const QString file = QFileDialog::getOpenFileName(this, "VOB File To Add:", QString(), "VOB Files (*.VOB *.vob)");
    if (!file.isEmpty()) AddVob(S(file));
}

// The old picture is dropped before the new one is read, so after a failed load there is none, and
// Validate then asks for a title. The path and label are set only once the load has succeeded.
bool MakeMenuDialog::LoadBackground(const std::string& path) {
    picture_.Clear();
    picture_.SetPath(path);
    const MessageSink say = [this](const std::string& m) { ShowMessage(this, kCaption, Q(m)); };
    if (picture_.Load(say) != 0) {
        ShowMessage(this, kCaption, Q("Failed to read the Bitmap '" + path + "'"));
        picture_.Clear();
        pictureName_->clear();
        return false;
    }
    menu_.background = path;
    pictureName_->setText(Q(picture_.title()));
    return true;
}

void MakeMenuDialog::PickBackground() {
    const QString file = QFileDialog::getOpenFileName(this, "BMP File to Load:", QString(),
                                                      "Bitmap/JPG Files (*.BMP *.JPG *.JPEG *.bmp *.jpg *.jpeg)");
    if (!file.isEmpty()) LoadBackground(S(file));
}

void MakeMenuDialog::VobSizeReport() {
    uint64_t total = 0;
    int files = 0;
    // A file that cannot be examined is reported and left out of both the size and the count, and
    // the report goes on with the rest.
    auto add = [&](const std::string& path, const std::string& failure) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            ShowMessage(this, kCaption, Q(failure));
            return;
        }
        total += uint64_t(st.st_size);
        ++files;
    };
    for (const MenuElement& e : menu_.elements) {
        // An element without a valid VOB is skipped together with its extra VOBs. A VOB linked to
        // two elements is counted twice.
        if (e.vob < 0 || size_t(e.vob) >= menu_.vobs.size()) continue;
        const std::string& vob = menu_.vobs[size_t(e.vob)];
        add(vob, "Couldn't get stat information for\r\n  " + vob);
        for (const std::string& x : e.extraVobs) add(x, "Couldn't get stat information for the ExtraVob for\r\n  " + vob);
    }
    ShowMessage(this, kCaption,
                QString("There are %1 meg in the %2 vob files currently selected.\r\n\r\n(Roughly 4500 meg will fit on "
                        "1 DVD)\r\n")
                    .arg(total / 1048576)
                    .arg(files),
                BoxKind::kPlain);
}

// Checks the input and, only if it passes, copies the title and folder controls into menu_; on
// false, menu_ is unchanged. The element fields are not read, so edits need SetItem first. The two
// checks before forBuild refuse, while those inside it merely warn.
bool MakeMenuDialog::Validate(bool forBuild) {
    // Trailing slashes are dropped, so "/dvd//" becomes "/dvd"; the size test keeps a lone "/"
    // from becoming empty.
    std::string dir = S(dvdDir_->text());
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    // With an error code given, is_directory reports trouble as false instead of throwing, so an
    // unreadable path ends in the same message as a missing one.
    std::error_code ec;
    if (dir.empty() || !fs::is_directory(dir, ec)) {
        ShowMessage(this, kValidateCaption, "Destination directory does not exist!");
        return false;
    }
    if (title_->text().isEmpty() && !picture_.loaded()) {
        ShowMessage(this, kValidateCaption, "Menu must have a title!");
        return false;
    }
    if (forBuild) {
        // Stops at the first finding, so at most one warning appears, and the break leaves only
        // the loop: the build still goes ahead.
        for (const MenuElement& e : menu_.elements) {
            if (e.vob < 0) {
                ShowMessage(this, kValidateCaption, "There is currently an unused VOB!");
                break;
            }
            // Searching backwards from position 0 makes this a prefix test: "Menu Element 3"
            // matches, "My Menu Element" does not.
            if (e.name.rfind("Menu Element", 0) == 0) {
                ShowMessage(this, kValidateCaption, "There is currently an unnamed Menu element!");
                break;
            }
        }
    }
    menu_.dvdDir = dir;
    menu_.title = S(title_->text());
    menu_.titleSizeText = S(titleSize_->text());
    menu_.titleFont = S(titleFont_->currentText());
    menu_.titleAlign = titleAlign_->checkedId() == -2 ? 0 : titleAlign_->checkedId();
    menu_.underline = underline_->isChecked();
    return true;
}

void MakeMenuDialog::Preview() {
    if (!Validate(false)) return;
    const RgbImage image = RenderMenu(menu_, picture_, MenuLayer::kPicture, showBoxes_);
    // QImage only points at the pixels it is given, and image dies when this method returns, so
    // copy() makes the window's picture independent. The line length is passed because QImage
    // otherwise expects lines padded to 4 bytes: at a width of 718 a line here has 2154 bytes, not
    // 2156.
    const QImage shown = QImage(image.rgb.data(), int(image.width), int(image.height), int(image.width * 3),
                                QImage::Format_RGB888)
                             .copy();
    // Allows one preview at a time: the previous window goes before its pointer is replaced.
    delete preview_;
    auto* window = new MenuPreview(this, shown);
    preview_ = window;
    // Closing must not delete the window, because this class deletes it itself at the next
    // preview.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->open();
}

void MakeMenuDialog::MakeIfo() {
    if (!Validate(true)) return;
    DialogReport report(this, log_);
    DvdBuildOptions options;
    options.showBoxes = showBoxes_;
    // The report processes events during the build, so clicks would get through. Disabling the
    // dialog keeps a second build from starting, and menu_ from changing, while BuildDvd is using
    // it.
    setEnabled(false);
    BuildDvd(menu_, picture_, options, report);
    setEnabled(true);
}

QString MakeMenuDialog::buildLog() const { return log_->toPlainText(); }

void MakeMenuDialog::AttachExtraVob() {
    const int i = elementList_->currentRow();
    if (i < 0 || size_t(i) >= menu_.elements.size()) {
        ShowMessage(this, kCaption, "Sorry... To attach an 'extra' vob a menu element must be selected...");
        return;
    }
    OpenExtraVobs(menu_.elements[size_t(i)]);
    // Updates the extra VOB count, and reloads the element's other fields with it.
    ShowElement(i);
}

// Opens the same window as AttachExtraVob, where the removal itself is done; only the message for
// a missing selection differs.
void MakeMenuDialog::RemoveExtraVob() {
    const int i = elementList_->currentRow();
    if (i < 0 || size_t(i) >= menu_.elements.size()) {
        ShowMessage(this, kCaption, "Sorry... To dettach an 'extra' vob a menu element must be selected...");
        return;
    }
    OpenExtraVobs(menu_.elements[size_t(i)]);
    ShowElement(i);
}

// The element's extra VOBs: add, remove, move up or down; kept on close.
void MakeMenuDialog::OpenExtraVobs(MenuElement& e) {
    // Lives on the stack and owns its widgets. The button actions capture locals by reference,
    // which holds because exec() does not return until the window is closed.
    QDialog window(this);
    window.setWindowTitle("Extra Vob(s)");
    auto* layout = new QVBoxLayout(&window);
    auto* list = new QListWidget(&window);
    for (const std::string& x : e.extraVobs) list->addItem(Q(x));
    layout->addWidget(list);
    auto* row = new QHBoxLayout;
    layout->addLayout(row);
    auto button = [&](const char* name, auto action) {
        auto* b = new QPushButton(name, &window);
        row->addWidget(b);
        QObject::connect(b, &QPushButton::clicked, &window, action);
    };
    button("Add", [&] {
        const QString f = QFileDialog::getOpenFileName(&window, "VOB File To Attach:", QString(), "VOB Files (*.VOB *.vob)");
        if (!f.isEmpty()) list->addItem(f);
    });
    button("Remove", [&] {
        if (list->currentRow() < 0)
            ShowMessage(&window, kCaption, "Sorry... You must select an attached 'extra' vob to remove...");
        else delete list->takeItem(list->currentRow());
    });
    auto move = [&](int by) {
        const int at = list->currentRow();
        if (at < 0) {
            ShowMessage(&window, kCaption, "Sorry... You must select an attached 'extra' vob to move...");
            return;
        }
        // The target is clamped while the item is still counted. Of three items, the last moved
        // down gives 3, clamped to 2; after the take two items remain and inserting at 2 appends
        // it again. The first item moved up likewise stays first.
        const int to = std::clamp(at + by, 0, list->count() - 1);
        QListWidgetItem* item = list->takeItem(at);
        list->insertItem(to, item);
        list->setCurrentRow(to);
    };
    button("Up", [&] { move(-1); });
    button("Down", [&] { move(1); });
    button("Close", [&] { window.accept(); });
    window.exec();
    // The result of exec() is not looked at, so Escape keeps the changes just as "Close" does. The
    // window is hidden but still exists here, so its list can be read, and the order on screen
    // becomes the stored order.
    e.extraVobs.clear();
    for (int i = 0; i < list->count(); ++i) e.extraVobs.push_back(S(list->item(i)->text()));
}

// Blocks until the dialog is closed. The folder is read from the text field whichever way it was
// closed, so one that was typed, or set by a template, is remembered even after Cancel and without
// passing Validate.
void MakeMenu(QWidget* owner, const std::vector<std::string>& vobs, Preferences& prefs) {
    MakeMenuDialog dialog(owner, vobs, &prefs);
    dialog.exec();
    // The folder of this disc is the one the next starts from.
    prefs.dvdDir = dialog.dvdDir()->text().toStdString();
}

}  // namespace velmora
