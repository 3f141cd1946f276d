// The main window's commands that speak to the TiVo: the show list and its
// orderings, the transfers, deletion, the local addresses of the call-back
// and the server started over telnet. Transfers run on the job worker, list
// reads and deletions on the list-reading thread: none on the window's.
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>

#include "velmora/jobs/worker_net_jobs.h"
#include "velmora/net/local_addresses.h"
#include "velmora/net/show_order.h"
#include "velmora/shell/dravend_window.h"
#include "velmora/shell/main_window.h"
#include "velmora/shell/menu_ids.h"
#include "velmora/shell/message_box.h"
#include "velmora/shell/parts_dialog.h"

namespace velmora {

namespace {
// Upper limit on the rows one Get or Delete takes: with 250 rows selected, SelectedRows returns
// the first 200 in list order.
constexpr int kMaxChosen = 200;
}

// Built afresh for each job from the address field as it reads now, so an edited address counts
// from the next job on.
TivoServer MainWindow::Server() const {
    TivoServer server;
    server.host = address_->text().toStdString();
    server.port = static_cast<uint16_t>(prefs_.tivoPort);
    return server;
}

// The row numbers come back ascending and serve directly as indexes into table_.shows. That holds
// because RebuildList adds one item per record in table order; the size test keeps a row without a
// record out.
std::vector<int> MainWindow::SelectedRows() const {
    std::vector<int> rows;
    for (int i = 0; i < shows_->count() && static_cast<int>(rows.size()) < kMaxChosen; ++i)
        if (shows_->item(i)->isSelected() && i < static_cast<int>(table_.shows.size())) rows.push_back(i);
    return rows;
}

// Must run after each change to the order or content of table_, or a selected row would stand for
// a different recording. Clearing the list also drops the user's selection.
void MainWindow::RebuildList() {
    shows_->clear();
    for (const ShowRecord& show : table_.shows) shows_->addItem(QString::fromStdString(ListLine(show)));
}

void MainWindow::TakeShowList() {
    if (!pendingList_) return;
    // Moving the pointer out leaves pendingList_ null, so a second call returns at once and cannot
    // replace the table twice with one result.
    std::shared_ptr<ShowListResult> result = std::move(pendingList_);
    // The list read replaces the old one, also when the server sent nothing.
    table_ = std::move(result->table);
    RebuildList();
}

// The caller puts a fresh result object in pendingList_ and gives the same object to the job. When
// the job is not queued, that object is dropped again and neither the cursor nor the busy state
// changes.
bool MainWindow::ReadList(Worker::Job job) {
    if (listReading_ || !listReader_->Queue(std::move(job))) {
        pendingList_.reset();
        return false;
    }
    listReading_ = true;
    // Qt stacks override cursors, so each set needs one restore. Setting it only once the job is
    // accepted leaves no wait cursor behind after a refusal.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    EnterBusy();
    return true;
}

// The test for a running read comes before pendingList_ is replaced, so the result that read is
// filling can still be taken.
void MainWindow::Refresh() {
    if (listReading_) return;  // one list read at a time
    pendingList_ = std::make_shared<ShowListResult>();
    AppendLog("Reading list from the server...\n");
    ReadList(ReadShowListJob(Server(), pendingList_));
}

// Whole shows and parts share one path: fsids stays empty for whole shows, while parts need
// exactly one row because the part list belongs to a single recording.
void MainWindow::GetShows(bool parts) {
    std::vector<int> rows = SelectedRows();
    if (rows.empty() || (parts && rows.size() != 1)) {
        AppendLog(parts ? "Sorry... You must select a SINGLE show first...\n"
                        : "Sorry... You must select a show first...\n");
        return;
    }
    std::string fsids;
    if (parts) {
        const ShowRecord& show = table_.shows[static_cast<size_t>(rows.front())];
        std::string chosen = PickParts(this, ShowName(show), show.TyStream);
        if (chosen.empty()) return;
        // PickParts puts "/" before each part, so "/12/15" becomes "12/15". The empty test above
        // also keeps substr(1) from throwing.
        fsids = chosen.substr(1);  // the list without its leading "/"
    }
    TransferJob base;
    base.request.server = Server();
    base.request.outputDir = LocalDirWithSlash();
    base.request.naming = {prefs_.useSpace, prefs_.useDay, prefs_.useDate, prefs_.useStation};
    base.request.stream.mode = prefs_.doubleSocket ? SocketMode::kTwoConnections : SocketMode::kOneConnection;
    base.request.stream.localAddress = prefs_.localIp;
    base.mode = prefs_.networkMode;
    // In the other modes the container keeps the value a new TransferJob starts with.
    if (base.mode == NetworkMode::kMultiplex) base.container = prefs_.networkContainer;
    base.autoKeyFiles = prefs_.autoKeys;
    base.settings = JobSettings();
    // Outputs of a transfer go to the local directory.
    base.settings.outputDir = base.request.outputDir;
    // The records are copied, so a list read that replaces table_ during a long transfer does not
    // change what is fetched.
    std::vector<ShowRecord> shows;
    for (int r : rows) shows.push_back(table_.shows[static_cast<size_t>(r)]);
    QueueJob(TransferShowsJob(std::move(shows), std::move(base), fsids));
}

void MainWindow::DeleteSelected() {
    std::vector<int> rows = SelectedRows();
    if (rows.empty()) {
        AppendLog("Sorry... You must select at least 1 show first...\n");
        return;
    }
    // Deleting removes the recordings from the TiVo for good: ask first.
    QString question = rows.size() == 1 ? QString("Delete 1 show from the TiVo? It cannot be undone.")
                                        : QString("Delete %1 shows from the TiVo? They cannot be undone.")
                                              .arg(static_cast<int>(rows.size()));
    if (!AskYesNo(this, "Velmora", question)) return;
    std::vector<ShowRecord> shows;
    for (int r : rows) shows.push_back(table_.shows[static_cast<size_t>(r)]);
    // A deletion delivers a show list as Refresh does, so it goes through the same pendingList_
    // and ReadList.
    pendingList_ = std::make_shared<ShowListResult>();
    ReadList(DeleteShowsJob(Server(), std::move(shows), pendingList_));
}

// Can be called again at any time to pick up changed addresses: the old entries go first, then the
// ids are handed out anew from kLocalAddressFirst.
void MainWindow::BuildAddressMenu() {
    if (addresses_ != nullptr) {
        // actions() returns a list by value, so deleting an action, which also takes it out of its
        // group, does not disturb the loop. The id must be read and its map entry erased before
        // the delete, or action(id) would return a dangling pointer.
        for (QAction* a : addresses_->actions()) {
            actions_.erase(a->data().toInt());
            networkingMenu_->removeAction(a);
            delete a;
        }
        delete addresses_;
    }
    addresses_ = new QActionGroup(this);
    int id = cmd::kLocalAddressFirst;
    for (const std::string& address : LocalAddresses()) {
        // Addresses beyond the reserved id range get no entry, since their ids would run into
        // those of other commands.
        if (id > cmd::kLocalAddressLast) break;
        QAction* a = AddCommand(networkingMenu_, id++, address.c_str(), true);
        addresses_->addAction(a);
    }
    // An unchanged id means that no entry was added. prefs_.localIp then keeps its former value.
    if (id == cmd::kLocalAddressFirst) {
        AppendLog("ERROR: This machine has no network address for the TiVo to call back...\n");
        return;
    }
    // A rebuild selects the first address and overwrites prefs_.localIp. A caller that wants
    // another one back must keep its text beforehand and pass it to SelectAddressByText
    // afterwards.
    SelectAddress(cmd::kLocalAddressFirst);
}

void MainWindow::SelectAddress(int id) {
    QAction* a = action(id);
    if (a == nullptr) return;
    // The action group is exclusive, so checking this entry unchecks the former one.
    a->setChecked(true);
    prefs_.localIp = a->text().toStdString().substr(0, kLocalIpMax);
}

// Looks an address up by its text because ids depend on the order of the last rebuild. Without a
// match the current selection stays.
void MainWindow::SelectAddressByText(const std::string& text) {
    for (int id = cmd::kLocalAddressFirst; id <= cmd::kLocalAddressLast; ++id) {
        if (QAction* a = action(id); a != nullptr && a->text().toStdString() == text) {
            SelectAddress(id);
            return;
        }
    }
}

void MainWindow::StartServer() {
    if (dravend_->running()) {
        ShowMessage(this, "Error", "Sorry... You already have a server processing running. You must stop it first...\n");
        return;
    }
    // The settings are gathered at the moment of starting, from the same address field the
    // transfers use but with the telnet port.
    TelnetConfig config;
    config.host = address_->text().toStdString();
    config.port = static_cast<uint16_t>(prefs_.telnetPort);
    config.executeString = prefs_.serverScript;
    config.prompt = prefs_.serverPrompt;
    config.verbose = verbose_;
    dravend_->Start(std::move(config));
}

void MainWindow::StopServer() {
    if (!dravend_->running()) {
        ShowMessage(this, "Error", "Sorry... You have to have a server processing running to be able to stop it...\n");
        return;
    }
    dravend_->Stop();
}

void MainWindow::NetworkCommand(int id) {
    using namespace cmd;
    // Sorting changes table_ itself, and the rebuild at once brings the rows back in step with it.
    auto sort = [this](ShowOrder order) {
        SortShows(table_, order);
        RebuildList();
    };
    switch (id) {
        case kGetSelected: GetShows(false); break;
        case kGetParts: GetShows(true); break;
        case kRefresh: Refresh(); break;
        case kDelete: DeleteSelected(); break;
        case kGroupDateAsc: sort(ShowOrder::kDateAscending); break;
        case kGroupDateDesc: sort(ShowOrder::kDateDescending); break;
        case kGroupDay: sort(ShowOrder::kDayOfWeek); break;
        case kGroupTitle: sort(ShowOrder::kTitle); break;
        case kGroupEpisode: sort(ShowOrder::kEpisode); break;
        case kGroupLength: sort(ShowOrder::kLength); break;
        case kGroupStation: sort(ShowOrder::kStation); break;
        case kRefreshAddresses: BuildAddressMenu(); break;
        case kStartServer: StartServer(); break;
        case kShowServer:
            if (dravend_->running()) dravend_->show();
            break;
        case kHideServer: dravend_->hide(); break;
        case kStopServer: StopServer(); break;
        default:
            // The address entries have no cases of their own, as their number varies; their id
            // range is tested here, and other unknown ids are ignored.
            if (id >= kLocalAddressFirst && id <= kLocalAddressLast) SelectAddress(id);
            break;
    }
}

}  // namespace velmora
