// Cut lines drawn as the editor shows them: a frame-accurate start or end
// gets a cyan background behind its time, a selected line is inverted.
#pragma once

#include <QStyledItemDelegate>

namespace velmora::quillcut {

// Item data roles the cut list carries.
constexpr int kStartFrameRole = Qt::UserRole + 1;
constexpr int kEndFrameRole = Qt::UserRole + 2;

class CutLineDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

}  // namespace velmora::quillcut
