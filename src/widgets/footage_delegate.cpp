/*
 * Draws list rows with Qt's styled delegate, using the option that modifyOptionState returns, and
 * supplies the editor for a row.
 */
#include "widgets/footage_delegate.h"

#include <QLineEdit>

namespace zelvo {

FootageDelegate::FootageDelegate(QObject* parent) : AbstractNoFocusDelegate(parent) {}

void FootageDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
  // Naming QStyledItemDelegate bypasses any paint the direct base class may have.
  QStyledItemDelegate::paint(painter, modifyOptionState(option, index), index);
}

QWidget* FootageDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                       const QModelIndex&) const {
  auto* editor = new QLineEdit(parent);
  editor->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  return editor;
}

}  // namespace zelvo
