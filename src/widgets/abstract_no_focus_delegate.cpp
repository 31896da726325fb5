/*
 * Offers subclasses an option with the focus flag cleared. The paint() here hands on its option
 * unchanged, so a subclass that wants no focus frame must call modifyOptionState() in its own
 * paint().
 */
#include "widgets/abstract_no_focus_delegate.h"

namespace zelvo {

AbstractNoFocusDelegate::AbstractNoFocusDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

QStyleOptionViewItem AbstractNoFocusDelegate::modifyOptionState(const QStyleOptionViewItem& option,
                                                                const QModelIndex&) const {
  QStyleOptionViewItem copy(option);
  copy.state &= ~QStyle::State_HasFocus;
  return copy;
}

void AbstractNoFocusDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const {
  QStyledItemDelegate::paint(painter, option, index);
}

}  // namespace zelvo
