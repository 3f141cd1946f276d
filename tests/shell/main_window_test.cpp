// The real main window driven as a user drives it: settings through the
// menus, saved at close and read back at start; file jobs through the
// picker giving what velmora-cli gives; the busy state; Abort; closing
// while a job writes.
#include <gtest/gtest.h>

#include <QAction>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <filesystem>

#include "common/run_process.h"
#include "tests/support/media_check.h"
#include "tests/support/same_bytes.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_files.h"
#include "velmora/shell/directory_list.h"
#include "velmora/shell/main_window.h"
#include "velmora/shell/menu_ids.h"
#include "velmora/shell/pick_files_dialog.h"
#include "velmora/shell/prompt_dialogs.h"
#include "same_outputs.h"
#include "window_driver.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using test::ScratchDir;

// The sample lies in the source tree. Tests copy it into a scratch directory and hand the copy to
// the jobs, so that nothing is written next to the original.
const fs::path kSample = fs::path(VELMORA_SOURCE_DIR) / "samples" / "dtivo.ty";

// Chooses `file` in the next file picker and presses "Process".
void PickInNextPicker(const fs::path& file) {
    // The path is captured by value because the handler runs after this function has returned,
    // when a temporary passed by the caller is already gone. Call this before triggering the menu
    // command, since the picker opens within the trigger.
    test::WhenDialog<PickFilesDialog>([file](PickFilesDialog* d) {
        // The directory comes first: the file list shows what the current directory holds, so the
        // lookup by name would otherwise search the wrong one.
        d->directories()->SetPath(file.parent_path().string());
        auto items = d->files()->findItems(QString::fromStdString(file.filename().string()), Qt::MatchExactly);
        ASSERT_EQ(items.size(), 1);
        items.front()->setSelected(true);
        d->AddSelected();
        d->Process();
    });
}

TEST(MainWindow, EveryMenuToggleIsSavedAtCloseAndReadBackAtStart) {
    ScratchDir dir;
    // All of these must be checked at the same time, so the list takes just one entry from each
    // exclusive group: kMultiplexMode from the network modes and kTranscode5 from the transcoding
    // modes. A second entry from either group would uncheck the first and fail the checks after
    // the restart.
    const int toggles[] = {cmd::kMultiplexMode, cmd::kMakeTxt,     cmd::kQuillcutPopup, cmd::kVcdMux,
                           cmd::kULeadFix,      cmd::kPatchAudio,  cmd::kDoubleSocket,  cmd::kUseDay,
                           cmd::kUseDate,       cmd::kUseStation,  cmd::kUseSpaces,     cmd::kUseMpa,
                           cmd::kTranscode5,    cmd::kAutoKeys,    cmd::kAdExact};
    Preferences changed;
    {
        MainWindow w(dir.path().string());
        // The scratch directory holds no settings file yet, so these are the built-in defaults.
        // They matter below, where the TyStream mode and "no transcoding" have to lose their check
        // marks to the toggled entries.
        EXPECT_EQ(w.prefs().networkMode, NetworkMode::kTyStream);
        EXPECT_TRUE(w.action(cmd::kVerbose0)->isChecked());
        EXPECT_NE(w.logText().find("Ready...\n"), std::string::npos);
        for (int id : toggles) {
            QAction* a = w.action(id);
            ASSERT_NE(a, nullptr) << id;
            a->trigger();
            EXPECT_TRUE(a->isChecked()) << a->text().toStdString();
        }
        EXPECT_EQ(w.action(cmd::kNamePreview)->text(), "-> Title - Episode-Day-01/01/04-ABC");
        EXPECT_FALSE(w.action(cmd::kTyStreamMode)->isChecked());
        EXPECT_FALSE(w.action(cmd::kTranscodeNone)->isChecked());
        w.addressField()->setText("10.9.8.7");
        // The snapshot is taken before the window closes. The comparison after the restart sets
        // the address in it explicitly, so it does not depend on when the text of the field
        // reaches the preferences.
        changed = w.prefs();
        w.close();
    }
    std::string file = test::ReadText(dir / "Velmora.ini");
    EXPECT_NE(file.find("ADDR:10.9.8.7\n"), std::string::npos) << file;
    // One string spans five lines on purpose: it fixes the order of the lines and that nothing
    // stands between them, not just that each is present.
    EXPECT_NE(file.find("MODE:MULTIPLEX\nMTXT:ON\nNET:NEW\nMUX:VCD\nULEAD:ON\n"), std::string::npos) << file;
    EXPECT_NE(file.find("TRANSCODE:5\n"), std::string::npos);
    EXPECT_NE(file.find("ADEXACT:ON\n"), std::string::npos);

    MainWindow again(dir.path().string());
    changed.tivoAddress = "10.9.8.7";
    // The whole preferences value is compared, so a setting that is saved but not read back shows
    // up here even if it has no menu entry in the list above.
    EXPECT_EQ(again.prefs(), changed);
    for (int id : toggles) EXPECT_TRUE(again.action(id)->isChecked()) << id;
    EXPECT_EQ(again.addressField()->text(), "10.9.8.7");
    EXPECT_NE(again.logText().find("Trancode Selected Mode: 5\n"), std::string::npos);
    // Toggled back off, the flags are written OFF.
    again.action(cmd::kMakeTxt)->trigger();
    again.action(cmd::kUseDay)->trigger();
    again.close();
    file = test::ReadText(dir / "Velmora.ini");
    // The two flags are stored differently when off. MTXT disappears from the file altogether,
    // while USEDAY stays as an explicit OFF line, so a reader has to take a missing MTXT as off.
    EXPECT_EQ(file.find("MTXT"), std::string::npos);
    EXPECT_NE(file.find("USEDAY:OFF\n"), std::string::npos);
}

