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
    if (first) emit logReady();
}

void WindowListener::SetStatus(std::string_view text) {
    bool first;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        first = !statusPending_;
        status_.assign(text);
        statusPending_ = true;
    }
    if (first) emit statusReady();
}

void WindowListener::JobDone() { emit jobDone(); }
void WindowListener::TransferDone() { emit transferDone(); }

std::string WindowListener::TakeLog() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(log_, std::string());
}

std::string WindowListener::TakeStatus() {
    std::lock_guard<std::mutex> lock(mutex_);
    statusPending_ = false;
    return status_;
}

}  // namespace velmora
