/*
 * Computes cell alignment on read, storing nothing in the items.
 */
#include "models/custom_item_model.h"

namespace zelvo {

QVariant CustomItemModel::data(const QModelIndex& index, int role) const {
  // Takes precedence over an alignment set on the item itself.
  if (role == Qt::TextAlignmentRole && index.isValid() && index.column() != 0) return int(Qt::AlignCenter);
  return QStandardItemModel::data(index, role);
}

}  // namespace zelvo
