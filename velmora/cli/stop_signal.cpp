/*
 * Turns a stop signal or an elapsed time limit into one callback on an ordinary thread: the
 * handler only stores a flag, which the watcher thread polls.
 */
#include "velmora/cli/stop_signal.h"

#include <signal.h>

#include <atomic>
#include <chrono>

namespace velmora {

namespace {

// Set by the handler, read by the watcher thread: an atomic, not a volatile
// flag. Lock-free, so the handler may store it.
std::atomic<int> gStopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

void OnStopSignal(int) { gStopSignal.store(1); }

}  // namespace

void CatchStopSignals(void (*handler)(int)) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    // Restores the default action as the handler is entered. This happens for each signal
    // separately, so SIGTERM after SIGINT still reaches the handler.
    sa.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

StopSignalWatch::StopSignalWatch(std::function<void()> onStop, int seconds) {
    CatchStopSignals(OnStopSignal);
    thread_ = std::thread([this, onStop = std::move(onStop), seconds] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        std::unique_lock<std::mutex> lock(mutex_);
        while (!finished_) {
            if (gStopSignal.load() != 0 || (seconds > 0 && std::chrono::steady_clock::now() >= end)) {
                onStop();
                return;
            }
            wake_.wait_for(lock, std::chrono::milliseconds(50));
        }
    });
}

StopSignalWatch::~StopSignalWatch() {
    {
        // Without the mutex the change could fall between the watcher's test and its wait, and the
        // wake-up would be lost.
        std::lock_guard<std::mutex> lock(mutex_);
        finished_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

}  // namespace velmora
