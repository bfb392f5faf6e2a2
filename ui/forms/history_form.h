#pragma once
// The history dialog: past scans newest first (date, areas, files, infected, how each ended);
// the chosen scan's report lines and detections, with "Удалить" and "Поместить в карантин" for a
// detection. Every command is THistory's; this class wires the controls to it.

#include <QDialog>

#include "ui/front_end.h"

class QPlainTextEdit;
class QPushButton;
class QTreeWidget;

namespace tarvenor {

class THistoryForm : public QDialog {
  Q_OBJECT
 public:
  THistoryForm(TFrontEnd& front, QWidget* parent = nullptr);

  // The "История" link: fills the list and shows the dialog modally, with the scan of id
  // chosen when it is listed (else the newest). When the dialog is already shown, only the
  // list is filled again and the scan chosen.
  void Open(std::int64_t id = -1);
  // Fills the list again, keeping the chosen scan when it is still there.
  void Refresh();
  // Chooses the scan with this id (no choice when it is not listed).
  void SelectScan(std::int64_t id);

  // Handlers, public so tests drive the dialog as the user's clicks do.
  void DeleteBTNClick();
  void QuarantineBTNClick();

 private:
  std::int64_t SelectedScan() const;  // -1: none
  int SelectedDetection() const;      // -1: none
  void ShowScan();
  void UpdateButtons();

  TFrontEnd& front_;
  QTreeWidget* ScanList;
  QPlainTextEdit* ReportLines;
  QTreeWidget* DetectionList;
  QPushButton* DeleteBTN;
  QPushButton* QuarantineBTN;
};

}  // namespace tarvenor
