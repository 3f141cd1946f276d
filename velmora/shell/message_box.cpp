/*
 * Shows modal message and question boxes, or passes them to an installed hook instead. WarnBox
 * goes through ShowMessage, so the one hook test there covers both; AskYesNo makes its own because
 * it needs the answer. An empty hook means real boxes.
 */
#include "velmora/shell/message_box.h"

#include <QMessageBox>
#include <utility>

namespace velmora {

namespace {
// A static inside a function is built on first use, so the hook can be set even during the
// start-up of other static objects.
MessageHook& Hook() {
    static MessageHook hook;
    return hook;
}
}  // namespace

void SetMessageHook(MessageHook hook) { Hook() = std::move(hook); }

void ShowMessage(QWidget* parent, const QString& caption, const QString& text, BoxKind kind) {
    if (Hook()) {
        Hook()(kind, caption, text);
        return;
    }
    QMessageBox box(kind == BoxKind::kWarning ? QMessageBox::Warning : QMessageBox::NoIcon, caption, text,
                    QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void WarnBox(QWidget* parent, const QString& text) {
    constexpr qsizetype kMaxText = 1024;
    ShowMessage(parent, "Velmora", text.left(kMaxText), BoxKind::kWarning);
}

bool AskYesNo(QWidget* parent, const QString& caption, const QString& text) {
    if (Hook()) return Hook()(BoxKind::kQuestion, caption, text);
    QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No, parent);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::No);
    // Closing the box with Escape counts as No.
    return box.exec() == QMessageBox::Yes;
}

}  // namespace velmora
