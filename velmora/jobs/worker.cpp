/*
 * Runs queued jobs one at a time on a single thread and lets other threads stop them. Queue fills
 * the one pending slot and wakes Run, which publishes the job's task through current_ and calls
 * the job with the lock released. Abort and Shutdown reach the task through that pointer under the
 * mutex Run needs to clear it, so the task outlives their call.
 */
#include "velmora/jobs/worker.h"

#include <algorithm>
#include <utility>

namespace velmora {

WorkerTask::StopHandle::~StopHandle() {
    if (task_ == nullptr) return;
    // Waits out an Abort in progress, so the callback cannot run once the handle is gone.
    std::lock_guard<std::mutex> lock(task_->mutex_);
    auto& stops = task_->stops_;
    stops.erase(std::remove_if(stops.begin(), stops.end(), [&](const auto& s) { return s.first == id_; }),
                stops.end());
}

WorkerTask::StopHandle WorkerTask::OnAbort(std::function<void()> stop) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Tested under the lock Abort holds, so a stop is either listed before Abort walks the
        // list or called below.
        if (running_.load()) {
            int id = nextId_++;
            stops_.emplace_back(id, std::move(stop));
            return StopHandle(this, id);
        }
    }
    stop();
    return StopHandle();
}

void WorkerTask::Abort() {
    std::lock_guard<std::mutex> lock(mutex_);
    // The list is kept, so a second Abort calls the remaining stops again.
    running_ = false;
    // Called under the lock, so no handle can go (and its target with it) meanwhile.
    for (auto& s : stops_) s.second();
}

Worker::Worker(WorkerListener& listener) : listener_(listener) { thread_ = std::thread([this] { Run(); }); }

Worker::~Worker() { Shutdown(); }

bool Worker::Queue(Job job) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (busy_ || ending_ || !job) return false;
    pending_ = std::move(job);
    busy_ = true;
    wake_.notify_one();
    return true;
}

void Worker::Abort() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (current_ != nullptr) {
        current_->Abort();
    } else if (pending_ != nullptr) {
        abortQueued_ = true;
    }
}

bool Worker::busy() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return busy_;
}

bool Worker::WaitIdle(std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return idle_.wait_for(lock, limit, [&] { return !busy_; });
}

void Worker::Shutdown() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Lets the destructor follow an explicit Shutdown.
        if (!thread_.joinable()) return;
        ending_ = true;
        if (current_ != nullptr) current_->Abort();
        pending_ = nullptr;
        wake_.notify_one();
    }
    // Joined without the lock, because Run must retake it to finish.
    thread_.join();
}

void Worker::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return ending_ || pending_ != nullptr; });
        if (ending_) break;
        Job job = std::move(pending_);
        pending_ = nullptr;
        WorkerTask task(listener_);
        if (abortQueued_) task.Abort();
        abortQueued_ = false;
        current_ = &task;
        lock.unlock();
        job(task);
        lock.lock();
        current_ = nullptr;
        busy_ = false;
        idle_.notify_all();
        if (!ending_) {
            // Idle before it is told, so the next job can be queued at once.
            lock.unlock();
            listener_.JobDone();
            lock.lock();
        }
    }
    // A queued job dropped by Shutdown left this set; clearing it releases WaitIdle.
    busy_ = false;
    idle_.notify_all();
}

}  // namespace velmora
