/*
 * Serves the scan's entries to a Qt view, wrapping additions and clearing in the model's begin and
 * end calls so that attached views stay in step. Code that must find an entry again later keeps
 * its id and asks RowOf, since a row number may by then belong to another entry.
 */
#include "ui/results_list.h"

#include <algorithm>

namespace tarvenor {

int TResultsList::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : entries_.size();
}

QVariant TResultsList::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= entries_.size()) return {};
  const TResultEntry& entry = entries_[index.row()];
  if (role == Qt::DisplayRole || role == Qt::ToolTipRole) return entry.caption;
  if (role == kIconRole) return entry.icon;
  return {};
}

void TResultsList::Append(TResultEntry entry) {
  entry.id = ++last_id_;
  beginInsertRows(QModelIndex(), entries_.size(), entries_.size());
  entries_.push_back(std::move(entry));
  endInsertRows();
}

void TResultsList::Clear() {
  beginResetModel();
  // last_id_ is not reset: after ids 1 to 3 and a Clear, the next entry gets 4, so RowOf(2) gives
  // -1.
  entries_.clear();
  endResetModel();
}

int TResultsList::RowOf(std::uint64_t id) const {
  // Ids grow with the rows, so the entry, if it is still there, is found by halving.
  auto at = std::lower_bound(entries_.begin(), entries_.end(), id,
                             [](const TResultEntry& e, std::uint64_t v) { return e.id < v; });
  if (at == entries_.end() || at->id != id) return -1;
  return static_cast<int>(at - entries_.begin());
}

void TResultsList::SetIcon(int row, int icon) {
  if (row < 0 || row >= entries_.size()) return;
  entries_[row].icon = icon;
  emit dataChanged(index(row), index(row));
}

QStringList TResultsList::Captions() const {
  QStringList captions;
  for (const TResultEntry& entry : entries_) captions << entry.caption;
  return captions;
}

}  // namespace tarvenor
