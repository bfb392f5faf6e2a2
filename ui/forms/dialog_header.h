#pragma once
// The frame the small dialogs share: the header strip on top and the closing button below.
#include <QFrame>
#include <QString>

class QDialog;
class QPushButton;
class QVBoxLayout;

namespace tarvenor {

// The white strip at the top of every dialog: a bold title and one line under it.
class TDialogHeader : public QFrame {
 public:
  TDialogHeader(const QString& title, const QString& line, QWidget* parent = nullptr);
};

// Gives dialog its layout: no margin but at the bottom, the header strip first.
QVBoxLayout* StartDialogLayout(QDialog* dialog, const QString& title, const QString& line);
// Ends layout with the dialog's default button "OkBTN" at the right, which accepts it.
QPushButton* AddOkButton(QDialog* dialog, QVBoxLayout* layout, const QString& caption);

}  // namespace tarvenor
