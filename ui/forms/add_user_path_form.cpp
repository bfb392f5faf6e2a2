/*
 * Lets the user pick a folder from a tree of the file system and hands it to the front end as a
 * scan area. The tree's current node holds the choice: SelectedFolder reads it both for the check
 * that enables Apply and for Apply itself.
 */
#include "ui/forms/add_user_path_form.h"

#include <QDir>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "ui/forms/dialog_header.h"

namespace tarvenor {

TAddUserPathForm::TAddUserPathForm(TFrontEnd& front, QWidget* parent)
    : QDialog(parent), front_(front) {
  setObjectName(QStringLiteral("AddUserPathForm"));
  setWindowTitle(tr("Область сканирования"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 8);
  layout->addWidget(new TDialogHeader(tr("Область сканирования"),
                                      tr("Добавление новой области сканирования."), this));
  model_ = new QFileSystemModel(this);
  // Folders only, hidden ones included.
  model_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Hidden);
  model_->setRootPath(QStringLiteral("/"));
  ShellTreeView = new QTreeView(this);
  ShellTreeView->setObjectName(QStringLiteral("ShellTreeView"));
  ShellTreeView->setModel(model_);
  ShellTreeView->setRootIndex(model_->index(QStringLiteral("/")));
  // Leaves just the name column of the file system model.
  for (int column = 1; column < model_->columnCount(); ++column) ShellTreeView->hideColumn(column);
  ShellTreeView->header()->hide();
  ShellTreeView->setIndentation(19);
  ShellTreeView->setRootIsDecorated(true);
  // Opens the tree at the home folder. This is only a starting point: Apply stays disabled until a
  // click.
  const QModelIndex home = model_->index(QDir::homePath());
  ShellTreeView->setCurrentIndex(home);
  ShellTreeView->scrollTo(home);
  auto* body = new QVBoxLayout;
  body->setContentsMargins(8, 0, 8, 0);
  body->addWidget(ShellTreeView);
  layout->addLayout(body);
  CanselBTN = new QPushButton(tr("Отмена"), this);
  ApplyBTN = new QPushButton(tr("Принять"), this);
  ApplyBTN->setObjectName(QStringLiteral("ApplyBTN"));
  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(8, 0, 8, 0);
  buttons->addStretch();
  buttons->addWidget(CanselBTN);
  buttons->addWidget(ApplyBTN);
  layout->addLayout(buttons);
  setFixedSize(329, 321);

  // Only clicks (either button) update Apply; moving with the keyboard does not.
  connect(ShellTreeView, &QTreeView::clicked, this, &TAddUserPathForm::ShellTreeViewClick);
  // pressed also reports the right button, which clicked does not; a left click runs the check
  // twice with the same result.
  connect(ShellTreeView, &QTreeView::pressed, this, &TAddUserPathForm::ShellTreeViewClick);
  connect(ApplyBTN, &QPushButton::clicked, this, &TAddUserPathForm::ApplyBTNClick);
  connect(CanselBTN, &QPushButton::clicked, this, &QDialog::reject);
}

void TAddUserPathForm::showEvent(QShowEvent* event) {
  // Runs on every showing, so Apply starts disabled even when a folder is still current from last
  // time.
  ApplyBTN->setEnabled(false);
  QDialog::showEvent(event);
}

QString TAddUserPathForm::SelectedFolder() const {
  const QModelIndex index = ShellTreeView->currentIndex();
  return index.isValid() ? model_->filePath(index) : QString();
}

void TAddUserPathForm::SelectFolder(const QString& folder) {
  ShellTreeView->setCurrentIndex(model_->index(folder));
  // Setting the current index emits neither clicked nor pressed, so the check is called directly.
  ShellTreeViewClick();
}

void TAddUserPathForm::ShellTreeViewClick() {
  const QString folder = SelectedFolder();
  // The kernel's file system is asked, not the Qt model, and the path gets a closing slash:
  // "/srv/data" is tested as "/srv/data/".
  ApplyBTN->setEnabled(
      front_.GetKernel().FileSystem().DirectoryExists((folder + QLatin1Char('/')).toStdString()));
}

void TAddUserPathForm::ApplyBTNClick() {
  // When the front end returns false the dialog stays open for another choice.
  if (front_.AddUserArea(SelectedFolder())) accept();
}

}  // namespace tarvenor
