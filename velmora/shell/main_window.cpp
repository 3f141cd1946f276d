/*
 * Runs the main window: choices made in its controls and menus become settings or jobs, and what
 * the jobs report comes back to the log, the status line and warning boxes. Buttons and menu
 * entries meet in Command(), which changes prefs_, opens a dialog or queues work. Two workers, one
 * for jobs and one for the show list, report through a listener each, and those signals are queued
 * to the window's thread. LeaveBusyWhenDone ends the busy state once neither jobRunning_ nor
 * listReading_ is set. Closing during work is put off until then, and the preferences are written
 * on the way out.
 */
#include "velmora/shell/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QUrl>
#include <filesystem>

#include "common/find_tool.h"
#include "velmora/jobs/worker_jobs.h"
#include "velmora/jobs/worker_net_jobs.h"
#include "velmora/shell/dialog_units.h"
#include "velmora/shell/dravend_window.h"
#include "velmora/shell/menu_ids.h"
#include "velmora/shell/message_box.h"
#include "velmora/shell/pick_directory_dialog.h"
#include "velmora/shell/pick_files_dialog.h"
#include "velmora/shell/prompt_dialogs.h"
#include "velmora/shell/shell_texts.h"
#include "velmora/shell/text_windows.h"
#include "velmora/shell/window_listener.h"

namespace velmora {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The field limits the preferences file can hold.
constexpr int kFieldMax = 1000;
// How long reports wait to be shown: 25 updates a second at most.
constexpr int kFlushMs = 40;

}  // namespace

// The order of the steps matters: loading the preferences fills controls and check marks, so both
// builders run before it, and the workers are made last, when the listeners they report to are
// already connected.
MainWindow::MainWindow(std::string settingsDir, QWidget* parent)
    : QMainWindow(parent), settingsDir_(std::move(settingsDir)) {
    setWindowTitle("Velmora " VELMORA_VERSION);
    BuildControls();
    BuildMenus();

    listener_ = std::make_unique<WindowListener>();
    listListener_ = std::make_unique<WindowListener>();
    // Reports are shown in flushes a few dozen times a second: a job that
    // reports every chunk would otherwise keep the window's thread drawing.
    flush_ = new QTimer(this);
    flush_->setSingleShot(true);
    flush_->setInterval(kFlushMs);
    connect(flush_, &QTimer::timeout, this, &MainWindow::FlushReports);
    for (WindowListener* l : {listener_.get(), listListener_.get()}) {
        // The connections are queued so that a signal emitted on a worker's thread runs its slot
        // on the window's thread, the only one that may touch widgets. Log and status reports
        // share one timer.
        connect(l, &WindowListener::logReady, this, &MainWindow::ScheduleFlush, Qt::QueuedConnection);
        connect(l, &WindowListener::statusReady, this, &MainWindow::ScheduleFlush, Qt::QueuedConnection);
        connect(l, &WindowListener::warningReady, this, &MainWindow::ShowWarnings, Qt::QueuedConnection);
    }
    // The two listeners differ in how their work ends: one end clears jobRunning_, the other takes
    // over the show list and clears listReading_.
    connect(listener_.get(), &WindowListener::jobDone, this, &MainWindow::OnJobDone, Qt::QueuedConnection);
    connect(listListener_.get(), &WindowListener::jobDone, this, &MainWindow::OnListRead, Qt::QueuedConnection);
    connect(listener_.get(), &WindowListener::transferDone, this, &MainWindow::RefreshFreeSpace,
            Qt::QueuedConnection);

    dravend_ = new DravendWindow(this);
    BuildAddressMenu();
    LoadPreferences();
    AppendLog("Ready...\n");
    SetVerbose(0);
    RefreshFreeSpace();
    worker_ = std::make_unique<Worker>(*listener_);
    listReader_ = std::make_unique<Worker>(*listListener_);
}

MainWindow::~MainWindow() {
    // The threads may still report; they end before the listener goes.
    if (worker_) worker_->Shutdown();
    if (listReader_) listReader_->Shutdown();
    // Override cursors are application-wide and stacked. If the window goes before OnListRead has
    // restored the cursor, it has to be done here, or the waiting cursor would stay.
    if (listReading_) QApplication::restoreOverrideCursor();
}

