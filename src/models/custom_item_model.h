// A standard item model whose columns after the first are centred.
#pragma once

#include <QStandardItemModel>

namespace zelvo {

class CustomItemModel : public QStandardItemModel {
  Q_OBJECT

 public:
  using QStandardItemModel::QStandardItemModel;

  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
};

}  // namespace zelvo
