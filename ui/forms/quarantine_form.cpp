/*
 * Shows the entries of the front end's quarantine as table rows and passes the user's commands
 * back to it. The store stays the source of truth: Refresh rebuilds the rows from it, and each row
 * carries its entry's id, which the restore and delete commands read back. Both the button
 * handlers and the store's Changed signal lead to Refresh, so the table also follows changes made
 * elsewhere while the dialog is visible.
 */
#include "ui/forms/quarantine_form.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "settings/options_ini.h"
#include "ui/forms/dialog_header.h"
#include "ui/forms/icons.h"
#include "ui/language.h"

namespace tarvenor {
namespace {

// Item data role for the entry's id. Roles from Qt::UserRole up are left to applications, so it
// cannot clash with the text, icon or alignment of the same cell.
constexpr int kIdRole = Qt::UserRole + 1;

}  // namespace

TQuarantineForm::TQuarantineForm(TFrontEnd& front, QWidget* parent)
    : QDialog(parent), front_(front) {
  setObjectName(QStringLiteral("QuarantineForm"));
  setWindowTitle(tr("Карантин"));
  QVBoxLayout* layout = StartDialogLayout(
      this, tr("Карантин"), tr("Файлы, помещенные в карантин, не могут быть запущены."));

  auto* body = new QVBoxLayout;
  body->setContentsMargins(12, 8, 12, 0);
  QuarantineList = new QTreeWidget(this);
  QuarantineList->setObjectName(QStringLiteral("QuarantineList"));
  QuarantineList->setRootIsDecorated(false);
  QuarantineList->setSelectionMode(QAbstractItemView::SingleSelection);
  QuarantineList->setHeaderLabels({tr("Дата"), tr("Вирус"), tr("Исходный путь"), tr("Размер")});
  QuarantineList->header()->setStretchLastSection(false);
  // The path column takes the spare width. This needs the stretching of the last section switched
  // off above, or the size column would grow as well.
  QuarantineList->header()->setSectionResizeMode(2, QHeaderView::Stretch);
  QuarantineList->setColumnWidth(0, 150);
  QuarantineList->setColumnWidth(1, 140);
  QuarantineList->setColumnWidth(3, 70);
  body->addWidget(QuarantineList);

  auto* buttons = new QHBoxLayout;
  RestoreBTN = new QPushButton(tr("Восстановить"), this);
  RestoreBTN->setObjectName(QStringLiteral("RestoreBTN"));
  DeleteBTN = new QPushButton(tr("Удалить"), this);
  DeleteBTN->setObjectName(QStringLiteral("DeleteBTN"));
  ClearBTN = new QPushButton(tr("Очистить всё"), this);
  ClearBTN->setObjectName(QStringLiteral("ClearBTN"));
  buttons->addWidget(RestoreBTN);
  buttons->addWidget(DeleteBTN);
  buttons->addWidget(ClearBTN);
  buttons->addStretch();
  auto* days_label = new QLabel(tr("Хранить файлы (дней):"), this);
  DaysEdit = new QSpinBox(this);
  DaysEdit->setObjectName(QStringLiteral("DaysEdit"));
  DaysEdit->setRange(kMinQuarantineDays, kMaxQuarantineDays);
  days_label->setBuddy(DaysEdit);
  buttons->addWidget(days_label);
  buttons->addWidget(DaysEdit);
  body->addLayout(buttons);
  layout->addLayout(body);
  AddOkButton(this, layout, tr("Закрыть"));
  resize(680, 400);

  connect(RestoreBTN, &QPushButton::clicked, this, &TQuarantineForm::RestoreBTNClick);
  connect(DeleteBTN, &QPushButton::clicked, this, &TQuarantineForm::DeleteBTNClick);
  connect(ClearBTN, &QPushButton::clicked, this, &TQuarantineForm::ClearBTNClick);
  // Connected after setRange, which may move the box from its initial 0 to the minimum; connected
  // earlier, that move would be stored as if the user had chosen it.
  connect(DaysEdit, &QSpinBox::valueChanged, this, &TQuarantineForm::DaysChanged);
  connect(QuarantineList, &QTreeWidget::itemSelectionChanged, this,
          &TQuarantineForm::UpdateButtons);
  connect(&front_.Quarantine(), &TQuarantine::Changed, this, [this] {
    // A hidden dialog can skip the rebuild because Open refreshes before showing.
    if (isVisible()) Refresh();
  });
}

void TQuarantineForm::Open() {
  Refresh();
  exec();
}

void TQuarantineForm::Refresh() {
  {
    // Without the blocker, setValue would emit valueChanged whenever the stored number differs
    // from the one shown, and DaysChanged would send it straight back to the store.
    const QSignalBlocker block(DaysEdit);
    DaysEdit->setValue(front_.Quarantine().Days());
  }
  QuarantineList->clear();
  for (const QuarantineEntry& entry : front_.Quarantine().Entries()) {
    auto* item = new QTreeWidgetItem(QStringList{
        QuarantineDateText(entry.quarantined_at), QString::fromStdString(entry.detection),
        ReportPath(entry.original_path), NumberText(entry.size)});
    item->setIcon(0, QuarantineIcon());
    item->setData(0, kIdRole, QVariant::fromValue<qlonglong>(entry.id));
    item->setTextAlignment(3, Qt::AlignRight | Qt::AlignVCenter);
    QuarantineList->addTopLevelItem(item);
  }
  // Called directly because the state of the clear button depends on the row count, which can
  // change without any selection signal.
  UpdateButtons();
}

std::int64_t TQuarantineForm::SelectedId() const {
  const QList<QTreeWidgetItem*> selected = QuarantineList->selectedItems();
  if (selected.isEmpty()) return -1;
  return selected.first()->data(0, kIdRole).toLongLong();
}

void TQuarantineForm::UpdateButtons() {
  const bool chosen = SelectedId() >= 0;
  RestoreBTN->setEnabled(chosen);
  DeleteBTN->setEnabled(chosen);
  ClearBTN->setEnabled(QuarantineList->topLevelItemCount() > 0);
}

void TQuarantineForm::RestoreBTNClick() {
  // Read before the command runs: a Changed signal during it would rebuild the list and drop the
  // selection.
  const std::int64_t id = SelectedId();
  if (id >= 0) front_.Quarantine().RestoreEntry(id);
  Refresh();
}

void TQuarantineForm::DeleteBTNClick() {
  const std::int64_t id = SelectedId();
  if (id >= 0) front_.Quarantine().DeleteEntry(id);
  Refresh();
}

void TQuarantineForm::ClearBTNClick() {
  front_.Quarantine().ClearAll();
  Refresh();
}

void TQuarantineForm::DaysChanged(int days) {
  // The callback writes "Options.ini"; when that fails it shows the error and returns false to
  // SetDays.
  front_.Quarantine().SetDays(days, [this] { return front_.ApplyQuarantineDays(); });
}

}  // namespace tarvenor