// The widgets are created without a parent. The layouts hand them to `central`, and
// setCentralWidget gives that to the window, which then deletes them all.
void MainWindow::BuildControls() {
    auto* central = new QWidget;
    auto* grid = new QGridLayout(central);
    address_ = new QLineEdit;
    localDir_ = new QLineEdit;
    address_->setMaxLength(255);
    localDir_->setMaxLength(kFieldMax);
    browse_ = new QPushButton("V");
    browse_->setFixedWidth(DialogUnits(this, 23, 14).width());
    freeSpace_ = new QLabel("Free Space: ");
    freeSpace_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    shows_ = new QListWidget;
    shows_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    shows_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The list lines are column-aligned.
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    shows_->setFont(fixed);
    log_ = new QPlainTextEdit;
    log_->setReadOnly(true);
    log_->setUndoRedoEnabled(false);  // a log keeps no history of its edits
    log_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    status_ = new QLineEdit;
    status_->setReadOnly(true);
    refresh_ = new QPushButton("Refresh");
    delete_ = new QPushButton("Delete");
    selectAll_ = new QPushButton("Select All");
    get_ = new QPushButton("Get");
    getParts_ = new QPushButton("Get Parts");
    clear_ = new QPushButton("Clear");
    parse_ = new QPushButton("Parse File");
    close_ = new QPushButton("Close");

    grid->addWidget(new QLabel("Tivo Address:"), 0, 0);
    grid->addWidget(address_, 0, 1, 1, 2);
    grid->addWidget(new QLabel("Local Dir:"), 1, 0);
    grid->addWidget(localDir_, 1, 1);
    grid->addWidget(browse_, 1, 2);
    grid->addWidget(new QLabel("Now Playing:"), 2, 0);
    grid->addWidget(freeSpace_, 2, 1, 1, 2);
    grid->addWidget(shows_, 3, 0, 1, 3);
    auto* listButtons = new QHBoxLayout;
    listButtons->addStretch(1);
    for (QPushButton* b : {refresh_, delete_, selectAll_}) listButtons->addWidget(b);
    listButtons->addStretch(1);
    grid->addLayout(listButtons, 4, 0, 1, 3);
    grid->addWidget(log_, 5, 0, 1, 3);
    grid->addWidget(status_, 6, 0, 1, 3);
    auto* jobButtons = new QHBoxLayout;
    for (QPushButton* b : {get_, getParts_, clear_, parse_, close_}) jobButtons->addWidget(b);
    grid->addLayout(jobButtons, 7, 0, 1, 3);
    grid->setColumnStretch(1, 1);
    // Only the show list and the log have a row stretch, so they share the spare height, 106 parts
    // to 103: of 209 extra pixels the list gets about 106.
    grid->setRowStretch(3, 106);
    grid->setRowStretch(5, 103);
    setCentralWidget(central);
    resize(DialogUnits(this, 458, 325));

    // The buttons send the same ids as the menu entries, so both take one path through Command().
    connect(refresh_, &QPushButton::clicked, this, [this] { Command(cmd::kRefresh); });
    connect(delete_, &QPushButton::clicked, this, [this] { Command(cmd::kDelete); });
    connect(selectAll_, &QPushButton::clicked, this, [this] { Command(cmd::kSelectAll); });
    connect(get_, &QPushButton::clicked, this, [this] { Command(cmd::kGetSelected); });
    connect(getParts_, &QPushButton::clicked, this, [this] { Command(cmd::kGetParts); });
    connect(clear_, &QPushButton::clicked, this, [this] { Command(cmd::kClear); });
    // "Parse File" is the File menu's "Split File(s)" under another label.
    connect(parse_, &QPushButton::clicked, this, [this] { Command(cmd::kSplitFiles); });
    connect(close_, &QPushButton::clicked, this, &QWidget::close);
    connect(browse_, &QPushButton::clicked, this, &MainWindow::Browse);
    // editingFinished comes on Return or when the field loses focus, not at each keystroke, so the
    // file system is not asked about half-typed paths.
    connect(localDir_, &QLineEdit::editingFinished, this, &MainWindow::RefreshFreeSpace);
}

// ---- preferences -----------------------------------------------------------

