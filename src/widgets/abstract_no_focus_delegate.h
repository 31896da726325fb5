#pragma once
// Base of item delegates that never draw a focus frame.
#include <QStyledItemDelegate>

namespace zelvo {

class AbstractNoFocusDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  explicit AbstractNoFocusDelegate(QObject* parent);

  // A copy of the option without the focus state; subclasses paint with it.
  QStyleOptionViewItem modifyOptionState(const QStyleOptionViewItem& option,
                                         const QModelIndex& index) const;
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
};

}  // namespace zelvo
