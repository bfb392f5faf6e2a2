#pragma once
// The results list: one entry per event of the current scan. An infected entry keeps the path
// it was reported for, so the delete command never has to read a path out of display text.

#include <QAbstractListModel>
#include <QString>
#include <QVector>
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
};

struct TResultEntry {
  QString caption;
  int icon = kIconNone;
  std::string stored_path;  // file-system bytes; set only for detections
};

class TResultsList : public QAbstractListModel {
  Q_OBJECT
 public:
  static constexpr int kIconRole = Qt::UserRole + 1;

  using QAbstractListModel::QAbstractListModel;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;

  void Append(TResultEntry entry);
  void Clear();
  void SetIcon(int row, int icon);
  const QVector<TResultEntry>& Entries() const { return entries_; }
  // The captions in list order, as the saved results list holds them.
  QStringList Captions() const;

 private:
  QVector<TResultEntry> entries_;
};

}  // namespace tarvenor
