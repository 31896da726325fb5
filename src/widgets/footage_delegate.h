#pragma once
// Rows of the footage list (and the docks' lists): no focus frame, and a
// left-aligned line edit when a row is edited.
#include "widgets/abstract_no_focus_delegate.h"

namespace zelvo {

class FootageDelegate : public AbstractNoFocusDelegate {
  Q_OBJECT

 public:
  explicit FootageDelegate(QObject* parent);

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const override;
};

}  // namespace zelvo
