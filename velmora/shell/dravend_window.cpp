/*
 * Runs a telnet session on a worker thread and shows its output in a window. The worker leaves the
 * newest text in pending_ under mutex_ and signals; the window's thread starts a short timer and
 * then fetches the text. Alerts cross over through a queued signal in the same way.
 */
#include "velmora/shell/dravend_window.h"

#include <QCloseEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <utility>

#include "velmora/shell/dialog_units.h"
#include "velmora/shell/message_box.h"

namespace velmora {

DravendWindow::DravendWindow(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Dravend Output Window");
    setModal(false);
    setSizeGripEnabled(true);
    text_ = new QPlainTextEdit;
    text_->setReadOnly(true);
    text_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(text_);
    resize(DialogUnits(this, 400, 180));
    // The text is shown anew at most 25 times a second: a chatty server
    // would otherwise keep the window's thread laying out its text.
    showTimer_ = new QTimer(this);
    showTimer_->setSingleShot(true);
    showTimer_->setInterval(40);
    connect(showTimer_, &QTimer::timeout, this, &DravendWindow::ShowText);
    // Queued, because the timer must be started from the thread it lives in. A running timer is
    // left alone, so steady output cannot keep pushing the display back.
    connect(
        this, &DravendWindow::textReady, this, [this] { if (!showTimer_->isActive()) showTimer_->start(); },
        Qt::QueuedConnection);
    connect(
        this, &DravendWindow::alertReady, this,
        [this](const QString& caption, const QString& text) { ShowMessage(this, caption, text, BoxKind::kPlain); },
        Qt::QueuedConnection);
}

DravendWindow::~DravendWindow() {
    Stop();
    // The worker uses this object's members, so it must have ended before they are destroyed.
    Join();
}

void DravendWindow::Join() {
    if (thread_.joinable()) thread_.join();
}

bool DravendWindow::Start(TelnetConfig config) {
    if (running_.load()) return false;
    // A finished thread stays joinable, and assigning over a joinable std::thread ends the
    // program.
    Join();  // a session that ended by itself
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_.clear();
        havePending_ = false;
    }
    text_->clear();
    // Set before the thread starts, since Run is handed this flag and the worker clears it on
    // return.
    running_ = true;
    thread_ = std::thread([this, config = std::move(config)]() mutable {
        TelnetSession session(std::move(config), *this);
        session.Run(running_);
        running_ = false;
    });
    show();
    return true;
}

void DravendWindow::OutputChanged(const ServerOutputText& output) {
    bool first;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Only the first change since the last ShowText signals; later ones just replace the
        // waiting text.
        first = !havePending_;
        pending_ = output.text();
        havePending_ = true;
    }
    if (first) emit textReady();
}

void DravendWindow::Alert(std::string_view caption, std::string_view text) {
    // The views are copied into QStrings because the slot runs later, when their characters may be
    // gone.
    emit alertReady(QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size())),
                    QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

void DravendWindow::ShowText() {
    std::string text;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Swapping keeps the lock short, so the worker does not wait for the layout.
        text.swap(pending_);
        havePending_ = false;
    }
    text_->setPlainText(QString::fromStdString(text));
    text_->verticalScrollBar()->setValue(text_->verticalScrollBar()->maximum());
}

// Closing only hides the window; the session goes on and its text is still updated.
void DravendWindow::closeEvent(QCloseEvent* event) {
    hide();
    event->ignore();
}

}  // namespace velmora
