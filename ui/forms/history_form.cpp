/*
 * Shows the scans held by THistory and, for the selected one, its report lines and detections.
 * Refresh rebuilds the scan list, a changed selection runs ShowScan to fill the lower panes, and
 * that ends in UpdateButtons. The form keeps no entries of its own: rows carry scan ids, and
 * details are looked up by id each time. Deletion and quarantine go to THistory, and its Changed
 * signal refills the dialog while it is visible.
 */
#include "ui/forms/history_form.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "ui/forms/dialog_header.h"
#include "ui/forms/icons.h"
#include "ui/language.h"

namespace tarvenor {
namespace {

// Role under which column 0 of a scan row keeps the entry's id; roles above Qt::UserRole are free
// for application data.
constexpr int kIdRole = Qt::UserRole + 1;

QString AreasText(const std::vector<std::string>& areas) {
  QStringList texts;
  for (const std::string& area : areas) texts << ReportPath(area);
  return texts.join(QStringLiteral(", "));
}

}  // namespace

THistoryForm::THistoryForm(TFrontEnd& front, QWidget* parent) : QDialog(parent), front_(front) {
  setObjectName(QStringLiteral("HistoryForm"));
  setWindowTitle(tr("История"));
  QVBoxLayout* layout =
      StartDialogLayout(this, tr("История"), tr("Проведенные сканирования, последние первыми."));

  auto* body = new QVBoxLayout;
  body->setContentsMargins(12, 8, 12, 0);
  auto* splitter = new QSplitter(Qt::Vertical, this);
  ScanList = new QTreeWidget(splitter);
  ScanList->setObjectName(QStringLiteral("ScanList"));
  ScanList->setRootIsDecorated(false);
  ScanList->setSelectionMode(QAbstractItemView::SingleSelection);
  ScanList->setHeaderLabels(
      {tr("Дата"), tr("Область"), tr("Проверено"), tr("Заражено"), tr("Итог")});
  ScanList->header()->setStretchLastSection(false);
  // The areas column takes the width the fixed columns leave, so stretching of the last column is
  // switched off above.
  ScanList->header()->setSectionResizeMode(1, QHeaderView::Stretch);
  ScanList->setColumnWidth(0, 150);
  ScanList->setColumnWidth(2, 80);
  ScanList->setColumnWidth(3, 80);
  ScanList->setColumnWidth(4, 100);

  ReportLines = new QPlainTextEdit(splitter);
  ReportLines->setObjectName(QStringLiteral("ReportLines"));
  ReportLines->setReadOnly(true);
  // Keeps one row per report line; long lines scroll sideways.
  ReportLines->setLineWrapMode(QPlainTextEdit::NoWrap);

  DetectionList = new QTreeWidget(splitter);
  DetectionList->setObjectName(QStringLiteral("DetectionList"));
  DetectionList->setRootIsDecorated(false);
  DetectionList->setSelectionMode(QAbstractItemView::SingleSelection);
  DetectionList->setHeaderLabels({tr("Вирус"), tr("Файл"), tr("Размер")});
  DetectionList->header()->setStretchLastSection(false);
  DetectionList->header()->setSectionResizeMode(1, QHeaderView::Stretch);
  DetectionList->setColumnWidth(0, 140);
  DetectionList->setColumnWidth(2, 70);
  body->addWidget(splitter);

  auto* buttons = new QHBoxLayout;
  DeleteBTN = new QPushButton(tr("Удалить"), this);
  DeleteBTN->setObjectName(QStringLiteral("DeleteBTN"));
  QuarantineBTN = new QPushButton(tr("Поместить в карантин"), this);
  QuarantineBTN->setObjectName(QStringLiteral("QuarantineBTN"));
  buttons->addWidget(DeleteBTN);
  buttons->addWidget(QuarantineBTN);
  buttons->addStretch();
  body->addLayout(buttons);
  layout->addLayout(body);
  AddOkButton(this, layout, tr("Закрыть"));
  resize(720, 520);

  connect(DeleteBTN, &QPushButton::clicked, this, &THistoryForm::DeleteBTNClick);
  connect(QuarantineBTN, &QPushButton::clicked, this, &THistoryForm::QuarantineBTNClick);
  connect(ScanList, &QTreeWidget::itemSelectionChanged, this, &THistoryForm::ShowScan);
  connect(DetectionList, &QTreeWidget::itemSelectionChanged, this, &THistoryForm::UpdateButtons);
  // A hidden dialog ignores changes, which is enough because Open refills the list before showing
  // it.
  connect(&front_.History(), &THistory::Changed, this, [this] {
    if (isVisible()) Refresh();
  });
}

void THistoryForm::Open(std::int64_t id) {
  // The rows must exist before one can be selected. With the default id of -1 the choice made by
  // Refresh stands.
  Refresh();
  if (id >= 0) SelectScan(id);
  // exec returns only when the dialog is closed; the test prevents a second modal loop when it is
  // already on screen.
  if (!isVisible()) exec();
}

void THistoryForm::Refresh() {
  // Read before clear, which deletes the rows and the selection with them.
  const std::int64_t chosen = SelectedScan();
  ScanList->clear();
  for (const HistoryEntry& entry : front_.History().Entries()) {
    auto* item = new QTreeWidgetItem(QStringList{
        QuarantineDateText(entry.started_at), AreasText(entry.areas), NumberText(entry.files),
        NumberText(entry.infected), ScanEndingText(entry.ending)});
    item->setIcon(0, ResultIcon(entry.infected > 0 ? kIconInfected : kIconInfo));
    item->setData(0, kIdRole, QVariant::fromValue<qlonglong>(entry.id));
    item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
    item->setTextAlignment(3, Qt::AlignRight | Qt::AlignVCenter);
    ScanList->addTopLevelItem(item);
  }
  if (chosen >= 0) SelectScan(chosen);
  // Falls back to the first row when nothing was chosen or the chosen scan is gone: with 7 chosen
  // and only 9 and 8 left, 9 is selected.
  if (SelectedScan() < 0 && ScanList->topLevelItemCount() > 0) {
    ScanList->setCurrentItem(ScanList->topLevelItem(0));
  }
  // An empty list selects nothing, so this call is what clears the lower panes. In other cases it
  // may repeat the fill, which starts from empty panes each time.
  ShowScan();
}

void THistoryForm::SelectScan(std::int64_t id) {
  // An id that is not listed leaves the current selection untouched.
  for (int i = 0; i < ScanList->topLevelItemCount(); ++i) {
    if (ScanList->topLevelItem(i)->data(0, kIdRole).toLongLong() == id) {
      ScanList->setCurrentItem(ScanList->topLevelItem(i));
      return;
    }
  }
}

std::int64_t THistoryForm::SelectedScan() const {
  const QList<QTreeWidgetItem*> selected = ScanList->selectedItems();
  return selected.isEmpty() ? -1 : selected.first()->data(0, kIdRole).toLongLong();
}

int THistoryForm::SelectedDetection() const {
  const QList<QTreeWidgetItem*> selected = DetectionList->selectedItems();
  // The row number doubles as the index into the entry's detections, which ShowScan adds in order.
  // Sorting or filtering this list would make the buttons act on the wrong detection.
  return selected.isEmpty() ? -1 : DetectionList->indexOfTopLevelItem(selected.first());
}

void THistoryForm::ShowScan() {
  ReportLines->clear();
  DetectionList->clear();
  const std::int64_t id = SelectedScan();
  if (id >= 0) {
    // The lookup can come back empty; both panes then stay cleared.
    if (const auto entry = front_.History().Find(id)) {
      QStringList lines;
      for (const std::string& line : entry->report_lines) lines << QString::fromStdString(line);
      ReportLines->setPlainText(lines.join(QLatin1Char('\n')));
      for (const HistoryDetection& detection : entry->detections) {
        // A negative size leaves its cell blank, while 0 is shown as a number.
        auto* item = new QTreeWidgetItem(
            QStringList{QString::fromStdString(detection.name), ReportPath(detection.path),
                        detection.size >= 0 ? NumberText(detection.size) : QString()});
        item->setIcon(0, ResultIcon(kIconInfected));
        item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
        DetectionList->addTopLevelItem(item);
      }
    }
  }
  // Clearing the list dropped any chosen detection, so the buttons go off until a new one is
  // selected.
  UpdateButtons();
}

void THistoryForm::UpdateButtons() {
  const bool chosen = SelectedDetection() >= 0;
  DeleteBTN->setEnabled(chosen);
  QuarantineBTN->setEnabled(chosen);
}

void THistoryForm::DeleteBTNClick() {
  const int index = SelectedDetection();
  // The handler is public and can run without a click, so it checks the selection itself. The rows
  // are left alone here; they are rebuilt by Refresh.
  if (index >= 0) front_.History().DeleteDetection(SelectedScan(), index);
}

void THistoryForm::QuarantineBTNClick() {
  const int index = SelectedDetection();
  // Scan id and row number are read together, as the number has meaning only within that scan.
  if (index >= 0) front_.History().QuarantineDetection(SelectedScan(), index);
}

}  // namespace tarvenor