// The five network modes are one choice, saved as the MODE line; a file
// written before the Matroska and MP4 modes existed reads as it did.
TEST(MainWindow, NetworkModesAreOneChoiceSavedAsTheModeLine) {
    struct Case {
        int command;
        const char* line;
    } cases[] = {{cmd::kMatroskaMode, "MODE:MKV\n"},
                 {cmd::kMp4Mode, "MODE:MP4\n"},
                 {cmd::kMultiplexMode, "MODE:MULTIPLEX\n"},
                 {cmd::kVSplitMode, "MODE:VSPLIT\n"}};
    // The TyStream mode has no case of its own because it is the default. It is still in this
    // list, so each case also checks that it gets unchecked.
    const int modes[] = {cmd::kVSplitMode, cmd::kTyStreamMode, cmd::kMultiplexMode, cmd::kMatroskaMode,
                         cmd::kMp4Mode};
    // The cases share one directory, so every window after the first starts from the mode the case
    // before it saved. Each choice must therefore replace a stored mode, not only the default.
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        {
            // This window lives in its own block, so it is closed and destroyed before the next
            // one reads the file.
            MainWindow w(dir.path().string());
            w.action(c.command)->trigger();
            for (int id : modes) EXPECT_EQ(w.action(id)->isChecked(), id == c.command) << id;
            w.close();
        }
        EXPECT_NE(test::ReadText(dir / "Velmora.ini").find(c.line), std::string::npos);
        MainWindow again(dir.path().string());
        for (int id : modes) EXPECT_EQ(again.action(id)->isChecked(), id == c.command) << id;
    }
    // This replaces the file left by the last case. With no ADEXACT line the option must come up
    // off, and plain MULTIPLEX must leave the network container unset, not pick one of the newer
    // formats.
    test::WriteText(dir / "Velmora.ini", "ADDR:10.1.1.1\nMODE:MULTIPLEX\nAUTOKEYS:ON\n");
    MainWindow old(dir.path().string());
    EXPECT_TRUE(old.action(cmd::kMultiplexMode)->isChecked());
    EXPECT_FALSE(old.action(cmd::kAdExact)->isChecked());
    EXPECT_FALSE(old.prefs().networkContainer.has_value());
}

