// Measures how long the main window's event loop is kept from running while
// a job runs: a 1 ms timer notes the largest gap between its ticks.
//   shell_stall_probe mux FILE [VERBOSE]    a mux job of FILE (outputs in a temporary directory)
//   shell_stall_probe refresh [SHOWS]       Refresh of a show list of SHOWS (300) from a simulated TiVo
//   shell_stall_probe log [LINES]           a job's progress lines, one a second for ten hours (36,000)
//                                           by default, through the window's log: its largest size and
//                                           the time per line at the start and at the end
// Prints the longest stall, the 99th percentile gap and the job's wall time,
// and how the window's thread spent the longest stall (from the scheduler's
// own counts): running, waiting for a CPU, or asleep (blocked, or waiting
// for the next tick). Running means our code held the thread; waiting for
// a CPU means the machine was too loaded to run it.
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QTimer>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "velmora/shell/main_window.h"
#include "velmora/shell/menu_ids.h"
#include "simulator.h"

namespace {

// The calling thread's time on a CPU and waiting for one, in ns.
struct SchedTimes {
    int64_t running = 0;
    int64_t waiting = 0;
};
SchedTimes ThreadSchedTimes() {
    SchedTimes t;
    if (FILE* f = std::fopen("/proc/thread-self/schedstat", "r")) {
        long long run = 0, wait = 0;
        if (std::fscanf(f, "%lld %lld", &run, &wait) == 2) t = {run, wait};
        std::fclose(f);
    }
    return t;
}

struct Probe {
    QElapsedTimer clock;
    qint64 last = 0;
    SchedTimes lastSched;
    std::vector<qint64> gaps;
    qint64 longestAt = 0;  // when the longest gap ended, from the start
    qint64 longest = 0;
    SchedTimes longestSched;  // what the thread did during the longest gap
    SchedTimes first, end;    // at the start and at the end, for the totals
    double seconds = 0;       // how long the job ran
    void Start(QTimer& t) {
        clock.start();
        last = clock.nsecsElapsed();
        lastSched = first = ThreadSchedTimes();
        QObject::connect(&t, &QTimer::timeout, [this] { Tick(); });
        t.setTimerType(Qt::PreciseTimer);
        t.start(1);
    }
    void Tick() {
        qint64 now = clock.nsecsElapsed();
        SchedTimes sched = ThreadSchedTimes();
        gaps.push_back(now - last);
        if (now - last > longest) {
            longest = now - last, longestAt = now;
            longestSched = {sched.running - lastSched.running, sched.waiting - lastSched.waiting};
        }
        last = now;
        lastSched = sched;
    }
    // The time since the last tick counts as a gap too: the job's end is
    // shown (a Refresh rebuilds the list) before the window is idle.
    void Stop(QTimer& t) {
        Tick();
        t.stop();
        end = ThreadSchedTimes();
        seconds = clock.nsecsElapsed() / 1e9;
    }
    void Print(const char* what) {
        std::sort(gaps.begin(), gaps.end());
        double longestMs = gaps.empty() ? 0 : gaps.back() / 1e6;
        double p99 = gaps.empty() ? 0 : gaps[gaps.size() * 99 / 100] / 1e6;
        const double runMs = longestSched.running / 1e6, waitMs = longestSched.waiting / 1e6;
        std::printf("%s: longest event-loop stall %.1f ms (ending %.2f s into the job; %.1f ms running, %.1f ms "
                    "waiting for a CPU, %.1f ms asleep), 99th percentile %.2f ms, %zu ticks, job %.2f s\n",
                    what, longestMs, longestAt / 1e9, runMs, waitMs, std::max(0.0, longestMs - runMs - waitMs), p99,
                    gaps.size(), seconds);
        std::printf("  the window's thread over the job: %.1f ms running, %.1f ms waiting for a CPU\n",
                    (end.running - first.running) / 1e6, (end.waiting - first.waiting) / 1e6);
    }
};

// The bounded append of the real window's log over a long job.
int LogProbe(int lines) {
    std::string dir = (std::filesystem::temp_directory_path() / ("log-probe-" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(dir);
    velmora::MainWindow w(dir);
    w.show();
    size_t largest = 0;
    const int tenth = std::max(1, lines / 10);
    double firstNs = 0, lastNs = 0;
    char line[160];
    QElapsedTimer t;
    for (int i = 0; i < lines; ++i) {
        std::snprintf(line, sizeof line,
                      "show: looping total = %d meg (%d sec) [2.17 m/s] 00:%02d:%02d remaining...\n", i / 2, i,
                      (i / 60) % 60, i % 60);
        t.start();
        w.AppendLog(line);
        QApplication::processEvents();
        double ns = static_cast<double>(t.nsecsElapsed());
        if (i < tenth) firstNs += ns;
        if (i >= lines - tenth) lastNs += ns;
        largest = std::max(largest, w.logText().size());
    }
    std::printf("log of %d lines: largest %zu characters, %.1f us a line in the first tenth, %.1f us in the last\n",
                lines, largest, firstNs / tenth / 1e3, lastNs / tenth / 1e3);
    std::filesystem::remove_all(dir);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "log") == 0) return LogProbe(argc > 2 ? std::atoi(argv[2]) : 36000);
    const bool refresh = argc >= 2 && std::strcmp(argv[1], "refresh") == 0;
    // The file job by its velmora-cli word: mux, mkv, mp4.
    const velmora::JobInfo* job = argc >= 2 ? velmora::FindJob(argv[1]) : nullptr;
    const bool fileJob = job != nullptr && (job->kind == velmora::JobKind::kMux || job->kind == velmora::JobKind::kMkv ||
                                            job->kind == velmora::JobKind::kMp4);
    if (!refresh && (argc < 3 || !fileJob)) {
        std::fprintf(stderr, "usage: shell_stall_probe mux|mkv|mp4 FILE [VERBOSE] | refresh [SHOWS]\n");
        return 2;
    }
    std::string dir = (std::filesystem::temp_directory_path() / ("stall-probe-" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(dir);
    int verbose = !refresh && argc > 3 ? std::atoi(argv[3]) : 0;
    tivosim::Simulator sim;
    size_t shows = refresh && argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 300;
    if (refresh) {
        tivosim::SimOptions o;
        o.dir = dir;
        o.port = 0;
        o.telnetPort = 0;
        o.faults.oversizedList = shows;
        std::string error;
        if (!sim.Start(o, error)) {
            std::fprintf(stderr, "shell_stall_probe: %s\n", error.c_str());
            return 1;
        }
    }
    {
        // The outputs go into the temporary directory.
        FILE* ini = std::fopen((dir + "/Velmora.ini").c_str(), "w");
        if (ini == nullptr) return 1;
        std::fprintf(ini, "OUTDIR:%s/\nADDR:127.0.0.1\nTIVOPORT:%d\n", dir.c_str(), int(sim.port()));
        std::fclose(ini);
    }
    {
        velmora::MainWindow w(dir);
        w.show();
        // The verbose level is a menu choice; picked as a user would.
        const int levels[] = {velmora::cmd::kVerbose0, velmora::cmd::kVerbose1, velmora::cmd::kVerbose2,
                              velmora::cmd::kVerbose3};
        w.action(levels[std::clamp(verbose, 0, 3)])->trigger();
        Probe probe;
        QTimer tick;
        // The measurement ends with the job: quitting closes the window,
        // which saves its preferences (a wait for the disk that is no stall
        // of a running job).
        QObject::connect(&w, &velmora::MainWindow::idle, &app, [&] {
            probe.Stop(tick);
            QTimer::singleShot(0, &app, &QApplication::quit);
        });
        QTimer::singleShot(0, [&] {
            probe.Start(tick);
            if (refresh) w.action(velmora::cmd::kRefresh)->trigger();
            else if (!w.QueueFileJob(job->kind, {argv[2]})) app.quit();
        });
        app.exec();
        std::string what = refresh ? "refresh of " + std::to_string(w.showList()->count()) + " shows"
                                   : std::string(argv[1]) + (verbose > 0 ? ", verbose log" : "");
        probe.Print(what.c_str());
    }
    std::filesystem::remove_all(dir);
    return 0;
}
