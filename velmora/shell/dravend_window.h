// "Dravend Output Window": what the TiVo's shell prints while the server
// runs, mirrored from the telnet thread. The session runs on a thread of
// its own; the window shows its text (bounded, carriage returns rewinding
// the line) through queued updates, one per turn of the event loop.
#pragma once

#include <QDialog>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "velmora/net/telnet_session.h"

class QPlainTextEdit;
class QTimer;

namespace velmora {

class DravendWindow : public QDialog, public TelnetView {
    Q_OBJECT
public:
    explicit DravendWindow(QWidget* parent = nullptr);
    ~DravendWindow() override;  // Stop() and wait for the thread

    QPlainTextEdit* text() const { return text_; }
    // True while a telnet session runs (or is being ended).
    bool running() const { return running_.load(); }
    // Starts the session on its own thread; false when one runs already.
    bool Start(TelnetConfig config);
    // Asks the session to end; it closes the connection within a poll pass.
    void Stop() { running_ = false; }

    // TelnetView, on the telnet thread.
    void OutputChanged(const ServerOutputText& output) override;
    void Alert(std::string_view caption, std::string_view text) override;

signals:
    void textReady();
    void alertReady(QString caption, QString text);

protected:
    void closeEvent(QCloseEvent* event) override;  // hides only

private:
    void ShowText();
    void Join();

    QPlainTextEdit* text_;
    QTimer* showTimer_;
    std::atomic<bool> running_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::string pending_;
    bool havePending_ = false;
};

}  // namespace velmora
