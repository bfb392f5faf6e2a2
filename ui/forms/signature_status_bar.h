#pragma once
// The signature status on the main page: the count and date of the signatures loaded, the
// warning when they are out of date, the update command and what it came to. Shows
// TSignatureStatus and hands it the command.

#include <QWidget>

class QLabel;
class QPushButton;

namespace tarvenor {

class TSignatureStatus;

class TSignatureStatusBar : public QWidget {
  Q_OBJECT
 public:
  explicit TSignatureStatusBar(TSignatureStatus& status, QWidget* parent = nullptr);

  // "Обновить базы".
  void UpdateBTNClick();

 private:
  void Show();

  TSignatureStatus& status_;
  QLabel* SignatureLabel;
  QLabel* UpdateLabel;
  QPushButton* UpdateBTN;
};

}  // namespace tarvenor
