#pragma once
// The quarantine dialog: the entries (date, detection name, original path, size) with
// "Восстановить", "Удалить" and "Очистить всё", and the purge age. Every command is TQuarantine's;
// this class wires the controls to it and shows its entries.

#include <QDialog>

#include "ui/front_end.h"

class QPushButton;
class QSpinBox;
class QTreeWidget;

namespace tarvenor {

class TQuarantineForm : public QDialog {
  Q_OBJECT
 public:
  TQuarantineForm(TFrontEnd& front, QWidget* parent = nullptr);

  // The "Карантин" link: fills the list and shows the dialog modally.
  void Open();
  // Fills the list from the store again.
  void Refresh();

  // Handlers, public so tests drive the dialog as the user's clicks do.
  void RestoreBTNClick();
  void DeleteBTNClick();
  void ClearBTNClick();
  void DaysChanged(int days);

 private:
  // The id of the selected entry; -1 when none is selected.
  std::int64_t SelectedId() const;
  void UpdateButtons();

  TFrontEnd& front_;
  QTreeWidget* QuarantineList;
  QSpinBox* DaysEdit;
  QPushButton* RestoreBTN;
  QPushButton* DeleteBTN;
  QPushButton* ClearBTN;
};

}  // namespace tarvenor