TEST(MainWindow, PromptsAndDirectoryItemsShowTheirSettings) {
    ScratchDir dir;
    MainWindow w(dir.path().string());
    EXPECT_EQ(w.action(cmd::kExecuteShown)->text(), "  -> \"/var/hack/Dravend_mfs7 -s /var/hack/Kavrin.tcl\"");
    test::WhenDialog<PromptDialog>([](PromptDialog* d) {
        d->edit()->setText("/hack/start");
        d->accept();
    });
    w.action(cmd::kSetExecute)->trigger();
    EXPECT_EQ(w.prefs().serverScript, "/hack/start");
    EXPECT_EQ(w.action(cmd::kExecuteShown)->text(), "  -> \"/hack/start\"");
    // An "&" of the value is no mnemonic mark: the menu shows it.
    test::WhenDialog<PromptDialog>([](PromptDialog* d) {
        d->edit()->setText("/hack/start & sleep 1");
        d->accept();
    });
    w.action(cmd::kSetExecute)->trigger();
    EXPECT_EQ(w.prefs().serverScript, "/hack/start & sleep 1");
    // Qt shows "&&" in a menu text as one "&" and takes a single one as the mark of a shortcut
    // key. Only the menu text is doubled; the stored setting keeps the single "&".
    EXPECT_EQ(w.action(cmd::kExecuteShown)->text(), "  -> \"/hack/start && sleep 1\"");
    w.action(cmd::kClearExecute)->trigger();
    // Clearing goes back to the default script and does not leave an empty one.
    EXPECT_EQ(w.prefs().serverScript, kDefaultServerScript);

    test::WhenDialog<PromptDialog>([](PromptDialog* d) {
        d->edit()->setText("007");
        d->accept();
    });
    w.action(cmd::kInitialJump)->trigger();
    // The prompt takes leading zeros, so "007" becomes chunk 7, in the job settings and in the log
    // line alike.
    EXPECT_EQ(w.JobSettings().startChunk, 7u);
    EXPECT_NE(w.logText().find("Jumping 7 chunks...\n"), std::string::npos);
    test::WhenDialog<PromptDialog>([](PromptDialog* d) { d->reject(); });
    w.action(cmd::kSetLength)->trigger();
    // A cancelled prompt must leave the limit at 0 and log nothing. AskInteger answers -1 on
    // cancel, and storing that in an unsigned limit would turn it into a huge number.
    EXPECT_EQ(w.JobSettings().chunkLimit, 0u);
    EXPECT_EQ(w.logText().find("Process a total of"), std::string::npos);

    w.action(cmd::kVerbose2)->trigger();
    EXPECT_EQ(w.JobSettings().verbose, 2);
    EXPECT_FALSE(w.action(cmd::kVerbose0)->isChecked());
}

TEST(MainWindow, SelectionCommandsSaySorryAndStayIdle) {
    ScratchDir dir;
    MainWindow w(dir.path().string());
    w.showList()->addItems({"a", "b"});
    // Nothing is selected yet, so Get has no show to fetch and must refuse without going busy.
    QTest::mouseClick(w.getButton(), Qt::LeftButton);
    EXPECT_NE(w.logText().find("Sorry... You must select a show first...\n"), std::string::npos);
    EXPECT_FALSE(w.busy());
    // Selecting both rows gives the opposite mistake: Get Parts works on exactly one show, so two
    // are refused as well, with a message of its own.
    w.action(cmd::kSelectAll)->trigger();
    w.action(cmd::kGetParts)->trigger();
    EXPECT_NE(w.logText().find("Sorry... You must select a SINGLE show first...\n"), std::string::npos);
    EXPECT_FALSE(w.busy());
}

