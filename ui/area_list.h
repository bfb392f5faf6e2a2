#pragma once
// The scan-area list: the mounted drives, then the user's own areas.

#include <QAbstractListModel>
#include <QString>
#include <QVector>
#include <vector>

#include "platform/drives.h"
#include "ui/settings_store.h"

namespace tarvenor {

struct TAreaRow {
  QString caption;
  int icon = 0;  // 0..3 drive kind, 4/5 user area mark
  bool operator==(const TAreaRow&) const = default;
};

// The rows of the area list: one per drive in the given order (icon = its kind), then one per
// user area in stored order (icon = its stored mark, copied, not tested again).
QVector<TAreaRow> BuildAreaRows(const std::vector<platform::Drive>& drives,
                                const QVector<TUserArea>& areas);

class TAreaList : public QAbstractListModel {
  Q_OBJECT
 public:
  static constexpr int kIconRole = Qt::UserRole + 1;

  using QAbstractListModel::QAbstractListModel;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;

  const QVector<TAreaRow>& Rows() const { return rows_; }
  void SetRows(QVector<TAreaRow> rows);
  void RemoveRow(int row);
  // A row whose icon is above 3 shows a user area; its position among the user-area rows is
  // the index of the stored area it shows. -1 for a drive row or a row that does not exist.
  int UserAreaPosition(int row) const;

 private:
  QVector<TAreaRow> rows_;
};

}  // namespace tarvenor
