// Driving the real windows from tests: answering the modal dialogs a command
// opens, waiting for the window to come back to idle, recording message boxes.
#pragma once

#include <QString>
#include <QWidget>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace velmora::test {

// Calls `handle` with the next modal dialog of type T once it is shown
// (within `limit`); the handler accepts or rejects it.
void WhenModal(std::function<void(QWidget*)> handle, std::chrono::milliseconds limit = std::chrono::seconds(10));

template <typename T>
void WhenDialog(std::function<void(T*)> handle) {
    WhenModal([handle](QWidget* w) {
        if (auto* d = qobject_cast<T*>(w)) handle(d);
    });
}

// Processes events until `done` is true or `limit` passed; true when done.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60));

// Every message box shown while it lives, answered with `answer` (questions).
struct RecordedBox {
    QString caption;
    QString text;
};
class BoxRecorder {
public:
    explicit BoxRecorder(bool answer = true);
    ~BoxRecorder();
    const std::vector<RecordedBox>& boxes() const { return boxes_; }
    void setAnswer(bool answer) { answer_ = answer; }

private:
    std::vector<RecordedBox> boxes_;
    bool answer_;
};

}  // namespace velmora::test
