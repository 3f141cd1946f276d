/*
 * Lets a test act while a command blocks in a modal dialog. WhenModal polls from the event loop,
 * so it is called before the command, and the dialog's own loop then runs the timer. WaitFor
 * processes events until a condition holds, and BoxRecorder answers message boxes through a hook.
 */
#include "window_driver.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <memory>

#include "velmora/shell/message_box.h"

namespace velmora::test {

void WhenModal(std::function<void(QWidget*)> handle, std::chrono::milliseconds limit) {
    auto timer = std::make_shared<QElapsedTimer>();
    timer->start();
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [handle, limit, timer, poll] {
        QWidget* w = QApplication::activeModalWidget();
        if (w != nullptr && w->isVisible()) {
            handle(w);
            *poll = nullptr;  // the lambda no longer holds itself
            return;
        }
        // On a time-out the handler is not called and nothing is reported here.
        if (timer->elapsed() > limit.count()) {
            *poll = nullptr;
            return;
        }
        QTimer::singleShot(10, *poll);
    };
    QTimer::singleShot(0, *poll);
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > limit.count()) return false;
        QTest::qWait(5);
    }
    return true;
}

BoxRecorder::BoxRecorder(bool answer) : answer_(answer) {
    SetMessageHook([this](BoxKind, const QString& caption, const QString& text) {
        boxes_.push_back({caption, text});
        return answer_;
    });
}

// The hook is cleared, not restored, so two recorders must not overlap.
BoxRecorder::~BoxRecorder() { SetMessageHook(nullptr); }

}  // namespace velmora::test
