// The main window against the TiVo simulator on loopback: Refresh and the
// orderings give the list lines velmora-cli gives, Get in every network and
// socket mode (Matroska and MP4 too) writes what velmora-cli get writes, Get Parts through the
// parts chooser, Delete with its confirmation, Abort of a stalled transfer,
// the server started and stopped with the output window showing the TiVo.
#include <gtest/gtest.h>

#include <QAction>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <sstream>

#include "common/run_process.h"
#include "simulator.h"
#include "tests/support/media_check.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_files.h"
#include "velmora/shell/dravend_window.h"
#include "velmora/shell/main_window.h"
#include "velmora/shell/menu_ids.h"
#include "velmora/shell/parts_dialog.h"
#include "same_outputs.h"
#include "window_driver.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using test::ScratchDir;

// The samples are read from the source tree; tests work on copies, so a deletion in the simulator
// does not reach them.
const fs::path kSamples = fs::path(VELMORA_SOURCE_DIR) / "samples";

// Sets up a simulated TiVo with three shows and a window that talks to it. SetUp() only lays out
// the files; each test calls Start() itself, after setting any faults or extraPrefs_, and w() must
// not be used before that. Cli() runs velmora-cli against the same simulator, so its output is the
// yardstick for what the window lists and writes.
class WindowNet : public ::testing::Test {
protected:
    void SetUp() override {
        // Three shows: the committed samples, described as a TiVo lists them.
        struct Show {
            const char* file;
            const char* description;
        } shows[] = {
            {"dtivo.ty", "Title=News\nDay=Thu\nYear=12/25/2003\nStation=KQED\nFSID=1234\nTotalSize=3\n"},
            {"series2.ty", "Title=Nature\nEpisodeTitle=The Long Winter\nDay=Sun\nYear=1/5/2004\nStation=PBS\n"
                           "FSID=1240\nTotalSize=2\n"},
            {"standalone.ty", "Title=Art\nEpisodeTitle=Colour\nDay=Mon\nYear=6/1/2003\nStation=ABC\nFSID=1250\n"
                              "TotalSize=12\n"},
        };
        for (const Show& s : shows) {
            fs::copy_file(kSamples / s.file, tivo_ / s.file);
            // The description lies beside the recording under the full file name, such as
            // "dtivo.ty.show".
            test::WriteText(tivo_ / (std::string(s.file) + ".show"), s.description);
        }
    }
    void Start(const tivosim::Faults& faults = {}) {
        tivosim::SimOptions o;
        o.dir = tivo_.path().string();
        // Port 0 lets the system pick free ports, so tests can run side by side. The ports really
        // used are known only after sim_.Start() and are read back for the preferences below.
        o.port = 0;
        o.telnetPort = 0;
        o.faults = faults;
        std::string error;
        ASSERT_TRUE(sim_.Start(o, error)) << error;
        // The preferences must be on disk before the window is built from this directory.
        // extraPrefs_ comes last, so a key repeated there stands after the fixture's own line.
        test::WriteText(home_ / "Velmora.ini", "ADDR:127.0.0.1\nLOCALIP:127.0.0.1\nTIVOPORT:" +
                                                    std::to_string(sim_.port()) + "\nTELNETPORT:" +
                                                    std::to_string(sim_.telnetPort()) + "\n" + extraPrefs_);
        window_ = std::make_unique<MainWindow>(home_.path().string());
        window_->localDirField()->setText(QString::fromStdString(out_.path().string()));
    }
    MainWindow& w() { return *window_; }
    // Works for commands that make the window busy before trigger() returns. One that became busy
    // later would look finished at once.
    void RunCommand(int id) {
        w().action(id)->trigger();
        ASSERT_TRUE(test::WaitFor([&] { return !w().busy(); })) << id;
    }
    std::vector<std::string> ListLines() const {
        std::vector<std::string> lines;
        for (int i = 0; i < window_->showList()->count(); ++i)
            lines.push_back(window_->showList()->item(i)->text().toStdString());
        return lines;
    }
    ProcessResult Cli(std::vector<std::string> args) {
        args.insert(args.begin(), {test::BuiltProgram("velmora-cli").string()});
        args.insert(args.begin() + 2, {"--no-preferences", "--tivo", "127.0.0.1", "--port",
                                       std::to_string(sim_.port())});
        return RunProcess(args, {.searchPath = false});
    }
    std::vector<std::string> CliLines(std::vector<std::string> args) {
        ProcessResult r = Cli(std::move(args));
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<std::string> lines;
        std::istringstream in(r.out);
        // getline drops the line ends, and a final newline gives no extra empty line, so the
        // result compares directly with ListLines().
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    void Select(std::initializer_list<int> rows) {
        // Earlier selections are cleared first, so exactly the given rows are selected. The rows
        // must exist, since item() returns null beyond the end.
        w().showList()->clearSelection();
        for (int r : rows) w().showList()->item(r)->setSelected(true);
    }

    // Members are destroyed in reverse order: the window goes first, then the simulator it talks
    // to, and the directories both use go last.
    ScratchDir tivo_{"win-tivo"}, home_{"win-home"}, out_{"win-out"};
    std::string extraPrefs_;
    tivosim::Simulator sim_;
    std::unique_ptr<MainWindow> window_;
};

TEST_F(WindowNet, RefreshAndEveryOrderingGiveTheCliLines) {
    Start();
    RunCommand(cmd::kRefresh);
    EXPECT_NE(w().logText().find("Reading list from the server...\n"), std::string::npos);
    EXPECT_EQ(ListLines(), CliLines({"list"}));
    ASSERT_EQ(w().showList()->count(), 3);
    EXPECT_NE(w().statusLine()->text().toStdString().find("Done... Read"), std::string::npos);
    struct Order {
        int command;
        const char* word;
    } orders[] = {{cmd::kGroupDateAsc, "date"},   {cmd::kGroupDateDesc, "date-desc"}, {cmd::kGroupDay, "day"},
                  {cmd::kGroupTitle, "title"},    {cmd::kGroupEpisode, "episode"},    {cmd::kGroupLength, "length"},
                  {cmd::kGroupStation, "station"}};
    for (const Order& o : orders) {
        // There is no wait here: an ordering must have rearranged the list by the time trigger()
        // returns, without another read from the TiVo.
        w().action(o.command)->trigger();
        EXPECT_EQ(ListLines(), CliLines({"list", "--sort", o.word})) << o.word;
    }
}

TEST_F(WindowNet, GetInEveryModeWritesWhatTheCliWrites) {
    Start();
    RunCommand(cmd::kRefresh);
    struct Mode {
        int mode;
        int sockets;
        const char* cliMode;
        const char* cliSockets;
    } modes[] = {
        {cmd::kTyStreamMode, cmd::kSingleSocket, "tystream", "1"},
        {cmd::kTyStreamMode, cmd::kDoubleSocket, "tystream", "2"},
        {cmd::kVSplitMode, cmd::kSingleSocket, "vsplit", "1"},
        {cmd::kMultiplexMode, cmd::kSingleSocket, "multiplex", "1"},
        {cmd::kVSplitMode, cmd::kDoubleSocket, "vsplit", "2"},
        {cmd::kMultiplexMode, cmd::kDoubleSocket, "multiplex", "2"},
        {cmd::kMatroskaMode, cmd::kSingleSocket, "mkv", "1"},
        {cmd::kMp4Mode, cmd::kDoubleSocket, "mp4", "2"},
    };
    // Fresh directories for each mode keep the files of one round out of the next comparison. The
    // window itself is kept, so each round also changes the mode and sockets left by the round
    // before.
    for (const Mode& m : modes) {
        SCOPED_TRACE(std::string(m.cliMode) + " " + m.cliSockets);
        ScratchDir gui("win-gui"), cli("win-cli");
        w().localDirField()->setText(QString::fromStdString(gui.path().string()));
        w().action(m.mode)->trigger();
        w().action(m.sockets)->trigger();
        Select({0, 1});
        QTest::mouseClick(w().getButton(), Qt::LeftButton);
        // The transfer must count as running as soon as the click returns; otherwise the wait
        // below would end before anything was written.
        ASSERT_TRUE(w().busy());
        EXPECT_EQ(w().getButton()->text(), "Abort");
        ASSERT_TRUE(test::WaitFor([&] { return !w().busy(); }));
        const ShowTable& table = w().showTable();
        // The same two shows are fetched by their identifiers. This relies on showTable() being in
        // the order of the list rows selected above.
        ProcessResult r = Cli({"get", "--mode", m.cliMode, "--sockets", m.cliSockets, "--local-address", "127.0.0.1",
                               "-o", cli.path().string(), table.shows[0].FSID, table.shows[1].FSID});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        // Two shows give at least two files, and a mode may write more than one for a show. The
        // check also keeps two empty directories from comparing as equal.
        ASSERT_GE(test::FilesIn(cli.path()).size(), 2u);
        test::ExpectSameOutputs(gui.path(), cli.path());
    }
}

// The mode chosen in the window is velmora-cli get's default mode.
TEST_F(WindowNet, TheCliGetsInTheModeTheWindowSaved) {
    Start();
    w().action(cmd::kMp4Mode)->trigger();
    // Closing the window saves its preferences, so it has to happen before velmora-cli reads the
    // file.
    window_->close();
    window_.reset();
    ScratchDir cli("win-cli");
    // Cli() cannot be used here because it passes --no-preferences. No --mode is given either, so
    // the .mp4 ending checked below can come only from the saved choice.
    ProcessResult r = RunProcess({test::BuiltProgram("velmora-cli").string(), "get", "--preferences",
                                  (home_ / "Velmora.ini").string(), "--port", std::to_string(sim_.port()), "-o",
                                  cli.path().string(), "1234"},
                                 {.searchPath = false});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::vector<std::string> files = test::FilesIn(cli.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(files[0].ends_with(".mp4")) << files[0];
    const std::string streams = test::FfprobeStreams(cli / files[0], "codec_type").out;
    EXPECT_NE(streams.find("video"), std::string::npos) << streams;
    EXPECT_NE(streams.find("audio"), std::string::npos) << streams;
    EXPECT_EQ(test::FfmpegDecodeErrors(cli / files[0]), "");
}

TEST_F(WindowNet, GetPartsThroughTheChooser) {
    Start();
    RunCommand(cmd::kRefresh);
    // Two selected shows must be refused with a line in the log, and no job may start.
    Select({0, 1});
    w().action(cmd::kGetParts)->trigger();
    EXPECT_NE(w().logText().find("Sorry... You must select a SINGLE show first...\n"), std::string::npos);
    EXPECT_FALSE(w().busy());
    Select({0});
    const std::string fsid = w().showTable().shows[0].TyStream;
    // The handler is set up before the command: trigger() does not return while the chooser is
    // open, so nothing after it could answer the dialog.
    test::WhenDialog<PartsDialog>([](PartsDialog* d) {
        ASSERT_GE(d->parts()->count(), 1);
        d->parts()->item(0)->setSelected(true);
        d->Go();
    });
    w().action(cmd::kGetParts)->trigger();
    ASSERT_TRUE(test::WaitFor([&] { return !w().busy(); }));
    // The first part is what stands before the slash: "1234/1236" gives "1234". With no slash,
    // find() returns npos and substr() keeps the whole text.
    EXPECT_NE(w().logText().find("fsIDs = '" + fsid.substr(0, fsid.find('/')) + "'"), std::string::npos)
        << w().logText();
    EXPECT_EQ(test::FilesIn(out_.path()).size(), 1u);
}

TEST_F(WindowNet, DeleteAsksNamingTheCountAndNoKeepsEverything) {
    Start();
    RunCommand(cmd::kRefresh);
    w().action(cmd::kSelectAll)->trigger();
    {
        // This recorder lives in a block of its own because its destructor clears the message
        // hook; the second one below must be created after that.
        test::BoxRecorder boxes(false);  // "No"
        w().action(cmd::kDelete)->trigger();
        ASSERT_EQ(boxes.boxes().size(), 1u);
        EXPECT_NE(boxes.boxes()[0].text.toStdString().find("Delete 3 shows"), std::string::npos);
        EXPECT_FALSE(w().busy());
    }
    // The simulator's own catalogue is asked, not the window's list, to show that no deletion
    // reached the TiVo.
    for (const char* fsid : {"1234", "1240", "1250"}) EXPECT_NE(sim_.catalogue().Find(fsid), nullptr) << fsid;
    Select({1});
    test::BoxRecorder boxes(true);
    w().action(cmd::kDelete)->trigger();
    ASSERT_TRUE(test::WaitFor([&] { return !w().busy(); }));
    // The space after "show" matters: it tells the singular from "Delete 1 shows".
    EXPECT_NE(boxes.boxes().at(0).text.toStdString().find("Delete 1 show "), std::string::npos);
    EXPECT_EQ(w().showList()->count(), 2);  // read again after the deletion
    EXPECT_EQ(ListLines(), CliLines({"list"}));
}

TEST_F(WindowNet, AbortOfAStalledTransferIsIdleWithinTwoSeconds) {
    tivosim::Faults faults;
    // The stall is far longer than the two seconds allowed below, so the test cannot pass by the
    // stall simply ending.
    faults.stallSeconds = 30;
    Start(faults);
    RunCommand(cmd::kRefresh);
    w().action(cmd::kTyStreamMode)->trigger();
    Select({0, 1, 2});
    QTest::mouseClick(w().getButton(), Qt::LeftButton);
    // Past its first mebibyte the stream stalls.
    ASSERT_TRUE(test::WaitFor([&] {
        for (const std::string& f : test::FilesIn(out_.path()))
            if (fs::file_size(out_ / f) >= (1u << 20)) return true;
        return false;
    }));
    // Gives the transfer time to run into the stall, so that Abort meets a thread that is waiting
    // for data.
    QTest::qWait(300);
    QTest::mouseClick(w().getButton(), Qt::LeftButton);  // "Abort"
    auto t0 = std::chrono::steady_clock::now();
    // The wait allows more than the two seconds checked next, so a slow abort is reported as slow
    // instead of ending the test here.
    ASSERT_TRUE(test::WaitFor([&] { return !w().busy(); }, std::chrono::seconds(10)));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    EXPECT_EQ(test::FilesIn(out_.path()).size(), 1u);  // the other shows were not started
}

// A Matroska or MP4 transfer stopped in its middle still ends its file:
// what arrived plays (an MP4 without its index at the end would not).
TEST_F(WindowNet, AbortedContainerTransfersLeaveFilesThatPlay) {
    tivosim::Faults faults;
    faults.rate = 512 << 10;  // the 2.8 MB show takes 5.5 s
    Start(faults);
    RunCommand(cmd::kRefresh);
    for (int mode : {cmd::kMatroskaMode, cmd::kMp4Mode}) {
        ScratchDir gui("win-gui");
        w().localDirField()->setText(QString::fromStdString(gui.path().string()));
        w().action(mode)->trigger();
        Select({0});
        QTest::mouseClick(w().getButton(), Qt::LeftButton);
        // Past the ten analysis chunks (2.5 s), well before the end.
        ASSERT_TRUE(test::WaitFor([&] { return !test::FilesIn(gui.path()).empty(); }));
        // At 512 KiB a second, three more seconds bring about 1.5 MiB, enough to have pictures and
        // sound in the file.
        QTest::qWait(3000);
        // The same button starts and aborts. Had the transfer already ended, the click below would
        // start a new one instead of stopping this one.
        ASSERT_TRUE(w().busy());
        QTest::mouseClick(w().getButton(), Qt::LeftButton);  // "Abort"
        ASSERT_TRUE(test::WaitFor([&] { return !w().busy(); }, std::chrono::seconds(10)));
        std::vector<std::string> files = test::FilesIn(gui.path());
        ASSERT_EQ(files.size(), 1u);
        const fs::path file = gui.path() / files[0];
        SCOPED_TRACE(file.string());
        // 2400 KiB is about 2.34 MiB, so a file that was written to its end would fail here.
        EXPECT_LT(fs::file_size(file), 2400u << 10);  // stopped before the end (2.6 MiB)
        EXPECT_EQ(test::FfmpegDecodeErrors(file), "");
        const std::string streams = test::FfprobeStreams(file, "codec_type").out;
        EXPECT_NE(streams.find("video"), std::string::npos) << streams;
        EXPECT_NE(streams.find("audio"), std::string::npos) << streams;
    }
}

// Refresh has a thread of its own: during a transfer that stalls it reads
// the list at once, and the window stays busy until the transfer ends.
TEST_F(WindowNet, RefreshDuringATransferDoesNotWaitForIt) {
    tivosim::Faults faults;
    faults.stallSeconds = 30;
    Start(faults);
    RunCommand(cmd::kRefresh);
    w().action(cmd::kTyStreamMode)->trigger();
    Select({0});
    QTest::mouseClick(w().getButton(), Qt::LeftButton);
    ASSERT_TRUE(test::WaitFor([&] {
        for (const std::string& f : test::FilesIn(out_.path()))
            if (fs::file_size(out_ / f) >= (1u << 20)) return true;
        return false;
    }));
    // Counts finished list reads by the size line each leaves in the log: one from the Refresh
    // before the transfer, two once the second has come through.
    auto reads = [&] {
        const std::string& log = w().logText();
        size_t n = 0;
        for (size_t at = log.find("Total Size = "); at != std::string::npos; at = log.find("Total Size = ", at + 1)) ++n;
        return n;
    };
    w().action(cmd::kRefresh)->trigger();  // the View menu stays open while busy
    // Five seconds is well below the 30-second stall, so a Refresh that queued behind the transfer
    // would fail here.
    ASSERT_TRUE(test::WaitFor([&] { return reads() == 2; }, std::chrono::seconds(5))) << w().logText();
    // Lets events still waiting after the log line run, so the list and the buttons are checked in
    // their settled state.
    QTest::qWait(100);
    EXPECT_EQ(w().showList()->count(), 3);
    EXPECT_TRUE(w().busy());
    EXPECT_EQ(w().getButton()->text(), "Abort");
    // The window must not be closable from its button while the transfer runs, even though the
    // Refresh has ended.
    EXPECT_FALSE(w().closeButton()->isEnabled());
    QTest::mouseClick(w().getButton(), Qt::LeftButton);
    ASSERT_TRUE(test::WaitFor([&] { return !w().busy(); }, std::chrono::seconds(5)));
    EXPECT_EQ(w().getButton()->text(), "Get");
}

TEST_F(WindowNet, ServerStartsAndStopsWithTheTiVoTextShown) {
    Start();
    DravendWindow* out = w().dravendWindow();
    test::BoxRecorder boxes;
    // Stopping with no server running must show one box and do nothing more. The recorder counts
    // boxes over the whole test, so the sizes checked below are running totals.
    w().action(cmd::kStopServer)->trigger();
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].text.toStdString(),
              "Sorry... You have to have a server processing running to be able to stop it...\n");
    w().action(cmd::kStartServer)->trigger();
    EXPECT_TRUE(out->isVisible());
    EXPECT_EQ(out->windowTitle(), "Dravend Output Window");
    // Starting does not block: the TiVo's text arrives through the event loop. On a failure the
    // text received so far is printed.
    ASSERT_TRUE(test::WaitFor([&] {
        return out->text()->toPlainText().contains("which is the prompt!");
    }, std::chrono::seconds(20))) << out->text()->toPlainText().toStdString();
    EXPECT_TRUE(out->text()->toPlainText().contains("Connecting to '127.0.0.1'"));
    // A second start while the server runs is refused with a box, which makes two.
    w().action(cmd::kStartServer)->trigger();
    ASSERT_EQ(boxes.boxes().size(), 2u);
    EXPECT_NE(boxes.boxes()[1].text.toStdString().find("You already have a server processing running"),
              std::string::npos);
    w().action(cmd::kHideServer)->trigger();
    EXPECT_FALSE(out->isVisible());
    w().action(cmd::kShowServer)->trigger();
    EXPECT_TRUE(out->isVisible());
    out->close();  // the close box only hides it
    EXPECT_FALSE(out->isVisible());
    // Hiding or closing the output window must leave the session alone; only the Stop command
    // below ends it.
    EXPECT_TRUE(out->running());
    w().action(cmd::kStopServer)->trigger();
    ASSERT_TRUE(test::WaitFor([&] { return !out->running(); }, std::chrono::seconds(5)));
    // The count is still two, so stopping a running server asks nothing.
    EXPECT_EQ(boxes.boxes().size(), 2u);
}

TEST_F(WindowNet, LocalAddressMenuAndTheSavedAddress) {
    // Has to be set before Start(), which writes the preferences the window reads. This line
    // follows the fixture's LOCALIP of 127.0.0.1.
    extraPrefs_ = "LOCALIP:10.255.255.254\n";  // no longer on this machine
    Start();
    QAction* first = w().action(cmd::kLocalAddressFirst);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isChecked());
    // The fallback to the first address must reach the preferences too, not just the check mark in
    // the menu.
    EXPECT_EQ(w().prefs().localIp, first->text().toStdString());
    w().action(cmd::kRefreshAddresses)->trigger();
    // The action is looked up again by its identifier, so the check does not depend on `first`
    // outliving the refresh of the menu.
    ASSERT_NE(w().action(cmd::kLocalAddressFirst), nullptr);
    EXPECT_TRUE(w().action(cmd::kLocalAddressFirst)->isChecked());
}

}  // namespace
}  // namespace velmora
