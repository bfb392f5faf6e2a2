#pragma once
// The results list: one entry per event of the current scan. An infected entry keeps the path
// it was reported for, so the delete command never has to read a path out of display text.

#include <QAbstractListModel>
#include <QString>
#include <QVector>
#include <cstdint>
#include <string>

namespace tarvenor {

// Icon numbers of results-list entries.
enum ResultIcon : int {
  kIconNone = -1,
  kIconInfo = 0,
  kIconWarning = 1,
  kIconInfected = 2,
  kIconFilter = 3,
  kIconDeleted = 4,
  kIconQuarantined = 5,
};

struct TResultEntry {
  QString caption;
  int icon = kIconNone;
  std::string stored_path;  // file-system bytes; set only for detections
  // Given by Append, never given twice by one list: it tells an entry apart from any entry
  // that later takes its row.
  std::uint64_t id = 0;
  QString detection;  // the detection name; set only for detections
};

class TResultsList : public QAbstractListModel {
  Q_OBJECT
 public:
  static constexpr int kIconRole = Qt::UserRole + 1;

  using QAbstractListModel::QAbstractListModel;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;

  // Appends entry with a new id.
  void Append(TResultEntry entry);
  void Clear();
  void SetIcon(int row, int icon);
  const QVector<TResultEntry>& Entries() const { return entries_; }
  // The row that holds the entry with this id, or -1 once the entry is gone.
  int RowOf(std::uint64_t id) const;
  // The captions in list order, as the saved results list holds them.
  QStringList Captions() const;

 private:
  QVector<TResultEntry> entries_;
  std::uint64_t last_id_ = 0;
};

}  // namespace tarvenor
