/*
 * Holds a worker's reports under one mutex until the window's thread fetches them. A ready signal
 * goes out when something arrives where nothing was waiting, and later arrivals join it silently.
 * So each signal must be answered by its Take method, or no further one of that kind follows.
 */
#include "velmora/shell/window_listener.h"

#include <utility>

#include "velmora/shell/shell_texts.h"

namespace velmora {

void WindowListener::AppendLog(std::string_view text) {
    bool first;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        first = log_.empty();
        log_.append(text);
        // What waits is kept to what the log could show anyway.
        if (log_.size() > 2 * kLogLimit) log_.erase(0, log_.size() - kLogLimit);
    }
    // Emitted after the lock is released: a directly connected slot calling TakeLog would
    // otherwise deadlock on the mutex.
    if (first) emit logReady();
}

void WindowListener::SetStatus(std::string_view text) {
    bool first;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        first = !statusPending_;
        // A newer status replaces one not yet fetched.
        status_.assign(text);
        statusPending_ = true;
    }
    if (first) emit statusReady();
}

void WindowListener::JobDone() { emit jobDone(); }
void WindowListener::TransferDone() { emit transferDone(); }

void WindowListener::Warn(std::string_view text) {
    bool first;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        first = warnings_.empty();
        // A job that warns on every file of a long list shows a few boxes, not hundreds.
        constexpr size_t kMaxWaiting = 8;
        if (warnings_.size() >= kMaxWaiting) return;
        warnings_.emplace_back(text);
    }
    if (first) emit warningReady();
}

// Call until it returns nothing: warnings still queued raise no new signal.
std::optional<std::string> WindowListener::TakeWarning() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (warnings_.empty()) return std::nullopt;
    std::string text = std::move(warnings_.front());
    warnings_.pop_front();
    return text;
}

std::string WindowListener::TakeLog() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(log_, std::string());
}

std::optional<std::string> WindowListener::TakeStatus() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!statusPending_) return std::nullopt;
    statusPending_ = false;
    return status_;
}

}  // namespace velmora