// Every file job through the picker writes what velmora-cli writes.
TEST(MainWindow, FileJobsThroughThePickerMatchTheCli) {
    ScratchDir dir;
    fs::create_directory(dir / "rec");
    fs::copy_file(kSample, dir / "rec" / "show.ty");
    struct Case {
        int command;
        const char* cliJob;
    } cases[] = {
        {cmd::kMultiplexFiles, "mux"}, {cmd::kVobMux, "vob"},        {cmd::kSplitFiles, "split"},
        {cmd::kMakeKeyFiles, "key"},   {cmd::kMultiplexNew, "mux-new"}, {cmd::kVobMuxNew, "vob-new"},
        {cmd::kSplitMultiplex, "split-mux"}, {cmd::kMatroskaFiles, "mkv"}, {cmd::kMp4Files, "mp4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cliJob);
        fs::path gui = dir / (std::string("gui-") + c.cliJob), cli = dir / (std::string("cli-") + c.cliJob);
        fs::create_directories(gui);
        fs::create_directories(cli);
        // The settings file is written before the window is made, because the window reads it at
        // its start. Each case gets an output directory of its own, so files from an earlier job
        // cannot hide a missing one.
        test::WriteText(dir / "Velmora.ini", "OUTDIR:" + gui.string() + "/\n");
        MainWindow w(dir.path().string());
        PickInNextPicker(dir / "rec" / "show.ty");
        w.action(c.command)->trigger();
        // The trigger returns with the picker closed and the job already under way. The window
        // must be busy at once, since the same button now means Abort, and the menus and the Close
        // button are locked until the job ends.
        ASSERT_TRUE(w.busy());
        EXPECT_EQ(w.getButton()->text(), "Abort");
        EXPECT_FALSE(w.closeButton()->isEnabled());
        EXPECT_FALSE(w.fileMenu()->menuAction()->isEnabled());
        ASSERT_TRUE(test::WaitFor([&] { return !w.busy(); }));
        EXPECT_EQ(w.getButton()->text(), "Get");
        EXPECT_TRUE(w.optionsMenu()->menuAction()->isEnabled());

        // The program is given by its full path, so no search of PATH is wanted: an installed copy
        // must not be compared by accident.
        ProcessResult r = RunProcess({test::BuiltProgram("velmora-cli").string(), c.cliJob, "--no-preferences",
                                      "-o", cli.string(), (dir / "rec" / "show.ty").string()},
                                     {.searchPath = false});
        ASSERT_EQ(r.status, 0) << r.err;
        test::ExpectSameOutputs(gui, cli);
        // The item text is a pattern with "%s" where the file goes. The check takes what stands
        // before it and appends the full path, so whatever follows the file name in the pattern is
        // not compared.
        const std::string item = FindJob(c.cliJob)->itemLog;  // the item line, with the file
        EXPECT_NE(w.logText().find(item.substr(0, item.find("%s")) + (dir / "rec" / "show.ty").string()),
                  std::string::npos)
            << w.logText();
        w.close();
    }
}

// "Edit KeyFile(s)" runs the cut editor on each key file and waits for it
// (Abort ends it); with "Do Quillcut Popup..." the command line is shown first.
TEST(MainWindow, EditKeyFilesRunsTheEditorOnEachFile) {
    if (!fs::exists(test::BuiltProgram("quillcut"))) GTEST_SKIP() << "quillcut is not built";
    ScratchDir dir;
    fs::copy_file(kSample, dir / "show.ty");
    MainWindow w(dir.path().string());
    // The key file is made by queueing the job directly, without the picker. It has to be finished
    // before the editor is tried, because the picker can only select a file that exists.
    ASSERT_TRUE(w.QueueFileJob(JobKind::kKey, {(dir / "show.ty").string()}));
    ASSERT_TRUE(test::WaitFor([&] { return !w.busy(); }));
    ASSERT_TRUE(fs::exists(dir / "show.ty.key"));

    w.action(cmd::kQuillcutPopup)->trigger();
    test::BoxRecorder boxes;
    PickInNextPicker(dir / "show.ty.key");
    w.action(cmd::kEditKeyFiles)->trigger();
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].caption, "Test");
    // The command line puts the program and the key file in separate quotes. The match begins at
    // the end of the program's path, so the directory it was built in does not matter.
    EXPECT_NE(boxes.boxes()[0].text.toStdString().find("quillcut\" \"" + (dir / "show.ty.key").string() + "\""),
              std::string::npos)
        << boxes.boxes()[0].text.toStdString();
    ASSERT_TRUE(w.busy());
    // An editor that shows its window stays until it is closed: Abort ends it.
    if (!test::WaitFor([&] { return !w.busy(); }, std::chrono::seconds(3)))
        QTest::mouseClick(w.getButton(), Qt::LeftButton);
    ASSERT_TRUE(test::WaitFor([&] { return !w.busy(); }, std::chrono::seconds(5)));
    EXPECT_NE(w.logText().find("\nEditing: " + (dir / "show.ty.key").string() + "\n"), std::string::npos);
    EXPECT_NE(w.logText().find("Done editing '" + (dir / "show.ty.key").string() + "'...\n"), std::string::npos);
}