void MainWindow::LoadPreferences() {
    // With no settings directory nothing is read: the values prefs_ already holds stay in use, and
    // the rest of the method still fills the window from them.
    if (settingsDir_.empty()) {
        WarnBox(this, "We failed to get the current working directory!\n");
    } else {
        std::string log;
        ReadPreferencesFile(PreferencesPath(settingsDir_), prefs_, &log);
        if (!log.empty()) AppendLog(log);
    }
    // The saved call-back address, if this machine still has it; else the first.
    std::string wanted = prefs_.localIp;
    // The first address is selected as a fallback before the saved one is tried. The saved address
    // was copied to `wanted` beforehand, so it is still there for the second step whatever the
    // first does to prefs_.
    SelectAddress(cmd::kLocalAddressFirst);
    SelectAddressByText(wanted);
    if (prefs_.localDir.empty()) {
        std::string home = HomeDirectory();
        // Drops the last character, the closing slash: "/home/tv/" becomes "/home/tv". The size
        // test keeps a bare "/" from turning into an empty path.
        if (home.size() > 1) home.pop_back();
        prefs_.localDir = home;
    }
    ShowPreferences();
}

// Every control and check mark shows the settings.
void MainWindow::ShowPreferences() {
    using namespace cmd;
    address_->setText(Q(prefs_.tivoAddress));
    localDir_->setText(Q(prefs_.localDir));
    const bool multiplex = prefs_.networkMode == NetworkMode::kMultiplex;
    action(kVSplitMode)->setChecked(prefs_.networkMode == NetworkMode::kVSplit);
    action(kTyStreamMode)->setChecked(prefs_.networkMode == NetworkMode::kTyStream);
    // One network mode stands behind three marks, told apart by the container: none means plain
    // Multiplex. An empty container compares unequal to both kinds, so just one of the three is
    // set.
    action(kMultiplexMode)->setChecked(multiplex && !prefs_.networkContainer);
    action(kMatroskaMode)->setChecked(multiplex && prefs_.networkContainer == ContainerKind::kMatroska);
    action(kMp4Mode)->setChecked(multiplex && prefs_.networkContainer == ContainerKind::kMp4);
    action(kMakeTxt)->setChecked(prefs_.makeTextFiles);
    action(kSingleSocket)->setChecked(!prefs_.doubleSocket);
    action(kDoubleSocket)->setChecked(prefs_.doubleSocket);
    action(kStandardMux)->setChecked(!prefs_.vcdMux);
    action(kVcdMux)->setChecked(prefs_.vcdMux);
    action(kULeadFix)->setChecked(prefs_.uleadFix);
    action(kPatchAudio)->setChecked(prefs_.patchAudio);
    action(kAutoKeys)->setChecked(prefs_.autoKeys);
    action(kAdExact)->setChecked(prefs_.adExact);
    action(kQuillcutPopup)->setChecked(prefs_.gopPopup);
    action(kUseDay)->setChecked(prefs_.useDay);
    action(kUseDate)->setChecked(prefs_.useDate);
    action(kUseStation)->setChecked(prefs_.useStation);
    action(kUseSpaces)->setChecked(prefs_.useSpace);
    action(kUseM2a)->setChecked(prefs_.audioExt == "m2a");
    action(kUseMpa)->setChecked(prefs_.audioExt == "mpa");
    SetTranscode(prefs_.transcode);
    UpdateNamePreview();
    UpdateArrowItems();
}

void MainWindow::SavePreferences() {
    // Only the first call does anything. The flag is set before the write, so a file that cannot
    // be written is reported once and not tried again.
    if (saved_) return;
    saved_ = true;
    // Typing in the two fields does not change prefs_, so their contents are fetched here, just
    // before writing.
    prefs_.tivoAddress = address_->text().toStdString();
    prefs_.localDir = localDir_->text().toStdString();
    if (settingsDir_.empty()) return;
    std::string error;
    if (!WritePreferencesFile(PreferencesPath(settingsDir_), prefs_, error))
        WarnBox(this, "The preference file could not be updated!\n\n" + Q(error));
}

// ---- log, status, busy state -------------------------------------------------

void MainWindow::AppendLog(std::string_view text) {
    if (text.empty()) return;
    // logText_ is the bounded copy of the log. When BoundedAppend returns true the view is rebuilt
    // from that copy; otherwise only the new piece is inserted, which spares redrawing the whole
    // text for each report.
    if (BoundedAppend(logText_, text)) {
        log_->setPlainText(Q(logText_));
    } else {
        // A cursor of its own on the document adds the text at the end, wherever the user's cursor
        // stands. Read-only stops the user's edits, not this one.
        QTextCursor end(log_->document());
        end.movePosition(QTextCursor::End);
        end.insertText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    }
    log_->verticalScrollBar()->setValue(log_->verticalScrollBar()->maximum());
}

