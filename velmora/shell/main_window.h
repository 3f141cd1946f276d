// The main window: TiVo address, local directory, the show list, the log,
// the status line, the command buttons and the menu of every command and
// setting. Jobs run on the worker; its reports arrive as queued signals.
#pragma once

#include <QMainWindow>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/jobs/job_record.h"
#include "velmora/jobs/preferences.h"
#include "velmora/jobs/worker.h"
#include "velmora/net/show_list.h"

class QAction;
class QActionGroup;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace velmora {

class DravendWindow;
class WindowListener;
struct ShowListResult;
struct TivoServer;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // `settingsDir`: where Velmora.ini is read at start and written at close
    // (the current directory); empty when it could not be determined.
    explicit MainWindow(std::string settingsDir, QWidget* parent = nullptr);
    ~MainWindow() override;

    // The controls, for the tests that drive the window.
    QLineEdit* addressField() const { return address_; }
    QLineEdit* localDirField() const { return localDir_; }
    QListWidget* showList() const { return shows_; }
    QPlainTextEdit* logView() const { return log_; }
    QLineEdit* statusLine() const { return status_; }
    QLabel* freeSpaceLabel() const { return freeSpace_; }
    QPushButton* getButton() const { return get_; }
    QPushButton* closeButton() const { return close_; }
    // The menu entry of a command identifier (menu_ids.h); null if none.
    QAction* action(int id) const;
    QMenu* fileMenu() const { return fileMenu_; }
    QMenu* optionsMenu() const { return optionsMenu_; }

    const Preferences& prefs() const { return prefs_; }
    const std::string& logText() const { return logText_; }
    int verbose() const { return verbose_; }
    bool busy() const { return busy_; }
    const ShowTable& showTable() const { return table_; }
    DravendWindow* dravendWindow() const { return dravend_; }

    // Adds text to the log by the bounded-append rule.
    void AppendLog(std::string_view text);
    // The settings a job queued now runs with.
    Settings JobSettings() const;
    // Queues a file job of `kind` for `files`, as the menu commands do after
    // their picker (the split job multiplexes in Multiplex mode).
    bool QueueFileJob(JobKind kind, std::vector<std::string> files);

    // "Create IFO Files/Dirs" opens the Make Menu dialog through this (it
    // lives with the DVD build, above this window).
    using MakeMenuFunction =
        std::function<void(QWidget* owner, const std::vector<std::string>& vobs, Preferences& prefs)>;
    void SetMakeMenu(MakeMenuFunction makeMenu) { makeMenu_ = std::move(makeMenu); }

signals:
    // The window has left the busy state.
    void idle();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    MakeMenuFunction makeMenu_;
    void BuildControls();
    void BuildMenus();
    QAction* AddCommand(QMenu* menu, int id, const char* text, bool checkable = false);
    void Command(int id);
    // The commands that speak to the TiVo (main_window_network.cpp).
    void NetworkCommand(int id);
    TivoServer Server() const;
    // Runs a list read on the list-reading thread, with the wait cursor.
    bool ReadList(Worker::Job job);
    void Refresh();
    void GetShows(bool parts);
    void DeleteSelected();
    std::vector<int> SelectedRows() const;
    void TakeShowList();
    void RebuildList();
    void BuildAddressMenu();
    void SelectAddress(int id);
    void SelectAddressByText(const std::string& text);
    void StartServer();
    void StopServer();
    void LoadPreferences();
    void SavePreferences();
    void ShowPreferences();
    void SetBusy(bool busy);
    // Starts `job` on the worker (only while idle) and enters the busy state.
    bool QueueJob(Worker::Job job);
    // The busy state with "Get" serving as "Abort".
    void EnterBusy();
    void AbortJobs();
    void OnJobDone();
    void OnListRead();
    void ScheduleFlush();
    // Shows the log text and status the job threads reported since the last flush.
    void FlushReports();
    // Leaves the busy state once neither a job nor a list read runs.
    void LeaveBusyWhenDone();
    void ShowWarnings();
    void RefreshFreeSpace();
    void PickAndRun(const char* title, const std::vector<std::string>& extensions, JobKind kind);
    void EditKeyFiles();
    void CreateIfo();
    void Browse();
    void SetTranscode(int mode);
    // What a Get does with a show (the container only with Multiplex).
    void SetNetworkMode(NetworkMode mode, std::optional<ContainerKind> container);
    void SetVerbose(int level);
    void UpdateNamePreview();
    void UpdateArrowItems();
    std::string LocalDirWithSlash() const;

    std::string settingsDir_;
    Preferences prefs_;
    int verbose_ = 0;
    int initialJump_ = 0;
    int lengthLimit_ = 0;
    bool busy_ = false;
    bool closing_ = false;
    bool saved_ = false;
    bool jobRunning_ = false;   // the worker runs a job
    bool listReading_ = false;  // the list reader runs (the wait cursor is up)
    bool warning_ = false;      // a warning box is open
    std::string logText_;

    QLineEdit* address_ = nullptr;
    QLineEdit* localDir_ = nullptr;
    QPushButton* browse_ = nullptr;
    QLabel* freeSpace_ = nullptr;
    QListWidget* shows_ = nullptr;
    QPushButton* refresh_ = nullptr;
    QPushButton* delete_ = nullptr;
    QPushButton* selectAll_ = nullptr;
    QPlainTextEdit* log_ = nullptr;
    QLineEdit* status_ = nullptr;
    QPushButton* get_ = nullptr;
    QPushButton* getParts_ = nullptr;
    QPushButton* clear_ = nullptr;
    QPushButton* parse_ = nullptr;
    QPushButton* close_ = nullptr;
    QMenu* fileMenu_ = nullptr;
    QMenu* optionsMenu_ = nullptr;
    QMenu* networkingMenu_ = nullptr;
    std::map<int, QAction*> actions_;
    QActionGroup* addresses_ = nullptr;
    ShowTable table_;
    std::shared_ptr<ShowListResult> pendingList_;  // what a Refresh or Delete job reads
    DravendWindow* dravend_ = nullptr;
    QTimer* flush_ = nullptr;

    // Transfers and file jobs run on the worker; Refresh and Delete on the
    // list reader, so a Refresh (the View menu stays open while busy) never
    // waits behind a long job. Each reports through a listener of its own.
    std::unique_ptr<WindowListener> listener_;
    std::unique_ptr<WindowListener> listListener_;
    std::unique_ptr<Worker> worker_;
    std::unique_ptr<Worker> listReader_;
};

}  // namespace velmora
