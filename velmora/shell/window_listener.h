// The worker's reports turned into queued signals for the window's thread.
// Log and status text is gathered and handed over in one piece, so a job
// that logs thousands of lines a second costs the window one update per
// flush (the window flushes a few dozen times a second), not one per line.
#pragma once

#include <QObject>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "velmora/jobs/worker.h"

namespace velmora {

class WindowListener : public QObject, public WorkerListener {
    Q_OBJECT
public:
    using QObject::QObject;

    // WorkerListener, on the worker thread.
    void AppendLog(std::string_view text) override;
    void SetStatus(std::string_view text) override;
    void JobDone() override;
    void TransferDone() override;
    void Warn(std::string_view text) override;

    // On the window's thread: what arrived since the last call.
    std::string TakeLog();
    // The latest status text, if it changed since the last call.
    std::optional<std::string> TakeStatus();
    // The oldest warning not yet shown, if any.
    std::optional<std::string> TakeWarning();

signals:
    void logReady();
    void statusReady();
    void jobDone();
    void transferDone();
    void warningReady();

private:
    std::mutex mutex_;
    std::string log_;
    std::string status_;
    bool statusPending_ = false;
    std::deque<std::string> warnings_;
};

}  // namespace velmora
