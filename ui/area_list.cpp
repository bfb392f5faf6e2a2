/*
 * Feeds a flat Qt list with drives first and user areas after them. Both kinds share one row type,
 * and the icon number alone tells them apart.
 */
#include "ui/area_list.h"

namespace tarvenor {

QVector<TAreaRow> BuildAreaRows(const std::vector<platform::Drive>& drives,
                                const QVector<TUserArea>& areas) {
  QVector<TAreaRow> rows;
  for (const platform::Drive& drive : drives)
    rows.push_back({QString::fromStdString(drive.caption), static_cast<int>(drive.kind)});
  for (const TUserArea& area : areas) rows.push_back({area.path, area.mark});
  return rows;
}

int TAreaList::rowCount(const QModelIndex& parent) const {
  // A valid parent is itself a row, and rows have no children.
  return parent.isValid() ? 0 : rows_.size();
}

QVariant TAreaList::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rows_.size()) return {};
  const TAreaRow& row = rows_[index.row()];
  if (role == Qt::DisplayRole || role == Qt::ToolTipRole) return row.caption;
  if (role == kIconRole) return row.icon;
  return {};
}

void TAreaList::SetRows(QVector<TAreaRow> rows) {
  // The reset calls must enclose the swap so that attached views drop their old indexes.
  beginResetModel();
  rows_ = std::move(rows);
  endResetModel();
}

void TAreaList::RemoveRow(int row) {
  if (row < 0 || row >= rows_.size()) return;
  beginRemoveRows(QModelIndex(), row, row);
  rows_.removeAt(row);
  endRemoveRows();
}

int TAreaList::UserAreaPosition(int row) const {
  if (row < 0 || row >= rows_.size() || rows_[row].icon <= 3) return -1;
  // With icons 0, 3, 4, 5, row 3 has one user row before it and gives 1.
  int position = 0;
  for (int i = 0; i < row; ++i)
    if (rows_[i].icon > 3) ++position;
  return position;
}

}  // namespace tarvenor
