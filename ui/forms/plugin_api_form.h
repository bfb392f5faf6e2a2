/*
 * Declares a dialog that is built once and refilled at each ShowPlugin call; its fields are
 * children the dialog deletes.
 */
#pragma once
#include <QDialog>

#include "ui/front_end.h"

class QLineEdit;
class QPlainTextEdit;

namespace tarvenor {

// The plug-in details dialog.
class TPluginAPIForm : public QDialog {
  Q_OBJECT
 public:
  explicit TPluginAPIForm(QWidget* parent = nullptr);
  void ShowPlugin(const TPluginRow& row);

 private:
  QLineEdit* NameEdit;
  QLineEdit* AutorEdit;
  QPlainTextEdit* OtherMemo;
  QLineEdit* PathEdit;
};

}  // namespace tarvenor
