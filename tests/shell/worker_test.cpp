// The worker: one job at a time, Abort reaching a running job and the items
// after it, JobDone after every job and never after Shutdown.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "velmora/jobs/worker.h"
#include "velmora/jobs/worker_jobs.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;

// Collects what the worker reports. The mutex guards log and done because jobs run on another
// thread than the test. Tests read both fields directly, but only after WaitDone or the end of the
// worker. Each test declares its listener before its worker, so the worker is destroyed first and
// its reference stays valid.
class CountingListener : public WorkerListener {
public:
    void AppendLog(std::string_view text) override {
        std::lock_guard<std::mutex> lock(mutex);
        log.append(text);
    }
    void JobDone() override {
        std::lock_guard<std::mutex> lock(mutex);
        ++done;
        changed.notify_all();
    }
    // n is the total since the listener was made, not a number of further jobs: the second job is
    // awaited with WaitDone(2). A JobDone that came before the call still counts, since the
    // predicate is tested before sleeping. Returns false after 5 seconds.
    bool WaitDone(int n) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, 5s, [&] { return done >= n; });
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::string log;
    int done = 0;
};

TEST(Worker, OneJobAtATimeAndJobDoneAfterEach) {
    CountingListener listener;
    Worker worker(listener);
    std::atomic<bool> release{false};
    std::atomic<std::thread::id> ranOn{};
    ASSERT_TRUE(worker.Queue([&](WorkerTask&) {
        ranOn = std::this_thread::get_id();
        while (!release) std::this_thread::sleep_for(1ms);
    }));
    // The first job spins until release is set, so the worker is certain to be occupied for both
    // checks.
    EXPECT_TRUE(worker.busy());
    EXPECT_FALSE(worker.Queue([](WorkerTask&) {}));  // refused while one runs
    release = true;
    ASSERT_TRUE(listener.WaitDone(1));
    EXPECT_NE(ranOn.load(), std::this_thread::get_id());
    // JobDone is not taken as proof that Queue will accept again; the tests ask for idleness
    // before queueing the next job.
    ASSERT_TRUE(worker.WaitIdle(1s));
    EXPECT_TRUE(worker.Queue([](WorkerTask& t) { t.listener().AppendLog("second\n"); }));
    ASSERT_TRUE(listener.WaitDone(2));
    EXPECT_EQ(listener.log, "second\n");
}

TEST(Worker, AbortStopsTheRunningItemAndTheRest) {
    CountingListener listener;
    Worker worker(listener);
    std::atomic<int> started{0};
    std::atomic<bool> stopCalled{false};
    ASSERT_TRUE(worker.Queue([&](WorkerTask& task) {
        for (int item = 0; item < 3 && !task.aborted(); ++item) {
            ++started;
            // The result is kept in a named variable so that it lives to the end of this
            // iteration; an unnamed temporary would be destroyed at once.
            auto stop = task.OnAbort([&] { stopCalled = true; });
            while (!task.aborted()) std::this_thread::sleep_for(1ms);
        }
    }));
    while (started == 0) std::this_thread::sleep_for(1ms);
    auto t0 = std::chrono::steady_clock::now();
    worker.Abort();
    ASSERT_TRUE(listener.WaitDone(1));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
    // The job tests aborted() before each of its three items, so an abort during the first leaves
    // the count at 1.
    EXPECT_EQ(started.load(), 1);
    EXPECT_TRUE(stopCalled.load());
    // The next job starts with a fresh run flag.
    std::atomic<bool> ranClean{false};
    ASSERT_TRUE(worker.WaitIdle(1s));
    // ranClean starts false, so the final check fails both when the job never ran and when it saw
    // an old abort.
    ASSERT_TRUE(worker.Queue([&](WorkerTask& t) { ranClean = !t.aborted(); }));
    ASSERT_TRUE(listener.WaitDone(2));
    EXPECT_TRUE(ranClean.load());
}

TEST(Worker, ShutdownAbortsWaitsAndSendsNothing) {
    CountingListener listener;
    std::atomic<bool> started{false}, closedOutputs{false};
    {
        Worker worker(listener);
        ASSERT_TRUE(worker.Queue([&](WorkerTask& task) {
            started = true;
            while (!task.aborted()) std::this_thread::sleep_for(1ms);
            // Without this delay, a Shutdown that signals the job but does not wait for it could
            // still find closedOutputs set.
            std::this_thread::sleep_for(20ms);  // closing its files
            closedOutputs = true;
        }));
        while (!started) std::this_thread::sleep_for(1ms);
        worker.Shutdown();
        EXPECT_TRUE(closedOutputs.load());
        EXPECT_FALSE(worker.Queue([](WorkerTask&) {}));
    }
    EXPECT_EQ(listener.done, 0);
}

TEST(Worker, AbortRightAfterQueueIsNotLost) {
    // Abort may come before the worker thread has picked the job up.
    CountingListener listener;
    Worker worker(listener);
    // Repeated because the outcome depends on thread timing. The count runs on, so round 3 waits
    // for a total of 3.
    for (int i = 1; i <= 20; ++i) {
        ASSERT_TRUE(worker.WaitIdle(2s));
        ASSERT_TRUE(worker.Queue([](WorkerTask& t) {
            // The limit is longer than WaitDone's 5 seconds, so a lost abort fails the test, yet
            // the job still ends by itself.
            auto end = std::chrono::steady_clock::now() + 10s;
            while (!t.aborted() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
            if (!t.aborted()) t.listener().AppendLog("abort lost\n");
        }));
        worker.Abort();
        ASSERT_TRUE(listener.WaitDone(i));
    }
    EXPECT_EQ(listener.log, "");
}

TEST(Worker, EditorJobSaysWhatIsMissingAndStopsAtAbort) {
    CountingListener listener;
    Worker worker(listener);
    ASSERT_TRUE(worker.Queue(EditKeyFilesJob({"a.ty.key", "b.ty.key"}, {})));
    ASSERT_TRUE(listener.WaitDone(1));
    EXPECT_NE(listener.log.find("\nEditing: a.ty.key\nERROR: cannot find quillcut"), std::string::npos)
        << listener.log;
    EXPECT_NE(listener.log.find("Done editing 'b.ty.key'...\n"), std::string::npos);

    // An editor that does not end by itself is ended by Abort; the second file is not started.
    listener.log.clear();
    ASSERT_TRUE(worker.WaitIdle(1s));
    // The program gets the file name as its argument, so these names mean sleeping 60 and 61
    // seconds, far beyond WaitDone's limit unless Abort ends it.
    ASSERT_TRUE(worker.Queue(EditKeyFilesJob({"60", "61"}, "/bin/sleep")));
    std::this_thread::sleep_for(100ms);
    auto t0 = std::chrono::steady_clock::now();
    worker.Abort();
    ASSERT_TRUE(listener.WaitDone(2));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    EXPECT_NE(listener.log.find("Done editing '60'"), std::string::npos);
    EXPECT_EQ(listener.log.find("Editing: 61"), std::string::npos);
}

}  // namespace
}  // namespace velmora
