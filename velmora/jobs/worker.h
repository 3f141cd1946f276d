// The one worker thread of the main window (and of any front end that wants
// the same): one job at a time, run item by item on its own thread, with an
// Abort that reaches every kind of job. A job is queued only while the
// worker is idle; the front end stays busy until JobDone.
//
//   Worker worker(listener);               // the thread waits for a job
//   worker.Queue(FileJob(record));         // false while a job runs
//   worker.Abort();                        // from any thread
//   worker.Shutdown();                     // abort, wait, end the thread
//
// The listener is called on the worker thread only; a window turns its
// calls into queued signals, so the worker never waits for the window.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/trace.h"

namespace velmora {

// What the worker tells its front end, on the worker thread.
class WorkerListener : public JobReport {
public:
    // The job has ended (every output closed): leave the busy state.
    virtual void JobDone() = 0;
    // A transfer ended: the free space changed.
    virtual void TransferDone() {}
};

// The running job's side of the worker.
class WorkerTask {
public:
    explicit WorkerTask(WorkerListener& listener) : listener_(listener) {}
    WorkerTask(const WorkerTask&) = delete;
    WorkerTask& operator=(const WorkerTask&) = delete;

    WorkerListener& listener() { return listener_; }
    // Cleared by Abort: loops that poll a run flag take this one.
    const std::atomic<bool>& running() const { return running_; }
    bool aborted() const { return !running_.load(); }

    // While the returned handle lives, Abort calls `stop` (on the thread that
    // aborts); when Abort has come already, `stop` is called at once.
    class StopHandle {
    public:
        StopHandle() = default;
        StopHandle(StopHandle&& other) noexcept : task_(other.task_), id_(other.id_) { other.task_ = nullptr; }
        StopHandle& operator=(StopHandle&&) = delete;
        ~StopHandle();

    private:
        friend class WorkerTask;
        StopHandle(WorkerTask* task, int id) : task_(task), id_(id) {}
        WorkerTask* task_ = nullptr;
        int id_ = 0;
    };
    [[nodiscard]] StopHandle OnAbort(std::function<void()> stop);

    void Abort();

private:
    WorkerListener& listener_;
    std::atomic<bool> running_{true};
    std::mutex mutex_;
    int nextId_ = 1;
    std::vector<std::pair<int, std::function<void()>>> stops_;
};

class Worker {
public:
    using Job = std::function<void(WorkerTask&)>;

    explicit Worker(WorkerListener& listener);
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Starts `job`; false (and nothing queued) while another is queued or running.
    bool Queue(Job job);
    // Ends the running job early: its items stop at their next check and
    // close their outputs; no further item starts. Any thread.
    void Abort();
    // True from Queue until the job has ended.
    bool busy() const;
    // Waits until no job runs; false when `limit` passed first.
    bool WaitIdle(std::chrono::milliseconds limit) const;
    // Aborts the running job, waits for it to end and ends the thread. No
    // listener call follows once it returns; JobDone is not sent for a job
    // it cut short.
    void Shutdown();

private:
    void Run();

    WorkerListener& listener_;
    mutable std::mutex mutex_;
    mutable std::condition_variable wake_;
    mutable std::condition_variable idle_;
    Job pending_;
    bool busy_ = false;
    bool ending_ = false;
    WorkerTask* current_ = nullptr;
    // Abort came while the job was queued but not yet started: it starts aborted.
    bool abortQueued_ = false;
    std::thread thread_;
};

}  // namespace velmora
