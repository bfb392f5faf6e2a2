#pragma once
#include <QDialog>

class QPlainTextEdit;
class QPushButton;

namespace tarvenor {

// The result details dialog: the whole caption of the selected results-list entry.
class TInformationForm : public QDialog {
  Q_OBJECT
 public:
  explicit TInformationForm(QWidget* parent = nullptr);
  void SetInformation(const QString& text);

 private:
  QPlainTextEdit* InfoMemo;
  QPushButton* OkBTN;
};

}  // namespace tarvenor
