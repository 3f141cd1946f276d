/*
 * Shows a list of pending items with an abort button, and leaves all decisions to whoever opened
 * it. Items go in at the end and come off the front, so the list acts as a queue.
 */
#include "velmora/shell/status_window.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "velmora/shell/dialog_units.h"

namespace velmora {

StatusWindow::StatusWindow(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Process Status:");
    list_ = new QListWidget;
    auto* abort = new QPushButton("Abort");
    // The click is passed on as a signal; it does not close the window.
    connect(abort, &QPushButton::clicked, this, &StatusWindow::abortRequested);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("Left to Process:"));
    layout->addWidget(list_, 1);
    layout->addWidget(abort, 0, Qt::AlignRight);
    resize(DialogUnits(this, 258, 121));
}

void StatusWindow::AddItem(const QString& text) { list_->addItem(text); }

void StatusWindow::RemoveFirst() {
    // takeItem hands over ownership, so the item must be deleted here or it leaks.
    if (list_->count() > 0) delete list_->takeItem(0);
}

StatusWindow* OpenStatusWindow(QWidget* parent) {
    auto* w = new StatusWindow(parent);
    w->setModal(false);
    w->show();
    return w;
}

}  // namespace velmora