// The transcoding mode chosen in the menu reaches the job: the window's
// output is velmora-cli's with the same mode. A Dolby source with a mode
// that cannot take it ends the job with a warning box.
TEST(MainWindow, TranscodeModeReachesTheJobAndDolbyWarnsInABox) {
    ScratchDir dir;
    const fs::path layer2 = dir / "series2.ty", dolby = dir / "dtivo.ty";
    fs::copy_file(kSample.parent_path() / "series2.ty", layer2);
    fs::copy_file(kSample, dolby);
    fs::path gui = dir / "gui", cli = dir / "cli";
    fs::create_directories(gui);
    fs::create_directories(cli);
    test::WriteText(dir / "Velmora.ini", "OUTDIR:" + gui.string() + "/\n");
    MainWindow w(dir.path().string());
    w.action(cmd::kTranscode8)->trigger();
    PickInNextPicker(layer2);
    w.action(cmd::kMultiplexFiles)->trigger();
    ASSERT_TRUE(test::WaitFor([&] { return !w.busy(); }));
    ProcessResult r = RunProcess({test::BuiltProgram("velmora-cli").string(), "mux", "--no-preferences",
                                  "--transcode", "8", "-o", cli.string(), layer2.string()},
                                 {.searchPath = false});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string mpg = "series2.ty.mpg";
    // Equal bytes alone would not be enough, as both programs might ignore the mode in the same
    // way. Naming the codec shows that the audio really came out as ac3.
    EXPECT_EQ(test::FfprobeStreams(gui / mpg, "codec_name", {"-select_streams", "a"}).out, "ac3\n");
    EXPECT_TRUE(test::SameBytes(test::ReadFile(gui / mpg), test::ReadFile(cli / mpg)));

    // Recording starts only now, so the count of one belongs to the Dolby job alone and not to the
    // transcoding before it.
    test::BoxRecorder boxes;
    w.action(cmd::kTranscode5)->trigger();
    PickInNextPicker(dolby);
    w.action(cmd::kMultiplexFiles)->trigger();
    // The wait covers both the idle window and the box, since the test should not rely on which of
    // them comes first.
    ASSERT_TRUE(test::WaitFor([&] { return !w.busy() && !boxes.boxes().empty(); }));
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].caption, "Velmora");
    EXPECT_EQ(boxes.boxes()[0].text, "\n\nERROR: You can not transcode a Dolby Audio source!\nLeaving...\n\n");
    EXPECT_NE(w.logText().find("You can not transcode a Dolby Audio source!"), std::string::npos);
}

// "Find Commercials" through the picker proposes the cut file velmora-cli
// adbreaks proposes for the same recording: on key frames, and exact to the
// picture with the option set.
TEST(MainWindow, FindCommercialsProposesTheCutFileOfTheCli) {
    // The recording is generated here with one "a" stretch between two "s" stretches, which is why
    // exactly one cut is expected in the log below.
    ScratchDir dir;
    const fs::path rec = dir / "ads.ty";
    ProcessResult made = RunProcess({test::BuiltProgram("tygen").string(), "--family", "dtivo", "--program",
                                     "s60,a15,s60", "--out", rec.string()},
                                    {.searchPath = false});
    ASSERT_TRUE(made.Succeeded()) << made.Outcome() << made.err;
    struct Case {
        const char* name;
        bool exact;
        std::vector<std::string> cliOptions;
    } cases[] = {{"key frames", false, {}}, {"exact", true, {"--ad-exact"}}};
    // Slot 0 keeps the cut file made on key frames and slot 1 the exact one, for the comparison
    // after the loop.
    std::string cutFiles[2];
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case name becomes part of the directory name, so the first case also takes a path
        // with a space, "gui-key frames", through the OUTDIR line and the command line.
        fs::path gui = dir / (std::string("gui-") + c.name), cli = dir / (std::string("cli-") + c.name);
        fs::create_directories(gui);
        fs::create_directories(cli);
        // Rewriting the file in each turn also drops any other setting, so the exact option starts
        // unchecked in both cases and is switched on only through the menu.
        test::WriteText(dir / "Velmora.ini", "OUTDIR:" + gui.string() + "/\n");
        MainWindow w(dir.path().string());
        EXPECT_EQ(w.action(cmd::kFindCommercials)->text(), "  Find &Commercials");
        EXPECT_EQ(w.action(cmd::kAdExact)->text(), "Find Commercials E&xact to the Picture");
        EXPECT_FALSE(w.action(cmd::kAdExact)->isChecked());
        if (c.exact) w.action(cmd::kAdExact)->trigger();
        PickInNextPicker(rec);
        w.action(cmd::kFindCommercials)->trigger();
        ASSERT_TRUE(w.busy());
        EXPECT_EQ(w.getButton()->text(), "Abort");
        ASSERT_TRUE(test::WaitFor([&] { return !w.busy(); }, std::chrono::seconds(120)));
        std::vector<std::string> args = {test::BuiltProgram("velmora-cli").string(), "adbreaks", "--no-preferences"};
        args.insert(args.end(), c.cliOptions.begin(), c.cliOptions.end());
        args.insert(args.end(), {"-o", cli.string(), rec.string()});
        ProcessResult r = RunProcess(args, {.searchPath = false});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        // This must hold before the comparison below: the CLI writes the cut file and nothing
        // else, so an equal listing means the window wrote just that file too.
        ASSERT_EQ(test::FilesIn(cli), std::vector<std::string>{"ads.ty.cut"});
        EXPECT_EQ(test::FilesIn(gui), test::FilesIn(cli)) << w.logText();
        EXPECT_TRUE(test::SameBytes(test::ReadFile(gui / "ads.ty.cut"), test::ReadFile(cli / "ads.ty.cut")));
        EXPECT_NE(w.logText().find("1 cut proposed in " + (gui / "ads.ty.cut").string()), std::string::npos)
            << w.logText();
        cutFiles[c.exact ? 1 : 0] = test::ReadText(gui / "ads.ty.cut");
    }
    EXPECT_NE(cutFiles[0], cutFiles[1]);  // the option reached the job
}

