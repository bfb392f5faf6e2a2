/*
 * Builds the tabbed options dialog and carries the user's edits from the controls into the shared
 * settings object. Each opening refills the controls with their signals blocked and starts on the
 * first tab; after that a change travels through a control's signal to the settings, with typed
 * text checked first and put back if refused. In the editable lists, row numbers double as entry
 * indexes in the settings, so rows and entries must be added and removed together. Apply drops
 * empty exclusions and closes the dialog only if the front end accepts the options; Cancel just
 * closes it.
 */
#include "ui/forms/options_form.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTime>
#include <QTimeEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "settings/exclusions.h"
#include "ui/forms/add_user_path_form.h"
#include "ui/forms/dialog_header.h"
#include "ui/forms/icons.h"
#include "ui/forms/plugin_api_form.h"
#include "ui/schedule_text.h"

namespace tarvenor {
namespace {

// The three sub-items of a plug-in row, kept with the row as the list shows only its caption.
constexpr int kAuthorRole = Qt::UserRole + 1;
constexpr int kInfoRole = Qt::UserRole + 2;
constexpr int kPathRole = Qt::UserRole + 3;

// A bold section heading followed by a horizontal line to the right edge.
QHBoxLayout* Heading(const QString& text, QWidget* parent) {
  // The label and line belong to the given parent widget, but the layout has no owner until the
  // caller passes it to addLayout.
  auto* row = new QHBoxLayout;
  auto* label = new QLabel(text, parent);
  QFont bold = label->font();
  bold.setBold(true);
  label->setFont(bold);
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  row->addWidget(label);
  row->addWidget(line, 1);
  return row;
}

// A list filling its tab: one column, whole-row selection, one row at a time.
QListWidget* MakeList(QWidget* page, const char* name) {
  // Constructing the layout with the page installs it there. BuildExclusionsTab depends on this
  // when it fetches the page's layout to put a row under the list.
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(4, 4, 4, 4);
  auto* list = new QListWidget(page);
  list->setObjectName(QLatin1String(name));
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  // Editing by mouse or key is off unless a tab sets other triggers after this call.
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list->setIconSize(QSize(16, 16));
  layout->addWidget(list);
  return list;
}

QToolButton* SmallButton(const QIcon& icon, const char* name, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setObjectName(QLatin1String(name));
  button->setIcon(icon);
  button->setIconSize(QSize(16, 16));
  button->setFixedSize(24, 24);
  return button;
}

// The row of the list's selected entry; -1 when none is selected.
int SelectedRow(const QListWidget* list) {
  // Asks for the selection and not the current row, because a list can have a current item while
  // nothing is selected.
  const QList<QListWidgetItem*> selected = list->selectedItems();
  return selected.isEmpty() ? -1 : list->row(selected.first());
}

// A list item is not editable by default, so the flag is needed besides the list's edit triggers;
// without it neither F2 nor editItem() would open an editor. The item belongs to no list yet, and
// the caller has to add it.
QListWidgetItem* FilterItem(const QString& text) {
  auto* item = new QListWidgetItem(ResultIcon(kFilterEntryIcon), text);
  item->setFlags(item->flags() | Qt::ItemIsEditable);
  return item;
}

QListWidgetItem* ExclusionItem(const QString& text) {
  auto* item = new QListWidgetItem(RemoveAreaIcon(), text);
  item->setFlags(item->flags() | Qt::ItemIsEditable);
  return item;
}

}  // namespace

// Builds all tabs once, still without the settings' values; Open fills them before each showing.
// The objects passed in are used by the slots for as long as the dialog lives, so they must
// outlive it.
TOptionsForm::TOptionsForm(TFrontEnd& front, TPluginAPIForm& plugin_form,
                           TAddUserPathForm& add_form, QWidget* parent)
    : QDialog(parent), front_(front), plugin_form_(plugin_form), add_form_(add_form) {
  setObjectName(QStringLiteral("OptionsForm"));
  setWindowTitle(tr("Настройка"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 8);
  layout->addWidget(
      new TDialogHeader(tr("Настройка"), tr("Настройка конфигурации Tarvenor Antivirus."), this));

  // Has to exist before the pages, as each Build function takes it as the parent of its page.
  OptionsPages = new QTabWidget(this);
  OptionsPages->setObjectName(QStringLiteral("OptionsPages"));
  OptionsPages->addTab(BuildMainTab(), tr("Главное"));
  OptionsPages->addTab(BuildFilterTab(), tr("Фильтр сканирования"));
  OptionsPages->addTab(BuildPathsTab(), tr("Пути сканирования"));
  OptionsPages->addTab(BuildModulesTab(), tr("Модули"));
  OptionsPages->addTab(BuildExclusionsTab(), tr("Исключения"));
  OptionsPages->addTab(BuildScheduleTab(), tr("Расписание"));
  // Connected only after the tabs are in. Adding the first tab makes it current and sends this
  // signal, and the handler would then reach for the small buttons, which BuildButtonRow has not
  // created yet.
  connect(OptionsPages, &QTabWidget::currentChanged, this, &TOptionsForm::CurrentTabShown);
  auto* body = new QVBoxLayout;
  body->setContentsMargins(8, 0, 8, 0);
  body->addWidget(OptionsPages);
  layout->addLayout(body);
  layout->addLayout(BuildButtonRow());
  setFixedSize(720, 400);
}

// "Главное": the report, the system menu, what a scan looks at, the language.
QWidget* TOptionsForm::BuildMainTab() {
  TabSheet2 = new QWidget(OptionsPages);
  TabSheet2->setObjectName(QStringLiteral("TabSheet2"));
  auto* general = new QVBoxLayout(TabSheet2);
  general->setContentsMargins(10, 10, 10, 10);
  DisplayScnFiles = new QCheckBox(tr("Отображать проверяемые файлы в отчете"), TabSheet2);
  DisplayScnFiles->setObjectName(QStringLiteral("DisplayScnFiles"));
  AutoSaveReport = new QCheckBox(tr("Автоматическое сохранениие отчета"), TabSheet2);
  AutoSaveReport->setObjectName(QStringLiteral("AutoSaveReport"));
  ReportSavePath = new QLineEdit(TabSheet2);
  ReportSavePath->setObjectName(QStringLiteral("ReportSavePath"));
  EditSaveReportBTN = new QToolButton(TabSheet2);
  EditSaveReportBTN->setObjectName(QStringLiteral("EditSaveReportBTN"));
  EditSaveReportBTN->setText(QStringLiteral("..."));
  EditSaveReportBTN->setAutoRaise(true);
  RegisterSysMenu =
      new QCheckBox(tr("Регистрировать Tarvenor AV в системном меню Windows"), TabSheet2);
  RegisterSysMenu->setObjectName(QStringLiteral("RegisterSysMenu"));
  general->addLayout(Heading(tr("Отчет   "), TabSheet2));
  general->addWidget(DisplayScnFiles);
  general->addWidget(AutoSaveReport);
  auto* path_row = new QHBoxLayout;
  path_row->setContentsMargins(20, 0, 0, 0);
  path_row->addWidget(ReportSavePath, 1);
  path_row->addWidget(EditSaveReportBTN);
  general->addLayout(path_row);
  general->addSpacing(10);
  general->addLayout(Heading(tr("Системное меню   "), TabSheet2));
  general->addWidget(RegisterSysMenu);
  ScanArchives = new QCheckBox(tr("Проверять архивы"), TabSheet2);
  ScanArchives->setObjectName(QStringLiteral("ScanArchives"));
  ScanArchives->setToolTip(tr("Проверять файлы внутри архивов, сжатых файлов и писем."));
  ScanAllFiles = new QCheckBox(tr("Проверять все файлы"), TabSheet2);
  ScanAllFiles->setObjectName(QStringLiteral("ScanAllFiles"));
  ScanAllFiles->setToolTip(tr("Проверять все файлы папок, а не только файлы из фильтра."));
  ScanContentTypes =
      new QCheckBox(tr("Проверять программы и архивы независимо от расширения"), TabSheet2);
  ScanContentTypes->setObjectName(QStringLiteral("ScanContentTypes"));
  ScanContentTypes->setToolTip(
      tr("Проверять и файлы, которых нет в фильтре, когда их первые байты показывают программу, "
         "сценарий (#!/) или архив."));
  DetectUnwanted = new QCheckBox(tr("Обнаруживать нежелательные программы"), TabSheet2);
  DetectUnwanted->setObjectName(QStringLiteral("DetectUnwanted"));
  DetectUnwanted->setToolTip(
      tr("Сообщать и о программах, которые не вредоносны, но нежелательны многим: рекламных, "
         "средствах удалённого доступа и подобных."));
  general->addSpacing(10);
  general->addLayout(Heading(tr("Проверка   "), TabSheet2));
  auto* scan_row = new QHBoxLayout;
  scan_row->addWidget(ScanArchives);
  scan_row->addWidget(ScanContentTypes);
  scan_row->addStretch();
  general->addLayout(scan_row);
  auto* scan_row2 = new QHBoxLayout;
  scan_row2->addWidget(ScanAllFiles);
  scan_row2->addWidget(DetectUnwanted);
  scan_row2->addStretch();
  general->addLayout(scan_row2);
  LanguageBox = new QComboBox(TabSheet2);
  LanguageBox->setObjectName(QStringLiteral("LanguageBox"));
  // The index is cast to LanguageSetting when stored and back again when shown, so the items have
  // to stay in the order of that enum.
  LanguageBox->addItems({tr("Автоматически"), tr("Русский"), QStringLiteral("English")});
  LanguageBox->setToolTip(
      tr("Язык программы. Изменение вступит в силу после перезапуска "
         "программы."));
  general->addSpacing(10);
  general->addLayout(Heading(tr("Язык   "), TabSheet2));
  auto* language_row = new QHBoxLayout;
  language_row->addWidget(LanguageBox);
  language_row->addStretch();
  general->addLayout(language_row);
  general->addStretch();

  // The controls are the settings: every change acts at once, Cancel undoes nothing.
  TSettings& settings = front_.Settings();
  // These signals go straight to the settings, with no slot of the form in between.
  // FillFromSettings therefore blocks the controls while it sets them. A new check box needs both
  // its connection here and its blocker there.
  connect(DisplayScnFiles, &QCheckBox::toggled, &settings,
          &TSettings::Set<&OptionsIni::display_scn_files>);
  connect(AutoSaveReport, &QCheckBox::toggled, &settings,
          &TSettings::Set<&OptionsIni::auto_save_report>);
  connect(RegisterSysMenu, &QCheckBox::toggled, &settings,
          &TSettings::Set<&OptionsIni::register_sys_menu>);
  connect(ScanArchives, &QCheckBox::toggled, &settings, &TSettings::Set<&OptionsIni::archives>);
  connect(ScanAllFiles, &QCheckBox::toggled, &settings, &TSettings::Set<&OptionsIni::all_files>);
  connect(ScanContentTypes, &QCheckBox::toggled, &settings,
          &TSettings::Set<&OptionsIni::content_types>);
  connect(DetectUnwanted, &QCheckBox::toggled, &settings,
          &TSettings::Set<&OptionsIni::detect_unwanted>);
  // With the settings as context object, the connection ends when they are destroyed, so the
  // captured reference is not used after that.
  connect(LanguageBox, &QComboBox::currentIndexChanged, &settings, [&settings](int index) {
    settings.Set<&OptionsIni::language>(static_cast<LanguageSetting>(index));
  });
  // Unlike a check box, this text can be refused, so it passes through a slot of the form. The
  // signal comes for setText as well as for typing, which is how a file picked in the save dialog
  // gets stored.
  connect(ReportSavePath, &QLineEdit::textChanged, this, &TOptionsForm::ReportSavePathChanged);
  connect(EditSaveReportBTN, &QToolButton::clicked, this, &TOptionsForm::EditSaveReportBTNClick);
  return TabSheet2;
}

// "Фильтр сканирования": the filter entries, edited in place.
QWidget* TOptionsForm::BuildFilterTab() {
  TabSheet1 = new QWidget(OptionsPages);
  TabSheet1->setObjectName(QStringLiteral("TabSheet1"));
  ExtList = MakeList(TabSheet1, "ExtList");
  // A selected entry is edited by clicking it again or pressing F2 (and by Add and Edit).
  ExtList->setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
  // Sent for setText from code as well as for a user's edit, which is why a row's text is put back
  // under a signal blocker.
  connect(ExtList, &QListWidget::itemChanged, this, &TOptionsForm::ExtListItemChanged);
  return TabSheet1;
}

// "Пути сканирования": the user areas.
QWidget* TOptionsForm::BuildPathsTab() {
  TabSheet3 = new QWidget(OptionsPages);
  TabSheet3->setObjectName(QStringLiteral("TabSheet3"));
  // Keeps the triggers MakeList sets, so areas are not edited in place; the Edit button is
  // disabled on this tab to match.
  PathList = MakeList(TabSheet3, "PathList");
  return TabSheet3;
}

// "Модули": the plug-ins, made once at start-up as they are listed.
QWidget* TOptionsForm::BuildModulesTab() {
  TabSheet4 = new QWidget(OptionsPages);
  TabSheet4->setObjectName(QStringLiteral("TabSheet4"));
  APIList = MakeList(TabSheet4, "APIList");
  // Plug-ins already listed are copied first, and the signal brings the ones added later, so the
  // tab fills up whether they are loaded before or after the dialog is made. FillFromSettings
  // leaves this list alone.
  for (const TPluginRow& row : front_.PluginRows()) AddPluginRow(row);
  connect(&front_, &TFrontEnd::PluginRowAdded, this, &TOptionsForm::AddPluginRow);
  connect(APIList, &QListWidget::itemDoubleClicked, this, &TOptionsForm::APIListDblClick);
  return TabSheet4;
}

// "Исключения": the exclusion entries, edited in place, a folder chooser and a hint.
QWidget* TOptionsForm::BuildExclusionsTab() {
  TabSheet5 = new QWidget(OptionsPages);
  TabSheet5->setObjectName(QStringLiteral("TabSheet5"));
  ExcludeList = MakeList(TabSheet5, "ExcludeList");
  ExcludeList->setEditTriggers(QAbstractItemView::SelectedClicked |
                               QAbstractItemView::EditKeyPressed);
  // When an edit is committed, itemChanged comes first and queues the check, then closeEditor
  // queues the clean-up, so the text is checked before empty rows are dropped. The clean-up is
  // queued because it deletes items, which must wait until the view has finished with the editor.
  connect(ExcludeList, &QListWidget::itemChanged, this, &TOptionsForm::ExcludeListItemChanged);
  // An editor closed without a change (Escape on a new entry) sends no itemChanged.
  connect(ExcludeList->itemDelegate(), &QAbstractItemDelegate::closeEditor, this,
          &TOptionsForm::DropEmptyExclusions, Qt::QueuedConnection);
  auto* row = new QHBoxLayout;
  ExcludeHint =
      new QLabel(tr("Папка или файл целиком, или имя в любой папке. Пример: /home/user/Видео, "
                    "node_modules, *.iso"),
                 TabSheet5);
  ExcludeHint->setObjectName(QStringLiteral("ExcludeHint"));
  ExcludeHint->setWordWrap(true);
  ExcludeFolderBTN = new QPushButton(tr("Выбрать папку…"), TabSheet5);
  ExcludeFolderBTN->setObjectName(QStringLiteral("ExcludeFolderBTN"));
  row->addWidget(ExcludeHint, 1);
  row->addWidget(ExcludeFolderBTN);
  // The cast holds because MakeList gave this page a QVBoxLayout; the row lands below the list.
  static_cast<QVBoxLayout*>(TabSheet5->layout())->addLayout(row);
  connect(ExcludeFolderBTN, &QPushButton::clicked, this, &TOptionsForm::ExcludeFolderBTNClick);
  return TabSheet5;
}

// "Расписание": when the scheduled scan runs, its areas, whether it quarantines.
QWidget* TOptionsForm::BuildScheduleTab() {
  TabSheet6 = new QWidget(OptionsPages);
  TabSheet6->setObjectName(QStringLiteral("TabSheet6"));
  auto* schedule = new QVBoxLayout(TabSheet6);
  schedule->setContentsMargins(10, 10, 10, 10);
  ScheduleKindBox = new QComboBox(TabSheet6);
  ScheduleKindBox->setObjectName(QStringLiteral("ScheduleKindBox"));
  // The index is cast to Schedule::Kind, so the order must match that enum. FillSchedule also
  // counts on 0 being off and 2 being weekly.
  ScheduleKindBox->addItems({tr("Выключено"), tr("Ежедневно"), tr("Еженедельно")});
  ScheduleDayBox = new QComboBox(TabSheet6);
  ScheduleDayBox->setObjectName(QStringLiteral("ScheduleDayBox"));
  // The index is stored as the schedule's day without conversion: 0 is Monday, 6 is Sunday.
  ScheduleDayBox->addItems({tr("Понедельник"), tr("Вторник"), tr("Среда"), tr("Четверг"),
                            tr("Пятница"), tr("Суббота"), tr("Воскресенье")});
  ScheduleTimeEdit = new QTimeEdit(TabSheet6);
  ScheduleTimeEdit->setObjectName(QStringLiteral("ScheduleTimeEdit"));
  // Shows hours and minutes only, the two parts of the time that ScheduleChanged stores.
  ScheduleTimeEdit->setDisplayFormat(QStringLiteral("HH:mm"));
  auto* when = new QHBoxLayout;
  when->addWidget(ScheduleKindBox);
  when->addWidget(ScheduleDayBox);
  when->addWidget(ScheduleTimeEdit);
  when->addStretch();
  schedule->addLayout(Heading(tr("Сканировать   "), TabSheet6));
  schedule->addLayout(when);
  schedule->addLayout(Heading(tr("Области сканирования   "), TabSheet6));
  // Not made with MakeList, which would try to install a second layout on a page that already has
  // one.
  SchedulePathList = new QListWidget(TabSheet6);
  SchedulePathList->setObjectName(QStringLiteral("SchedulePathList"));
  schedule->addWidget(SchedulePathList, 1);
  ScheduleQuarantine = new QCheckBox(tr("Помещать найденное в карантин"), TabSheet6);
  ScheduleQuarantine->setObjectName(QStringLiteral("ScheduleQuarantine"));
  schedule->addWidget(ScheduleQuarantine);
  ScheduleState = new QLabel(TabSheet6);
  ScheduleState->setObjectName(QStringLiteral("ScheduleState"));
  ScheduleState->setWordWrap(true);
  schedule->addWidget(ScheduleState);
  // All five controls share one slot that reads the complete schedule again, so it does not matter
  // which of them changed.
  connect(ScheduleKindBox, &QComboBox::currentIndexChanged, this, &TOptionsForm::ScheduleChanged);
  connect(ScheduleDayBox, &QComboBox::currentIndexChanged, this, &TOptionsForm::ScheduleChanged);
  connect(ScheduleTimeEdit, &QTimeEdit::timeChanged, this, &TOptionsForm::ScheduleChanged);
  connect(SchedulePathList, &QListWidget::itemChanged, this, &TOptionsForm::ScheduleChanged);
  connect(ScheduleQuarantine, &QCheckBox::toggled, this, &TOptionsForm::ScheduleChanged);
  return TabSheet6;
}

// The small list buttons on the left, Cancel and Apply on the right.
QLayout* TOptionsForm::BuildButtonRow() {
  // One set of small buttons serves all tabs: the tab show handlers enable the ones that apply,
  // and the click handlers look at the current page to choose their list.
  AddBTN = SmallButton(AddEntryIcon(), "AddBTN", this);
  DelBTN = SmallButton(DeleteEntryIcon(), "DelBTN", this);
  EditBTN = SmallButton(EditEntryIcon(), "EditBTN", this);
  CanselBTN = new QPushButton(tr("Отмена"), this);
  CanselBTN->setObjectName(QStringLiteral("CanselBTN"));
  ApplyBTN = new QPushButton(tr("Принять"), this);
  ApplyBTN->setObjectName(QStringLiteral("ApplyBTN"));
  // The dialog has no default button, so Enter in a field neither applies nor closes. A dialog
  // makes its first auto-default button the default when it has none: there is none here.
  for (QPushButton* button : {CanselBTN, ApplyBTN}) button->setAutoDefault(false);
  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(8, 0, 8, 0);
  buttons->setSpacing(4);
  buttons->addWidget(AddBTN);
  buttons->addWidget(DelBTN);
  buttons->addWidget(EditBTN);
  buttons->addStretch();
  buttons->addWidget(CanselBTN);
  buttons->addSpacing(4);
  buttons->addWidget(ApplyBTN);
  connect(AddBTN, &QToolButton::clicked, this, &TOptionsForm::AddBTNClick);
  connect(DelBTN, &QToolButton::clicked, this, &TOptionsForm::DelBTNClick);
  connect(EditBTN, &QToolButton::clicked, this, &TOptionsForm::EditBTNClick);
  connect(ApplyBTN, &QPushButton::clicked, this, &TOptionsForm::ApplyBTNClick);
  connect(CanselBTN, &QPushButton::clicked, this, &TOptionsForm::CanselBTNClick);
  return buttons;
}

// Stores the whole description in the item, so that APIListDblClick can pass it on without asking
// the front end or relying on the row number.
void TOptionsForm::AddPluginRow(const TPluginRow& row) {
  auto* item = new QListWidgetItem(row.caption);
  item->setData(kAuthorRole, row.author);
  item->setData(kInfoRole, row.info);
  item->setData(kPathRole, row.path);
  APIList->addItem(item);
}

void TOptionsForm::FillFromSettings() {
  const TSettings& s = front_.Settings();
  // Without the blockers, setting a control would send its change signal and write to the settings
  // in the middle of the fill. They hold until the function returns. PathList is absent because no
  // change handler is connected to it, and FillSchedule blocks its own controls.
  const QSignalBlocker b1(DisplayScnFiles), b2(AutoSaveReport), b3(RegisterSysMenu),
      b4(ReportSavePath), b5(ExtList), b6(LanguageBox), b7(ExcludeList), b8(ScanArchives),
      b9(ScanAllFiles), b10(DetectUnwanted), b11(ScanContentTypes);
  DisplayScnFiles->setChecked(s.DisplayScnFiles());
  AutoSaveReport->setChecked(s.AutoSaveReport());
  RegisterSysMenu->setChecked(s.RegisterSysMenu());
  ScanArchives->setChecked(s.Values().archives);
  ScanAllFiles->setChecked(s.Values().all_files);
  DetectUnwanted->setChecked(s.Values().detect_unwanted);
  ScanContentTypes->setChecked(s.Values().content_types);
  LanguageBox->setCurrentIndex(static_cast<int>(s.Language()));
  ReportSavePath->setText(s.ReportSavePath());
  ExtList->clear();
  // One row per entry, in order, makes row i stand for entry i. SetEntry and RemoveEntry are later
  // called with the row number, so sorting or filtering this list would make them hit the wrong
  // entry.
  for (const QString& entry : s.ExtList()) ExtList->addItem(FilterItem(entry));
  ExcludeList->clear();
  for (const QString& entry : s.ExcludeList()) ExcludeList->addItem(ExclusionItem(entry));
  FillPathList();
  FillSchedule();
}

void TOptionsForm::FillSchedule() {
  const OptionsIni& values = front_.Settings().Values();
  // ScheduleChanged reads every control at once. If setting the kind sent its signal, the day,
  // time and areas still on show from before would be stored over the values about to be filled
  // in.
  const QSignalBlocker b1(ScheduleKindBox), b2(ScheduleDayBox), b3(ScheduleTimeEdit),
      b4(SchedulePathList), b5(ScheduleQuarantine);
  ScheduleKindBox->setCurrentIndex(static_cast<int>(values.schedule.kind));
  ScheduleDayBox->setCurrentIndex(values.schedule.day);
  ScheduleTimeEdit->setTime(QTime(values.schedule.hour, values.schedule.minute));
  ScheduleQuarantine->setChecked(values.schedule_quarantine);
  // Every area of the main window, and any scheduled area that is not among them (yet).
  QStringList areas;
  for (const TAreaRow& row : front_.Areas().Rows()) areas << row.caption;
  // With areas A and B and scheduled paths B and C, the list becomes A, B, C, with B and C ticked.
  // C must have a row: ScheduleChanged rebuilds the paths from the ticked rows alone, so the next
  // change of any schedule control would otherwise drop it.
  for (const std::string& path : values.schedule_paths) {
    const QString area = QString::fromStdString(path);
    if (!areas.contains(area)) areas << area;
  }
  SchedulePathList->clear();
  for (const QString& area : areas) {
    auto* item = new QListWidgetItem(area, SchedulePathList);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    const bool chosen = std::find(values.schedule_paths.begin(), values.schedule_paths.end(),
                                  area.toStdString()) != values.schedule_paths.end();
    item->setCheckState(chosen ? Qt::Checked : Qt::Unchecked);
  }
  ShowScheduleState();
  // ScheduleChanged applies the same rule, but the blocked signals do not run it here. The day is
  // open for weekly only, the time and the quarantine box for both daily and weekly.
  const bool on = ScheduleKindBox->currentIndex() != 0;
  ScheduleDayBox->setEnabled(on && ScheduleKindBox->currentIndex() == 2);
  ScheduleTimeEdit->setEnabled(on);
  ScheduleQuarantine->setEnabled(on);
}

// Rebuilds the schedule from all its controls and stores it, whichever one sent the signal. This
// changes the settings only; the schedule in force stays until Apply, which the state text tells
// the user.
void TOptionsForm::ScheduleChanged() {
  Schedule schedule;
  schedule.kind = static_cast<Schedule::Kind>(ScheduleKindBox->currentIndex());
  // A daily schedule stores day 0 even if the day box still shows Friday (index 4). This keeps a
  // leftover choice out of the schedule that ShowScheduleState compares with the applied one.
  schedule.day = schedule.kind == Schedule::Kind::Weekly ? ScheduleDayBox->currentIndex() : 0;
  // For a schedule that is off, hour and minute keep the defaults of Schedule and not the time on
  // show.
  if (schedule.kind != Schedule::Kind::Off) {
    schedule.hour = ScheduleTimeEdit->time().hour();
    schedule.minute = ScheduleTimeEdit->time().minute();
  }
  // An area is known by its row text, the same text FillSchedule looks up among the stored paths.
  QStringList paths;
  for (int i = 0; i < SchedulePathList->count(); ++i) {
    if (SchedulePathList->item(i)->checkState() == Qt::Checked)
      paths << SchedulePathList->item(i)->text();
  }
  TSettings& settings = front_.Settings();
  settings.Set<&OptionsIni::schedule>(schedule);
  settings.Set<&OptionsIni::schedule_paths>(paths);
  settings.Set<&OptionsIni::schedule_quarantine>(ScheduleQuarantine->isChecked());
  // Has to follow the three Set calls, because it reads the schedule from the settings and not
  // from the controls.
  ShowScheduleState();
  const bool on = schedule.kind != Schedule::Kind::Off;
  ScheduleDayBox->setEnabled(schedule.kind == Schedule::Kind::Weekly);
  ScheduleTimeEdit->setEnabled(on);
  ScheduleQuarantine->setEnabled(on);
}

// Composes the text from the next run and at most one further line. While the edited schedule
// differs from the applied one, that line says Apply is still needed. The front end's state is
// shown only when the two agree, as it would otherwise describe a schedule other than the one on
// display; a schedule that is off gets no second line.
void TOptionsForm::ShowScheduleState() {
  const OptionsIni& values = front_.Settings().Values();
  QString text = TScheduleText::NextRunText(values.schedule, !values.schedule_paths.empty(),
                                            QDateTime::currentDateTime());
  if (values.schedule != front_.AppliedSchedule()) {
    text += QLatin1Char('\n') + tr("Расписание изменится после нажатия «Принять».");
  } else if (values.schedule.kind != Schedule::Kind::Off) {
    text += QLatin1Char('\n') + front_.ScheduleStateText();
  }
  ScheduleState->setText(text);
}

// Rebuilds the list in the order of the settings, since DelBTNClick passes a row number to
// RemoveUserArea as the index of the area.
void TOptionsForm::FillPathList() {
  PathList->clear();
  for (const TUserArea& area : front_.Settings().PathList())
    PathList->addItem(new QListWidgetItem(AreaIcon(area.mark), area.path));
}

// The front end can refuse the opening, and then nothing is filled or shown. Filling comes before
// exec(), which returns only when the dialog closes.
void TOptionsForm::Open() {
  if (!front_.OpenOptions()) return;
  FillFromSettings();
  exec();
}

void TOptionsForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Every opening starts on "Главное"; its show handler runs also when it was active already.
  const QSignalBlocker block(OptionsPages);
  // With the signal blocked, a change of tab does not run the handler by itself, so the direct
  // call below runs it exactly once.
  OptionsPages->setCurrentWidget(TabSheet2);
  CurrentTabShown();
}

// Reached from the tab signal and from showEvent. The page handlers it picks from do nothing but
// set which small buttons are enabled.
void TOptionsForm::CurrentTabShown() {
  QWidget* page = OptionsPages->currentWidget();
  if (page == TabSheet2) TabSheet2Show();
  if (page == TabSheet1) TabSheet1Show();
  if (page == TabSheet3) TabSheet3Show();
  if (page == TabSheet4) TabSheet4Show();
  if (page == TabSheet5) TabSheet5Show();
  if (page == TabSheet6) TabSheet6Show();
}

void TOptionsForm::SetSmallButtons(bool add, bool del, bool edit) {
  AddBTN->setEnabled(add);
  DelBTN->setEnabled(del);
  EditBTN->setEnabled(edit);
}

// The buttons follow what each tab's list allows: filter entries and exclusions can be added,
// deleted and edited, areas only added and deleted, and the other tabs use none. They do not
// follow the selection; with no row selected, Delete and Edit simply return.
void TOptionsForm::TabSheet2Show() { SetSmallButtons(false, false, false); }
void TOptionsForm::TabSheet1Show() { SetSmallButtons(true, true, true); }
void TOptionsForm::TabSheet3Show() { SetSmallButtons(true, true, false); }
void TOptionsForm::TabSheet4Show() { SetSmallButtons(false, false, false); }
void TOptionsForm::TabSheet5Show() { SetSmallButtons(true, true, true); }
void TOptionsForm::TabSheet6Show() { SetSmallButtons(false, false, false); }

// Runs on every keystroke, so the settings follow the field as it is typed. Text that does not fit
// is replaced by the stored path, which is the last text accepted, so a refused keystroke or paste
// costs only that one change.
void TOptionsForm::ReportSavePathChanged(const QString& text) {
  TSettings& settings = front_.Settings();
  if (FitsOptionsIni(text)) {
    settings.Set<&OptionsIni::report_save_path>(text);
    return;
  }
  {
    // Keeps the setText below from entering this slot again. The inner scope ends the blocking
    // before the message is shown.
    const QSignalBlocker block(ReportSavePath);
    ReportSavePath->setText(settings.ReportSavePath());
  }
  TellNotStorable(tr("Путь"), text, front_.Prompts());
}

void TOptionsForm::ExtListItemChanged(QListWidgetItem* item) {
  // The queued call gets the row and text and not the item pointer, because the item may have been
  // deleted by the time it runs.
  const int row = ExtList->row(item);
  const QString text = item->text();
  if (FitsOptionsIni(text)) {
    front_.Settings().SetEntry<&OptionsIni::ext_list>(row, text);
    return;
  }
  // The text arrives while the in-place editor is still committing; refusing it there would
  // show the message over an editor that commits again when it loses focus to the message.
  QMetaObject::invokeMethod(
      this, [this, row, text] { RefuseExtEntry(row, text); }, Qt::QueuedConnection);
}

// Puts the stored entry back and then tells the user. For a row just made by Add the stored entry
// is the empty string, so the row becomes empty again.
void TOptionsForm::RefuseExtEntry(int row, const QString& text) {
  QListWidgetItem* item = ExtList->item(row);
  const QStringList entries = front_.Settings().ExtList();
  // This runs later than the edit, so the row may be gone or hold another text by now. It is
  // restored only while it still shows the refused text; the message appears either way.
  if (item != nullptr && item->text() == text && row < entries.size()) {
    const QSignalBlocker block(ExtList);
    item->setText(entries[row]);
  }
  TellNotStorable(tr("Фильтр"), text, front_.Prompts());
}

void TOptionsForm::ExcludeListItemChanged(QListWidgetItem* item) {
  // Nothing is stored at this point: the settings keep the previous entry until the queued check
  // accepts the new text, and that is what a refusal goes back to.
  const int row = ExcludeList->row(item);
  const QString text = item->text();
  // Checked after the in-place editor has committed, as for the filter entries: a refusal or a
  // question shows a message box.
  QMetaObject::invokeMethod(
      this, [this, row, text] { CheckExcludeEntry(row, text); }, Qt::QueuedConnection);
}

// Decides whether an exclusion is kept: it must be storable, then well formed, and if it covers a
// whole important folder the user must agree. Failing any step puts the previous text back and
// stores nothing. The settings must already hold an entry at this row, which AddBTNClick and
// ExcludeFolderBTNClick ensure by appending an empty one first.
void TOptionsForm::CheckExcludeEntry(int row, const QString& text) {
  TSettings& settings = front_.Settings();
  QListWidgetItem* item = ExcludeList->item(row);
  if (item == nullptr || item->text() != text) return;  // edited again meanwhile
  // Puts back what the settings hold for the row. For a newly added row that is the empty string,
  // which marks it for removal by the DropEmptyExclusions call that follows each refusal.
  const auto restore = [&] {
    const QStringList entries = settings.ExcludeList();
    const QSignalBlocker block(ExcludeList);
    item->setText(row < entries.size() ? entries[row] : QString());
  };
  if (!FitsOptionsIni(text)) {
    // Comes before the message, because the box runs an event loop of its own in which a queued
    // clean-up can delete the emptied row. The item must not be used after that.
    restore();
    TellNotStorable(tr("Исключение"), text, front_.Prompts());
    DropEmptyExclusions();
    return;
  }
  if (CheckExclusion(text.toStdString()) == ExclusionProblem::RelativePath) {
    restore();
    front_.Prompts().Message(TUserPrompts::Kind::Error,
                             tr("Исключение \"%1\" не может быть сохранено: путь должен "
                                "начинаться с \"/\" или \"**/\".")
                                 .arg(text));
    DropEmptyExclusions();
    return;
  }
  // Stored as it is matched: "." and ".." taken out, so the list shows what applies.
  const QString normal = QString::fromStdString(NormaliseExclusion(text.toStdString()));
  QStringList areas;
  for (const TAreaRow& area : front_.Areas().Rows()) areas << area.caption;
  // Tests the normalised text, the form that gets stored, against the home folder and the main
  // window's areas. A non-empty result names the folder that would be left out, and only Yes lets
  // the exclusion through.
  const QString covered = FolderExcludedBy(normal, QDir::homePath(), areas);
  if (!covered.isEmpty() &&
      !front_.Prompts().AskYesCancel(
          tr("Исключение \"%1\" исключает из проверки всю папку %2. Продолжить?")
              .arg(normal, covered))) {
    restore();
    DropEmptyExclusions();
    return;
  }
  if (normal != text) {
    // Otherwise this setText would send itemChanged and queue a second check of the same row,
    // asking the user the same question again.
    const QSignalBlocker block(ExcludeList);
    item->setText(normal);
  }
  settings.SetEntry<&OptionsIni::exclude_list>(row, normal);
  DropEmptyExclusions();
}

void TOptionsForm::DropEmptyExclusions() {
  TSettings& settings = front_.Settings();
  const QSignalBlocker block(ExcludeList);
  // Goes from the last row up, so that a removal does not shift rows still to be visited. With
  // rows "a", "", "" it removes 2 and then 1; counting upwards, removing 1 would move the second
  // empty row into its place and the loop would step past it.
  for (int row = ExcludeList->count() - 1; row >= 0; --row) {
    if (!ExcludeList->item(row)->text().isEmpty()) continue;
    // Entry and row go by the same index, which keeps the two lists aligned. takeItem() only
    // detaches the item, so it has to be deleted here.
    settings.RemoveEntry<&OptionsIni::exclude_list>(row);
    delete ExcludeList->takeItem(row);
  }
}

void TOptionsForm::ExcludeFolderBTNClick() {
  const QString folder = front_.Prompts().AskFolder(tr("Исключить папку"));
  if (folder.isEmpty()) return;
  // Reserves an entry for the new row. CheckExcludeEntry then either overwrites it with the folder
  // or, on refusal, empties the row so that both are dropped.
  front_.Settings().AppendEntry<&OptionsIni::exclude_list>(QString());
  QListWidgetItem* item = ExclusionItem(folder);
  {
    const QSignalBlocker block(ExcludeList);
    ExcludeList->addItem(item);
  }
  ExcludeList->setCurrentItem(item);
  // Called directly and not queued, since this text does not come from an in-place editor that is
  // still committing.
  CheckExcludeEntry(ExcludeList->row(item), folder);
}

void TOptionsForm::AddBTNClick() {
  QWidget* page = OptionsPages->currentWidget();
  if (page == TabSheet5) {
    // The empty entry and the empty row are appended together, so the edit that follows has an
    // entry to overwrite. If the user presses Escape, both are still empty and the clean-up queued
    // on closeEditor removes them.
    front_.Settings().AppendEntry<&OptionsIni::exclude_list>(QString());
    QListWidgetItem* item = ExclusionItem(QString());
    {
      const QSignalBlocker block(ExcludeList);
      ExcludeList->addItem(item);
    }
    ExcludeList->setCurrentItem(item);
    // Opens the editor regardless of the list's edit triggers. The call returns at once; the typed
    // text arrives later through itemChanged.
    ExcludeList->editItem(item);
  } else if (page == TabSheet1) {
    front_.Settings().AppendEntry<&OptionsIni::ext_list>(QString());
    QListWidgetItem* item = FilterItem(QString());
    {
      const QSignalBlocker block(ExtList);
      ExtList->addItem(item);
    }
    ExtList->setCurrentItem(item);
    ExtList->editItem(item);
  } else if (page == TabSheet3) {
    // The add-area dialog appends the area, writes the file and rebuilds the area list itself.
    add_form_.exec();
    // Reads the areas again however the dialog was closed; after a cancel this shows the same list
    // as before.
    FillPathList();
  }
}

void TOptionsForm::DelBTNClick() {
  QWidget* page = OptionsPages->currentWidget();
  if (page == TabSheet5) {
    const int row = SelectedRow(ExcludeList);
    if (row < 0) return;
    // Removed by the same number as the row below, since the later entries and rows both move up
    // by one.
    front_.Settings().RemoveEntry<&OptionsIni::exclude_list>(row);
    const QSignalBlocker block(ExcludeList);
    delete ExcludeList->takeItem(row);
  } else if (page == TabSheet1) {
    const int row = SelectedRow(ExtList);
    if (row < 0) return;
    front_.Settings().RemoveEntry<&OptionsIni::ext_list>(row);
    const QSignalBlocker block(ExtList);
    delete ExtList->takeItem(row);
  } else if (page == TabSheet3) {
    // Only the dialog's list changes; the file and the area list follow at Apply.
    const int row = SelectedRow(PathList);
    if (row < 0) return;
    front_.Settings().RemoveUserArea(row);
    // Needs no blocker, as no slot is connected to this list's changes.
    delete PathList->takeItem(row);
  }
}

void TOptionsForm::EditBTNClick() {
  QListWidget* list = OptionsPages->currentWidget() == TabSheet1   ? ExtList
                      : OptionsPages->currentWidget() == TabSheet5 ? ExcludeList
                                                                   : nullptr;
  // The remaining tabs have no list that is edited in place. For the two that do, this only opens
  // the editor, so the result takes the same itemChanged path as an edit started with F2.
  if (list == nullptr) return;
  const int row = SelectedRow(list);
  if (row >= 0) list->editItem(list->item(row));
}

void TOptionsForm::EditSaveReportBTNClick() {
  const QString file = front_.Prompts().AskSaveFileName(save_dialog_name_, tr("Tarvenor AV отчет"),
                                                        QStringLiteral("*.log"));
  if (file.isEmpty()) return;  // cancelled: the path stays as it was
  // The change signal runs ReportSavePathChanged before setText returns, so the path has been
  // stored or refused by the next line. A refusal puts the earlier path back, and the comparison
  // below detects it.
  ReportSavePath->setText(file);
  // A refused name is not offered again.
  if (ReportSavePath->text() == file) save_dialog_name_ = file;
}

void TOptionsForm::ApplyBTNClick() {
  // Leaves no empty exclusions for ApplyOptions, even if a clean-up queued by a closing editor has
  // not run yet.
  DropEmptyExclusions();
  // If the front end reports failure, the dialog stays open with the edits still in it.
  if (front_.ApplyOptions()) accept();
}

// Skips ApplyOptions, so an edited schedule stays unapplied. Escape ends the dialog the same way,
// as QDialog answers it with reject().
void TOptionsForm::CanselBTNClick() { reject(); }

void TOptionsForm::APIListDblClick() {
  const int row = SelectedRow(APIList);
  if (row < 0) return;
  const QListWidgetItem* item = APIList->item(row);
  // The values are passed by position, so their order (caption, author, info, path) must match the
  // members of the type ShowPlugin takes.
  plugin_form_.ShowPlugin({item->text(), item->data(kAuthorRole).toString(),
                           item->data(kInfoRole).toString(), item->data(kPathRole).toString()});
}

}  // namespace tarvenor
