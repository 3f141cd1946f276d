/*
 * Paints one row of the cut list in layers: background, cyan blocks for the start and end frames
 * that are set, text, then the selection.
 */
#include "quillcut/window/cut_line_delegate.h"

#include <QPainter>

namespace velmora::quillcut {

void CutLineDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const QRect r = option.rect;
    const QColor cyan(0, 255, 255);
    painter->save();
    painter->fillRect(r, option.palette.window());
    // The value -1 means not set. The blocks are 88 pixels wide with 8 between them.
    if (index.data(kStartFrameRole).toInt() != -1) painter->fillRect(r.x(), r.y(), 88, r.height(), cyan);
    if (index.data(kEndFrameRole).toInt() != -1) painter->fillRect(r.x() + 96, r.y(), 88, r.height(), cyan);
    painter->setPen(option.palette.color(QPalette::WindowText));
    painter->setFont(option.font);
    painter->drawText(r.adjusted(2, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, index.data(Qt::DisplayRole).toString());
    // XOR with white inverts what is already painted (cyan turns red), so it has to come last.
    if (option.state & QStyle::State_Selected) {
        painter->setCompositionMode(QPainter::RasterOp_SourceXorDestination);
        painter->fillRect(r, Qt::white);
    }
    painter->restore();
}

}  // namespace velmora::quillcut
