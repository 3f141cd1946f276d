// The main window's menu bar: every command with its identifier, text
// (mnemonics as written) and check mark.
#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QMenuBar>

#include "velmora/output/transcode_modes.h"
#include "velmora/shell/main_window.h"
#include "velmora/shell/menu_ids.h"

namespace velmora {

// Makes one menu entry and records it in actions_, which is how the rest of the window finds it by
// id. The connection is to triggered, which a user's choice emits and setChecked() does not, so
// code can set check marks without running the command.
QAction* MainWindow::AddCommand(QMenu* menu, int id, const char* text, bool checkable) {
    QAction* a = menu->addAction(QString::fromUtf8(text));
    a->setData(id);
    a->setCheckable(checkable);
    actions_[id] = a;
    connect(a, &QAction::triggered, this, [this, id] { Command(id); });
    return a;
}

// Gives null for an id that was never added. The callers that set marks and texts use the result
// unchecked, so an entry they name must be added in BuildMenus first.
QAction* MainWindow::action(int id) const {
    auto it = actions_.find(id);
    return it == actions_.end() ? nullptr : it->second;
}

void MainWindow::BuildMenus() {
    using namespace cmd;
    // Entries that do nothing are shown greyed, so nobody waits for them.
    auto inert = [](QAction* a) { a->setEnabled(false); };
    // Qt's action groups are exclusive by default: checking one entry unchecks the others. The ids
    // are looked up through action(), so each call has to follow the AddCommand calls of its
    // entries. The window owns the groups.
    auto exclusive = [this](std::initializer_list<int> ids) {
        auto* group = new QActionGroup(this);
        for (int id : ids) group->addAction(action(id));
    };

    // Kept in a member, as optionsMenu_ is, because SetBusy greys these two menus as a whole while
    // work runs.
    fileMenu_ = menuBar()->addMenu("&File");
    AddCommand(fileMenu_, kGetSelected, "&Get Selected (1..n)");
    AddCommand(fileMenu_, kGetParts, "Get &Parts (1)");
    inert(AddCommand(fileMenu_, kReGetSelected, "&Re-Get Selected (1)"));
    inert(AddCommand(fileMenu_, kAbort, "&Abort"));
    fileMenu_->addSeparator();
    AddCommand(fileMenu_, kVSplitMode, "  &VSplit Mode", true);
    AddCommand(fileMenu_, kTyStreamMode, "  &TyStream Mode", true);
    AddCommand(fileMenu_, kMultiplexMode, "  M&ultiplex Mode", true);
    AddCommand(fileMenu_, kMatroskaMode, "  Matroska Mo&de", true);
    AddCommand(fileMenu_, kMp4Mode, "  MP&4 Mode", true);
    // Five entries share one group but only three network modes lie behind them: Matroska and MP4
    // are the multiplex mode with a container set.
    exclusive({kVSplitMode, kTyStreamMode, kMultiplexMode, kMatroskaMode, kMp4Mode});
    fileMenu_->addSeparator();
    AddCommand(fileMenu_, kMakeKeyFiles, "  Make &Key File(s)");
    // The text comes from the job table, so the menu and the job carry the same name.
    AddCommand(fileMenu_, kFindCommercials, JobInfoOf(JobKind::kAdBreaks).menuText);
    AddCommand(fileMenu_, kEditKeyFiles, "  &Edit KeyFile(s)");
    AddCommand(fileMenu_, kMultiplexFiles, "  &Mulitplex File(s)");
    AddCommand(fileMenu_, kSplitMultiplex, "    &Split Multiplex File(s)");
    AddCommand(fileMenu_, kVobMux, "  V&OB-Mux File(s)");
    AddCommand(fileMenu_, kCreateIfo, "  Create &IFO Files/Dirs");
    fileMenu_->addSeparator();
    AddCommand(fileMenu_, kVobMuxNew, "VOB-Mux (New Format) &1");
    AddCommand(fileMenu_, kMultiplexNew, "Multiplex (New Format) &2");
    AddCommand(fileMenu_, kMatroskaFiles, JobInfoOf(JobKind::kMkv).menuText);
    AddCommand(fileMenu_, kMp4Files, JobInfoOf(JobKind::kMp4).menuText);
    fileMenu_->addSeparator();
    AddCommand(fileMenu_, kSplitFiles, "Split &File(s)");
    fileMenu_->addSeparator();
    AddCommand(fileMenu_, kDelete, "Delete");
    fileMenu_->addSeparator();
    AddCommand(fileMenu_, kExit, "E&xit");

    QMenu* edit = menuBar()->addMenu("&Edit");
    // Only the first pair is spelled out as std::pair; it fixes the element type of the list, and
    // the other braces convert to it. The whole Edit menu is greyed.
    for (auto [id, text] : {std::pair{kEditCut, "Cu&t"}, {kEditCopy, "&Copy"}, {kEditPaste, "&Paste"},
                            {kEditDelete, "&Delete"}, {kEditFind, "&Find"}})
        inert(AddCommand(edit, id, text));

    QMenu* view = menuBar()->addMenu("&View");
    // The grouping entries have no case of their own in Command(); they fall to its default branch
    // and go on to NetworkCommand.
    AddCommand(view, kGroupDateAsc, "Group By &Date (Asc)");
    AddCommand(view, kGroupDateDesc, "Group By &Date (Desc)");
    AddCommand(view, kGroupDay, "Group By Day of &Week");
    AddCommand(view, kGroupTitle, "Group By &Show Title");
    AddCommand(view, kGroupEpisode, "Group By &Episode Title");
    AddCommand(view, kGroupLength, "Group By &Length");
    AddCommand(view, kGroupStation, "Group By &Station");
    view->addSeparator();
    AddCommand(view, kRefresh, "&Refresh");
    AddCommand(view, kClear, "&Clear");
    AddCommand(view, kSelectAll, "Select &All");
    view->addSeparator();
    inert(AddCommand(view, kSyncReport, "A/V S&ync Report"));

    optionsMenu_ = menuBar()->addMenu("&Options");
    QMenu* gui = optionsMenu_->addMenu("&GUI");
    AddCommand(gui, kMakeTxt, "Make .&TXT Files", true);
    gui->addSeparator();
    // The marks start out clear here; the constructor calls SetVerbose(0) later, which checks the
    // first of them.
    AddCommand(gui, kVerbose0, "Verbose Level &0", true);
    AddCommand(gui, kVerbose1, "Verbose Level &1", true);
    AddCommand(gui, kVerbose2, "Verbose Level &2", true);
    AddCommand(gui, kVerbose3, "Verbose Level &3", true);
    exclusive({kVerbose0, kVerbose1, kVerbose2, kVerbose3});
    gui->addSeparator();
    AddCommand(gui, kQuillcutPopup, "Do &Quillcut Popup...", true);

    QMenu* mux = optionsMenu_->addMenu("&MUX");
    AddCommand(mux, kStandardMux, "&Standard Mux Output", true);
    AddCommand(mux, kVcdMux, "&VCD/SVCD Mux Output", true);
    exclusive({kStandardMux, kVcdMux});
    mux->addSeparator();
    inert(AddCommand(mux, kVobMuxOutput, "&VOB Mux Output"));
    inert(AddCommand(mux, kSplitFilesOutput, "S&plit-Files Mux Output"));
    mux->addSeparator();
    AddCommand(mux, kULeadFix, "&ULead Tools Fix", true);

    QMenu* audio = optionsMenu_->addMenu("&Audio");
    AddCommand(audio, kPatchAudio, "Patch &Audio Holes...", true);
    audio->addSeparator();
    // Entry number `mode` takes its id from one table and its text from another, so both must list
    // the modes in the same order and hold kTranscodeModeCount items. There is no exclusive group
    // here: SetTranscode moves the single check mark itself.
    for (int mode = 0; mode < kTranscodeModeCount; ++mode)
        AddCommand(audio, kTranscodeItems[mode], kTranscodeModes[mode].menuText, true);

    // Held in a member so that it can be reached after this method returns; the constructor builds
    // the address entries in a later step.
    networkingMenu_ = optionsMenu_->addMenu("&Networking");
    AddCommand(networkingMenu_, kSingleSocket, "&Single Socket (old) mode", true);
    AddCommand(networkingMenu_, kDoubleSocket, "&Dbl Socket (new) mode", true);
    exclusive({kSingleSocket, kDoubleSocket});
    networkingMenu_->addSeparator();
    AddCommand(networkingMenu_, kRefreshAddresses, "Refresh Network Addresses");
    networkingMenu_->addSeparator();

    QMenu* naming = optionsMenu_->addMenu("Na&ming");
    AddCommand(naming, kUseDay, "Use Day", true);
    AddCommand(naming, kUseDate, "Use Date", true);
    AddCommand(naming, kUseStation, "Use Station", true);
    AddCommand(naming, kUseSpaces, "Use Spaces", true);
    // A display line rather than a command: UpdateNamePreview replaces this text whenever one of
    // the four naming switches above changes.
    inert(AddCommand(naming, kNamePreview, "-> Title-Episode"));
    naming->addSeparator();
    AddCommand(naming, kUseM2a, "Use .m2a", true);
    AddCommand(naming, kUseMpa, "Use .mpa", true);
    // Both entries write the same setting, audioExt, as "m2a" or "mpa".
    exclusive({kUseM2a, kUseMpa});

    QMenu* processing = optionsMenu_->addMenu("&Processing");
    inert(AddCommand(processing, kSetPriority, "Set Priorit&y"));

    optionsMenu_->addSeparator();
    AddCommand(optionsMenu_, kInitialJump, "Set Initial &Jump");
    AddCommand(optionsMenu_, kSetLength, "Set &Length");
    AddCommand(optionsMenu_, kAutoKeys, "Auto Make &KeyFile(s)", true);
    AddCommand(optionsMenu_, kAdExact, "Find Commercials E&xact to the Picture", true);
    optionsMenu_->addSeparator();
    AddCommand(optionsMenu_, kSetOutputDir, "Set Output Directory");
    // Shows the current value under its command. The empty quotes are a first text that
    // UpdateArrowItems overwrites once the preferences are loaded; the two arrow entries in the
    // Server menu work the same way.
    inert(AddCommand(optionsMenu_, kOutputDirShown, "  -> \"\""));
    AddCommand(optionsMenu_, kClearOutputDir, "Clear Output Directory");

    // SetBusy leaves this menu enabled, so the server commands can still be chosen while a job
    // runs.
    QMenu* server = menuBar()->addMenu("Server");
    AddCommand(server, kStartServer, "&Start Dravend");
    AddCommand(server, kShowServer, "Sh&ow Dravend");
    AddCommand(server, kHideServer, "&Hide Dravend");
    AddCommand(server, kStopServer, "  Stop Server (BE CAREFUL)");
    server->addSeparator();
    AddCommand(server, kSetExecute, "Set &Execute String");
    inert(AddCommand(server, kExecuteShown, "  -> \"\""));
    AddCommand(server, kClearExecute, "&Clear Execute String");
    server->addSeparator();
    AddCommand(server, kSetPrompt, "Set TIVO Shell &Prompt");
    inert(AddCommand(server, kPromptShown, "  -> \"\""));
    AddCommand(server, kClearPrompt, "Clear TIVO Shell Prompt");

    QMenu* help = menuBar()->addMenu("&Help");
    AddCommand(help, kAbout, "&About");
    AddCommand(help, kGettingStarted, "&Getting Started");
    help->addSeparator();
    // Both entries open local documentation, whatever their ids suggest: the first the README.md
    // file, the second the folder that holds it.
    AddCommand(help, kWebSite, "Read &Me");
    AddCommand(help, kWebFaq, "&Documents Folder");
}

}  // namespace velmora
