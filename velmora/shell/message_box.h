// The message boxes of every window: texts shown as plain text, never as
// markup (they may hold names from files or from the TiVo). Tests replace
// the boxes with a hook that records them and answers.
#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace velmora {

enum class BoxKind { kWarning, kPlain, kQuestion };

// Returns true for "Yes" (questions) and for every other box once closed.
using MessageHook = std::function<bool(BoxKind kind, const QString& caption, const QString& text)>;
void SetMessageHook(MessageHook hook);

void ShowMessage(QWidget* parent, const QString& caption, const QString& text, BoxKind kind = BoxKind::kWarning);
// A warning box with the caption "Velmora"; the text is cut at 1,024 characters.
void WarnBox(QWidget* parent, const QString& text);
// A Yes/No question with No the default.
bool AskYesNo(QWidget* parent, const QString& caption, const QString& text);

}  // namespace velmora
