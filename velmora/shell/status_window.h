// "Process Status:": what a long build has left to do, one line an item;
// its owner adds items, removes the first as each is done, and decides what
// "Abort" does.
#pragma once

#include <QDialog>
#include <QString>

class QListWidget;

namespace velmora {

class StatusWindow : public QDialog {
    Q_OBJECT
public:
    explicit StatusWindow(QWidget* parent);
    QListWidget* items() const { return list_; }
    void AddItem(const QString& text);
    void RemoveFirst();

signals:
    void abortRequested();

private:
    QListWidget* list_;
};

// Created modeless and shown at once; owned by `parent`.
StatusWindow* OpenStatusWindow(QWidget* parent);

}  // namespace velmora
