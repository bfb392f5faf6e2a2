/*
 * Builds the settings dialog, whose controls write straight into the front end's TSettings. Open
 * is the way in: it reloads the settings from the file, copies them into the controls, lists the
 * plug-ins and runs the dialog modally. Changes then live in memory until the apply button saves
 * them to the file and has the area list rebuilt.
 */
#include "ui/options_form.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <exception>

#include "ui/dialog_header.h"
#include "ui/icons.h"
#include "ui/plugin_api_form.h"

namespace tarvenor {

TOptionsForm::TOptionsForm(TFrontEnd& front, TPluginAPIForm& plugin_form, QWidget* parent)
    : QDialog(parent), front_(front), plugin_form_(plugin_form) {
  setObjectName(QStringLiteral("OptionsForm"));
  setWindowTitle(QStringLiteral("Настройка"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 8);
  layout->addWidget(new TDialogHeader(QStringLiteral("Настройка"),
                                      QStringLiteral("Настройка конфигурации Tarvenor Antivirus."),
                                      this));
  OptionsPages = new QTabWidget(this);
  auto* general = new QWidget(this);
  auto* g = new QVBoxLayout(general);
  DisplayScnFiles = new QCheckBox(QStringLiteral("Отображать проверяемые файлы в отчете"), general);
  AutoSaveReport = new QCheckBox(QStringLiteral("Автоматическое сохранениие отчета"), general);
  ReportSavePath = new QLineEdit(general);
  RegisterSysMenu =
      new QCheckBox(QStringLiteral("Регистрировать Tarvenor AV в системном меню Windows"), general);
  auto* report_heading = new QLabel(QStringLiteral("<b>Отчет</b>"), general);
  auto* menu_heading = new QLabel(QStringLiteral("<b>Системное меню</b>"), general);
  g->addWidget(report_heading);
  g->addWidget(DisplayScnFiles);
  g->addWidget(AutoSaveReport);
  g->addWidget(ReportSavePath);
  g->addWidget(menu_heading);
  g->addWidget(RegisterSysMenu);
  g->addStretch();
  ExtList = new QListWidget(this);
  PathList = new QListWidget(this);
  APIList = new QListWidget(this);
  APIList->setObjectName(QStringLiteral("APIList"));
  OptionsPages->addTab(general, QStringLiteral("Главное"));
  OptionsPages->addTab(ExtList, QStringLiteral("Фильтр сканирования"));
  OptionsPages->addTab(PathList, QStringLiteral("Пути сканирования"));
  OptionsPages->addTab(APIList, QStringLiteral("Модули"));
  auto* body = new QVBoxLayout;
  body->setContentsMargins(8, 0, 8, 0);
  body->addWidget(OptionsPages);
  layout->addLayout(body);
  auto* cancel = new QPushButton(QStringLiteral("Отмена"), this);
  auto* apply = new QPushButton(QStringLiteral("Принять"), this);
  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(8, 0, 8, 0);
  buttons->addStretch();
  buttons->addWidget(cancel);
  buttons->addWidget(apply);
  layout->addLayout(buttons);
  // The size is fixed, so the layouts need not cope with resizing.
  setFixedSize(540, 380);

  // The controls are the settings: every change acts at once, Cancel undoes nothing.
  TSettings& settings = front_.Settings();
  connect(DisplayScnFiles, &QCheckBox::toggled, &settings, &TSettings::SetDisplayScnFiles);
  connect(AutoSaveReport, &QCheckBox::toggled, &settings, &TSettings::SetAutoSaveReport);
  connect(RegisterSysMenu, &QCheckBox::toggled, &settings, &TSettings::SetRegisterSysMenu);
  // textEdited fires only for the user's typing, not for setText, so filling the field from code
  // does not come back as a change.
  connect(ReportSavePath, &QLineEdit::textEdited, &settings, &TSettings::SetReportSavePath);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  // Saving comes first: if it throws, the error is shown, the area list is left alone and the
  // dialog stays open with the user's changes still in the controls.
  connect(apply, &QPushButton::clicked, this, [this] {
    try {
      front_.Settings().SaveOptions(front_.OptionsFile());
    } catch (const std::exception& e) {
      front_.Prompts().Message(TUserPrompts::Kind::Error, QString::fromLocal8Bit(e.what()));
      return;
    }
    front_.CreateDrivesList();
    accept();
  });
  connect(APIList, &QListWidget::itemDoubleClicked, this, [this] {
    // FillPlugins adds captions in the order of PluginRows, so the list row is also the index
    // there. currentRow is -1 when nothing is current, hence the lower bound.
    int row = APIList->currentRow();
    if (row >= 0 && row < front_.PluginRows().size())
      plugin_form_.ShowPlugin(front_.PluginRows()[row]);
  });
}

void TOptionsForm::FillFromSettings() {
  const TSettings& s = front_.Settings();
  // setChecked emits toggled when the state changes, which would call the setters while their
  // values are still being read. The blockers hold the signals back until this function returns.
  const QSignalBlocker b1(DisplayScnFiles), b2(AutoSaveReport), b3(RegisterSysMenu),
      b4(ReportSavePath);
  DisplayScnFiles->setChecked(s.DisplayScnFiles());
  AutoSaveReport->setChecked(s.AutoSaveReport());
  RegisterSysMenu->setChecked(s.RegisterSysMenu());
  ReportSavePath->setText(s.ReportSavePath());
  // Both lists are cleared first, because the same dialog is filled again at each opening and the
  // entries would otherwise double.
  ExtList->clear();
  for (const QString& entry : s.ExtList())
    ExtList->addItem(new QListWidgetItem(ResultIcon(kFilterEntryIcon), entry));
  PathList->clear();
  // The area's mark is the number AreaIcon expects: 4 shows a folder, 5 a crossed-out folder.
  for (const TUserArea& area : s.PathList())
    PathList->addItem(new QListWidgetItem(AreaIcon(area.mark), area.path));
}

// Call this again whenever PluginRows may have changed, since a double click finds the plug-in by
// its row alone.
void TOptionsForm::FillPlugins() {
  APIList->clear();
  for (const TPluginRow& row : front_.PluginRows()) APIList->addItem(row.caption);
}

// Does nothing while a scan runs. If the file cannot be loaded, the error is shown and the dialog
// does not open, so the controls are not filled from a failed load.
void TOptionsForm::Open() {
  if (front_.Scan().Scanning()) return;
  try {
    front_.Settings().LoadOptions(front_.OptionsFile());
  } catch (const std::exception& e) {
    front_.Prompts().Message(TUserPrompts::Kind::Error, QString::fromLocal8Bit(e.what()));
    return;
  }
  FillFromSettings();
  FillPlugins();
  // The dialog keeps its last tab between openings, so the first one is selected again before exec
  // blocks until the user closes it.
  OptionsPages->setCurrentIndex(0);
  exec();
}

}  // namespace tarvenor