// "Split File(s)" follows the network mode: elementary streams, or in the
// Multiplex modes what a Get would write.
TEST(MainWindow, SplitFollowsTheNetworkMode) {
    struct Case {
        const char* mode;
        const char* written;
    } cases[] = {{"MODE:VSPLIT", "show.ty.m2v"},
                 {"MODE:MULTIPLEX", "show.ty.mpg"},
                 {"MODE:MKV", "show.ty.mkv"},
                 {"MODE:MP4", "show.ty.mp4"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        ScratchDir dir;
        fs::copy_file(kSample, dir / "show.ty");
        // The file holds only the mode and no OUTDIR. The outputs then appear next to the
        // recording and the settings, which is why the count below includes those two.
        test::WriteText(dir / "Velmora.ini", std::string(c.mode) + "\n");
        MainWindow w(dir.path().string());
        PickInNextPicker(dir / "show.ty");
        w.action(cmd::kSplitFiles)->trigger();
        ASSERT_TRUE(test::WaitFor([&] { return !w.busy(); }));
        EXPECT_NE(w.logText().find("Splitting (with cuts): " + (dir / "show.ty").string()), std::string::npos);
        EXPECT_TRUE(fs::exists(dir / c.written)) << w.logText();
        std::vector<std::string> outputs = test::FilesIn(dir.path());
        // The recording, the settings and what the mode writes (video and audio when split).
        EXPECT_EQ(outputs.size(), c.written == std::string("show.ty.m2v") ? 4u : 3u) << testing::PrintToString(outputs);
    }
}

// A job long enough to close or abort in its middle: many names (hard
// links) of one 40 MiB recording, each a file of its own.
class LongJob : public ::testing::Test {
protected:
    // The recording is made once for all tests of the suite because it is costly. A failure is
    // kept in error_ and not reported here; each test asserts that it is empty before doing
    // anything else.
    static void SetUpTestSuite() {
        store_ = new ScratchDir;
        ProcessResult r = RunProcess({test::BuiltProgram("tygen").string(), "--family", "dtivo", "--seconds", "20",
                                      "--megabytes", "40", "--out", (store_->path() / "long.ty").string()},
                                     {.searchPath = false});
        error_ = r.Succeeded() ? "" : r.Outcome() + r.err;
    }
    static void TearDownTestSuite() {
        delete store_;
        store_ = nullptr;
    }
    // Each file is a hard link, so 200 of them take the space of one 40 MiB recording and not of
    // 200. Creating a link fails if its name is taken, so the directory must be cleared before a
    // second call in the same test.
    std::vector<std::string> Files(int count) {
        std::vector<std::string> files;
        for (int i = 0; i < count; ++i) {
            fs::path p = dir_ / ("part" + std::to_string(i) + ".ty");
            fs::create_hard_link(store_->path() / "long.ty", p);
            files.push_back(p.string());
        }
        return files;
    }
    // The outputs of kind `ext` the job wrote.
    std::vector<std::string> Outputs(const std::string& ext) {
        // These are bare file names, not paths; callers join them with dir_.
        std::vector<std::string> out;
        for (const std::string& f : test::FilesIn(dir_.path()))
            if (f.ends_with(ext)) out.push_back(f);
        return out;
    }
    static ScratchDir* store_;
    static std::string error_;
    ScratchDir dir_;
};
ScratchDir* LongJob::store_ = nullptr;
std::string LongJob::error_;

TEST_F(LongJob, ClosingDuringAMuxWaitsForAWholeProgramStream) {
    ASSERT_EQ(error_, "");
    auto w = std::make_unique<MainWindow>(dir_.path().string());
    w->show();
    ASSERT_TRUE(w->QueueFileJob(JobKind::kMux, Files(200)));
    // Two outputs mean the job has moved past its first file, with most of the 200 still to come.
    // The close below then lands in the middle of the work, not before it or after it.
    ASSERT_TRUE(test::WaitFor([&] { return Outputs(".mpg").size() >= 2; }));
    ASSERT_TRUE(w->busy());
    // The first close is refused but remembered: the window stays up with "Closing" in its status
    // line, and the wait below sees it disappear without a second call.
    EXPECT_FALSE(w->close());  // not yet: the job closes its output first
    EXPECT_TRUE(w->isVisible());
    EXPECT_NE(w->statusLine()->text().toStdString().find("Closing"), std::string::npos);
    ASSERT_TRUE(test::WaitFor([&] { return !w->isVisible(); }, std::chrono::seconds(10)));
    EXPECT_FALSE(w->busy());
    std::vector<std::string> outputs = Outputs(".mpg");
    ASSERT_LT(outputs.size(), 200u);  // the job was stopped
    for (const std::string& f : outputs) {
        std::vector<uint8_t> mpg = test::ReadFile(dir_ / f);
        ASSERT_GT(mpg.size(), 4u) << f;
        // The bytes 00 00 01 B9 are the end code of an MPEG program stream. Finding them at the
        // end of each output shows that even the interrupted one was finished properly and not cut
        // off.
        EXPECT_EQ(std::vector<uint8_t>(mpg.end() - 4, mpg.end()), (std::vector<uint8_t>{0, 0, 1, 0xB9})) << f;
    }
    // The one being written when the window closed decodes too.
    std::sort(outputs.begin(), outputs.end(), [&](const std::string& a, const std::string& b) {
        return fs::last_write_time(dir_ / a) < fs::last_write_time(dir_ / b);
    });
    EXPECT_EQ(test::FfmpegDecodeErrors(dir_ / outputs.back()), "");
    EXPECT_TRUE(fs::exists(dir_ / "Velmora.ini"));  // saved once the job had ended
}

TEST_F(LongJob, AbortEndsAnyFileJobAndTheWindowIsIdleAgain) {
    ASSERT_EQ(error_, "");
    // "Split File(s)", "Key" and Matroska too: every job can be aborted.
    for (JobKind kind : {JobKind::kSplit, JobKind::kKey, JobKind::kMkv}) {
        MainWindow w(dir_.path().string());
        std::vector<std::string> files = Files(200);
        ASSERT_TRUE(w.QueueFileJob(kind, files));
        EXPECT_EQ(w.getButton()->text(), "Abort");
        EXPECT_TRUE(w.getButton()->isEnabled());
        // The directory starts with the 200 inputs, so this waits for at least two files beyond
        // them, a sign that the job is running and writing when Abort is clicked.
        ASSERT_TRUE(test::WaitFor([&] { return test::FilesIn(dir_.path()).size() > files.size() + 1; }));
        QTest::mouseClick(w.getButton(), Qt::LeftButton);
        auto t0 = std::chrono::steady_clock::now();
        ASSERT_TRUE(test::WaitFor([&] { return !w.busy(); }, std::chrono::seconds(5)));
        // The wait above allows five seconds so that a slow abort is still measured; the actual
        // demand is that the job ends in less than two.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
        EXPECT_NE(w.logText().find("Aborting processing....\n"), std::string::npos);
        EXPECT_EQ(w.logText().find(files.back()), std::string::npos);  // the last file was not started
        EXPECT_EQ(w.getButton()->text(), "Get");
        // The directory is emptied for the next kind, since Files(200) makes the same names again.
        // The recording itself survives, as removing a hard link leaves the one in store_ in
        // place.
        for (const std::string& f : test::FilesIn(dir_.path())) fs::remove(dir_ / f);
    }
}

}  // namespace
}  // namespace velmora