void MainWindow::ScheduleFlush() {
    // A running timer is left alone. Restarting it would push the flush back with every report,
    // and a job reporting more often than every 40 ms would show nothing until it paused.
    if (!flush_->isActive()) flush_->start();
}

void MainWindow::FlushReports() {
    // The timer is stopped because OnJobDone and OnListRead also call this directly; what was
    // pending is shown now, and a second flush would find nothing new.
    flush_->stop();
    for (WindowListener* l : {listener_.get(), listListener_.get()}) {
        AppendLog(l->TakeLog());
        // There is one status line for both listeners: if both have news, the list reader's is set
        // last and stays.
        if (std::optional<std::string> status = l->TakeStatus()) status_->setText(Q(*status));
    }
}

// One box at a time: warnings that come while one is open follow it.
void MainWindow::ShowWarnings() {
    // An open box keeps handling events, so a further warningReady can enter here again. That call
    // returns at once, and the loop below picks its text up when the box closes.
    if (warning_) return;
    warning_ = true;
    for (WindowListener* l : {listener_.get(), listListener_.get()})
        while (std::optional<std::string> text = l->TakeWarning()) WarnBox(this, Q(*text));
    warning_ = false;
}

void MainWindow::SetBusy(bool busy) {
    busy_ = busy;
    address_->setReadOnly(busy);
    localDir_->setReadOnly(busy);
    // clear_ is not in this list: emptying the log does no harm to running work.
    for (QPushButton* b : {refresh_, selectAll_, get_, getParts_, parse_, close_, browse_, delete_})
        b->setEnabled(!busy);
    fileMenu_->menuAction()->setEnabled(!busy);
    optionsMenu_->menuAction()->setEnabled(!busy);
    if (!busy) {
        // Undoes the "Abort" label that EnterBusy puts on the button.
        get_->setText("Get");
        emit idle();
    }
}

bool MainWindow::QueueJob(Worker::Job job) {
    // The busy test comes first, so a refused job never reaches the worker. False also covers a
    // worker that does not accept the job; in both cases the window's state is unchanged.
    if (busy_ || !worker_->Queue(std::move(job))) return false;
    jobRunning_ = true;
    EnterBusy();
    return true;
}

void MainWindow::EnterBusy() {
    // Harmless when work is already under way, so a job and a list reading may both call it.
    if (busy_) return;
    SetBusy(true);
    // Every job can be aborted: "Get" serves as "Abort" while it runs.
    get_->setText("Abort");
    // Has to come after SetBusy(true), which has just disabled this button with the others.
    get_->setEnabled(true);
}

// Both workers are told, as either one may be what keeps the window busy.
void MainWindow::AbortJobs() {
    worker_->Abort();
    listReader_->Abort();
}

void MainWindow::LeaveBusyWhenDone() {
    // A job and a list reading can overlap. Whichever ends first stops here, since the other's
    // flag is still set, and the second one frees the window.
    if (jobRunning_ || listReading_) return;
    SetBusy(false);
    // Resumes a close that closeEvent put off. busy_ must be false by now, or closeEvent would
    // refuse again.
    if (closing_) close();
}

void MainWindow::OnJobDone() {
    // Shows the last reports before the window is freed, without waiting for the timer. The flag
    // is cleared before LeaveBusyWhenDone, which tests it.
    FlushReports();
    jobRunning_ = false;
    RefreshFreeSpace();
    LeaveBusyWhenDone();
}

void MainWindow::OnListRead() {
    FlushReports();
    TakeShowList();
    listReading_ = false;
    QApplication::restoreOverrideCursor();
    LeaveBusyWhenDone();
}

void MainWindow::RefreshFreeSpace() {
    // When no text comes back for the folder, the label keeps what it showed before.
    if (auto text = FreeSpaceText(localDir_->text().toStdString())) freeSpace_->setText(Q(*text));
}

std::string MainWindow::LocalDirWithSlash() const {
    std::string dir = localDir_->text().toStdString();
    // "/video" gives "/video/", a path already ending in a slash is unchanged, and an empty field
    // gives "/".
    if (dir.empty() || dir.back() != '/') dir += '/';
    return dir;
}

