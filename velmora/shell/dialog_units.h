// Sizes given in dialog units (a quarter of the average character width,
// an eighth of the character height) turned into pixels for a widget's font,
// so windows start at their specified proportions whatever the font.
#pragma once

#include <QFontMetrics>
#include <QSize>
#include <QWidget>

namespace velmora {

inline QSize DialogUnits(const QWidget* w, int x, int y) {
    QFontMetrics fm(w->font());
    return QSize(x * fm.averageCharWidth() / 4, y * fm.height() / 8);
}

}  // namespace velmora
