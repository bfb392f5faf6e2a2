#pragma once
#include <QDialog>

#include "ui/front_end.h"

class QFileSystemModel;
class QPushButton;
class QTreeView;

namespace tarvenor {

// The add-area dialog: a folder tree; Apply adds the clicked folder as a user area.
class TAddUserPathForm : public QDialog {
  Q_OBJECT
 public:
  TAddUserPathForm(TFrontEnd& front, QWidget* parent = nullptr);
  // The folder of the tree's selected node ("" with none).
  QString SelectedFolder() const;
  // Selects folder in the tree as a click would (used by the window's tests).
  void SelectFolder(const QString& folder);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void ShellTreeViewClick();
  void ApplyBTNClick();

  TFrontEnd& front_;
  QFileSystemModel* model_;
  QTreeView* ShellTreeView;
  QPushButton* ApplyBTN;
  QPushButton* CanselBTN;
};

}  // namespace tarvenor