Settings MainWindow::JobSettings() const {
    Settings s;
    // The preferences go in first, and the values set for this session are laid over them. The
    // verbose level, the jump and the length are members of the window, not of prefs_.
    ApplyPreferences(prefs_, s);
    s.verbose = verbose_;
    s.startChunk = static_cast<uint32_t>(initialJump_);
    s.chunkLimit = static_cast<uint32_t>(lengthLimit_);
    return s;
}

// ---- closing ---------------------------------------------------------------

void MainWindow::closeEvent(QCloseEvent* event) {
    // The Close button is disabled while busy, but the window's frame can still send this event.
    if (busy_) {
        // A job still writes: stop it and wait for it to close its outputs,
        // so none lacks its end; the window closes when the worker is done.
        closing_ = true;
        status_->setText("Closing: waiting for the running job to close its files...");
        AbortJobs();
        event->ignore();
        return;
    }
    // The settings are saved while the controls still exist; then both threads are ended, so none
    // reports to a window that is going away.
    SavePreferences();
    worker_->Shutdown();
    listReader_->Shutdown();
    event->accept();
}

// ---- commands --------------------------------------------------------------

bool MainWindow::QueueFileJob(JobKind kind, std::vector<std::string> files) {
    // An empty list is what a cancelled file dialog leaves, and nothing is queued for it.
    if (files.empty()) return false;
    // The settings are copied into the record here, so later changes in the window do not reach a
    // job that is already queued.
    JobRecord record = MakeJobRecord(kind, JobSettings(), std::move(files));
    // "Split File(s)" follows the network mode: in Multiplex mode it
    // multiplexes, into the container of the Matroska and MP4 modes.
    if (kind == JobKind::kSplit && prefs_.networkMode == NetworkMode::kMultiplex) {
        record.multiplex = true;
        record.container = prefs_.networkContainer;
    }
    if (kind == JobKind::kAdBreaks) record.adBreaks.exactEdges = prefs_.adExact;
    return QueueJob(FileJob(std::move(record)));
}

void MainWindow::PickAndRun(const char* title, const std::vector<std::string>& extensions, JobKind kind) {
    std::vector<std::string> files = PickFiles(this, LocalDirWithSlash(), title, extensions);
    QueueFileJob(kind, std::move(files));
}

void MainWindow::EditKeyFiles() {
    std::vector<std::string> files = PickFiles(this, LocalDirWithSlash(), "Edit (Key Files)", {".key"});
    if (files.empty()) return;
    // A missing editor skips only the message below. The job is queued all the same, with the path
    // that the search returned.
    FoundTool editor = FindTool("quillcut");
    if (editor && prefs_.gopPopup) {
        // The command lines, before the editor starts.
        QString lines;
        for (const std::string& f : files) lines += Q("\"" + editor.path.string() + "\" \"" + f + "\"\n");
        ShowMessage(this, "Test", lines, BoxKind::kPlain);
    }
    QueueJob(EditKeyFilesJob(std::move(files), editor.path));
}

void MainWindow::CreateIfo() {
    std::vector<std::string> files = PickFiles(this, LocalDirWithSlash(), "Create DVD (.VOB/.CHP Files)", {".vob"});
    if (files.empty()) return;
    // The builder is handed in from outside through SetMakeMenu, which main() calls before the
    // window is shown. Without one, only the log line below is written.
    if (makeMenu_) {
        makeMenu_(this, files, prefs_);
        return;
    }
    AppendLog("Create IFO Files/Dirs: the DVD menu builder is not part of this build yet; "
              "the VOB files are kept as they are.\n");
}

void MainWindow::Browse() {
    std::string path = LocalDirWithSlash();
    if (!PickDirectory(this, path)) return;
    // The field shows the folder without its closing slash, which LocalDirWithSlash adds again;
    // the root "/" is kept whole.
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    localDir_->setText(Q(path));
    // Needed because setText does not emit editingFinished, the signal that otherwise refreshes
    // the label.
    RefreshFreeSpace();
}

void MainWindow::SetTranscode(int mode) {
    // A number outside the table changes neither the setting nor the marks.
    if (mode < 0 || mode >= kTranscodeModeCount) return;
    prefs_.transcode = mode;
    // Sets every mark, not just the new one: the entries have no exclusive group, and choosing the
    // checked entry again makes Qt uncheck it, which this puts right.
    for (int m = 0; m < kTranscodeModeCount; ++m) action(cmd::kTranscodeItems[m])->setChecked(m == mode);
}

