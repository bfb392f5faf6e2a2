/*
 * Shows the program's name and a version text that the caller can replace.
 */
#pragma once
#include <QDialog>

class QLabel;

namespace tarvenor {

// The About box.
class TAboutForm : public QDialog {
  Q_OBJECT
 public:
  explicit TAboutForm(QWidget* parent = nullptr);
  void SetVersion(const QString& version);

 private:
  QLabel* Label1;
};

}  // namespace tarvenor
