// velmora-cli's stop signals: SIGINT and SIGTERM end a job cleanly (every
// file still closes its outputs); a second one ends the process at once.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace velmora {

// SIGINT and SIGTERM call `handler`, once each: the next one ends the process.
void CatchStopSignals(void (*handler)(int));

// For as long as it lives: a stop signal, or `seconds` passing when more
// than 0, calls `onStop` once from a watcher thread. The watcher looks at
// the signal flag every 50 ms (a handler cannot notify a condition variable)
// but is woken at once when the watch ends, so a finished job never waits
// out a poll interval.
class StopSignalWatch {
public:
    explicit StopSignalWatch(std::function<void()> onStop, int seconds = 0);
    ~StopSignalWatch();
    StopSignalWatch(const StopSignalWatch&) = delete;
    StopSignalWatch& operator=(const StopSignalWatch&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool finished_ = false;
    std::thread thread_;
};

}  // namespace velmora