// Stores the mode and its container together, so no container is left over from an earlier choice:
// going from MP4 to VSplit passes nullopt and clears it.
void MainWindow::SetNetworkMode(NetworkMode mode, std::optional<ContainerKind> container) {
    prefs_.networkMode = mode;
    prefs_.networkContainer = container;
}

void MainWindow::SetVerbose(int level) {
    verbose_ = level;
    const int ids[] = {cmd::kVerbose0, cmd::kVerbose1, cmd::kVerbose2, cmd::kVerbose3};
    for (int i = 0; i < 4; ++i) action(ids[i])->setChecked(i == level);
}

void MainWindow::UpdateNamePreview() {
    action(cmd::kNamePreview)
        ->setText(Q(NamePreviewText(prefs_.useSpace, prefs_.useDay, prefs_.useDate, prefs_.useStation)));
}

void MainWindow::UpdateArrowItems() {
    // A menu takes "&" as its mnemonic mark: a value's own "&" is shown as it is.
    auto shown = [](const std::string& value) { return Q(ArrowItemText(value)).replace('&', "&&"); };
    action(cmd::kOutputDirShown)->setText(shown(prefs_.outputDir));
    action(cmd::kExecuteShown)->setText(shown(prefs_.serverScript));
    action(cmd::kPromptShown)->setText(shown(prefs_.serverPrompt));
}

void MainWindow::Command(int id) {
    using namespace cmd;
    // Qt has already flipped the mark when the command arrives. Setting it from the flag keeps the
    // two equal even if they had differed.
    auto toggle = [this, id](bool& flag) {
        flag = !flag;
        action(id)->setChecked(flag);
    };
    switch (id) {
        case kGetSelected:
            // One button serves both purposes, so its label decides: "Abort" during work stops
            // both workers, and otherwise the command goes on to fetch the selected shows.
            if (busy_ && get_->text() == "Abort") {
                AbortJobs();
                AppendLog("Aborting processing....\n");
            } else {
                NetworkCommand(id);
            }
            break;
        case kExit: close(); break;
        case kClear:
            // The bounded copy has to be emptied along with the view, or the next full redraw in
            // AppendLog would bring the old text back.
            logText_.clear();
            log_->clear();
            break;
        case kSelectAll: shows_->selectAll(); break;
        case kVSplitMode: SetNetworkMode(NetworkMode::kVSplit, std::nullopt); break;
        case kTyStreamMode: SetNetworkMode(NetworkMode::kTyStream, std::nullopt); break;
        case kMultiplexMode: SetNetworkMode(NetworkMode::kMultiplex, std::nullopt); break;
        case kMatroskaMode: SetNetworkMode(NetworkMode::kMultiplex, ContainerKind::kMatroska); break;
        case kMp4Mode: SetNetworkMode(NetworkMode::kMultiplex, ContainerKind::kMp4); break;
        case kMakeKeyFiles: PickAndRun("Generate Key Files", RecordingExtensions(), JobKind::kKey); break;
        case kFindCommercials:
            PickAndRun("Find Commercials (.TY Files)", RecordingExtensions(), JobKind::kAdBreaks);
            break;
        case kEditKeyFiles: EditKeyFiles(); break;
        case kMultiplexFiles:
            PickAndRun("Multiplex (.TY/.Key/.Cut Files)", RecordingExtensions(), JobKind::kMux);
            break;
        case kSplitMultiplex:
            PickAndRun("Split Multiplex (.TY/.Key/.Cut Files)", RecordingExtensions(), JobKind::kSplitMux);
            break;
        case kVobMux: PickAndRun("VOB-Multiplex (.TY/.Key/.Cut Files)", RecordingExtensions(), JobKind::kVob); break;
        case kCreateIfo: CreateIfo(); break;
        case kVobMuxNew:
            PickAndRun("VOB-Multiplex (.TY/.Key/.Cut Files)", RecordingExtensions(), JobKind::kVobNew);
            break;
        case kMultiplexNew:
            PickAndRun("Multiplex (.TY/.Key/.Cut Files)", RecordingExtensions(), JobKind::kMuxNew);
            break;
        case kMatroskaFiles:
            PickAndRun("Matroska (.TY/.Key/.Cut Files)", RecordingExtensions(), JobKind::kMkv);
            break;
        case kMp4Files: PickAndRun("MP4 (.TY/.Key/.Cut Files)", RecordingExtensions(), JobKind::kMp4); break;
        case kSplitFiles: PickAndRun("Split (.TY Files)", RecordingExtensions(), JobKind::kSplit); break;
        case kMakeTxt: toggle(prefs_.makeTextFiles); break;
        case kVerbose0: SetVerbose(0); break;
        case kVerbose1: SetVerbose(1); break;
        case kVerbose2: SetVerbose(2); break;
        case kVerbose3: SetVerbose(3); break;
        case kQuillcutPopup: toggle(prefs_.gopPopup); break;
        // Entries of an exclusive group assign a fixed value instead of toggling. The group moves
        // the mark, and choosing the same entry twice changes nothing.
        case kStandardMux: prefs_.vcdMux = false; break;
        case kVcdMux: prefs_.vcdMux = true; break;
        case kULeadFix: toggle(prefs_.uleadFix); break;
        case kPatchAudio: toggle(prefs_.patchAudio); break;
        case kSingleSocket: prefs_.doubleSocket = false; break;
        case kDoubleSocket: prefs_.doubleSocket = true; break;
        case kUseDay: toggle(prefs_.useDay); UpdateNamePreview(); break;
        case kUseDate: toggle(prefs_.useDate); UpdateNamePreview(); break;
        case kUseStation: toggle(prefs_.useStation); UpdateNamePreview(); break;
        case kUseSpaces: toggle(prefs_.useSpace); UpdateNamePreview(); break;
        case kUseM2a: prefs_.audioExt = "m2a"; break;
        case kUseMpa: prefs_.audioExt = "mpa"; break;
        case kInitialJump:
            // A negative answer leaves the old number in place. Zero is accepted, and it is the
            // way back after a jump was set.
            if (int n = AskInteger(this); n >= 0) {
                initialJump_ = n;
                AppendLog("Jumping " + std::to_string(n) + " chunks...\n");
            }
            break;
        case kSetLength:
            if (int n = AskInteger(this); n >= 0) {
                lengthLimit_ = n;
                AppendLog("Process a total of " + std::to_string(n) + " packets...\n");
            }
            break;
        case kAutoKeys: toggle(prefs_.autoKeys); break;
        case kAdExact: toggle(prefs_.adExact); break;
        case kSetOutputDir: {
            // The dialog starts in the local folder, not in the output folder set earlier, and a
            // cancelled choice leaves the setting as it was.
            std::string path = LocalDirWithSlash();
            if (PickDirectory(this, path)) {
                prefs_.outputDir = path;
                UpdateArrowItems();
            }
            break;
        }
        case kClearOutputDir:
            prefs_.outputDir.clear();
            UpdateArrowItems();
            break;
        case kSetExecute:
            if (AskString(this, prefs_.serverScript)) UpdateArrowItems();
            break;
        case kClearExecute:
            // Clearing restores the default script here, whereas the output folder and the prompt
            // become empty strings.
            prefs_.serverScript = kDefaultServerScript;
            UpdateArrowItems();
            break;
        case kSetPrompt:
            if (AskString(this, prefs_.serverPrompt)) UpdateArrowItems();
            break;
        case kClearPrompt:
            prefs_.serverPrompt.clear();
            UpdateArrowItems();
            break;
        case kAbout: ShowAbout(this); break;
        case kGettingStarted: ShowGettingStarted(this); break;
        case kWebSite:
        case kWebFaq: {
            std::filesystem::path doc = ProgramDirectory() / "../share/doc/velmora";
            if (id == kWebSite) doc /= "README.md";
            std::error_code ec;
            // The path is normalised for display and opening: a program in /opt/velmora/bin leads
            // to /opt/velmora/share/doc/velmora. An error during the test counts as not installed
            // and only adds a log line.
            if (!std::filesystem::exists(doc, ec)) AppendLog("Not installed here: " + doc.lexically_normal().string() + "\n");
            else QDesktopServices::openUrl(QUrl::fromLocalFile(Q(doc.lexically_normal().string())));
            break;
        }
        default:
            // The transcode ids come from a table, so they are searched for here instead of having
            // a case each.
            for (int mode = 0; mode < kTranscodeModeCount; ++mode)
                if (id == kTranscodeItems[mode]) return SetTranscode(mode);
            // Whatever has no case above, such as Refresh, Delete, the groupings and the server
            // commands, is passed on with its id.
            NetworkCommand(id);
            break;
    }
}

}  // namespace velmora
