#pragma once
#include <QDialog>

#include "ui/front_end.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QLabel;
class QLayout;
class QTabWidget;
class QTimeEdit;
class QToolButton;

namespace tarvenor {

class TAddUserPathForm;
class TPluginAPIForm;

// The settings dialog. Its controls edit the settings store live: a change acts at once on
// every reader, whether Apply follows or not, and Cancel undoes nothing. Apply writes
// "Options.ini", rebuilds the area list and runs the registration step.
class TOptionsForm : public QDialog {
  Q_OBJECT
 public:
  TOptionsForm(TFrontEnd& front, TPluginAPIForm& plugin_form, TAddUserPathForm& add_form,
               QWidget* parent = nullptr);

  // OptionsShowBTNClick: nothing while a scan runs; otherwise reloads "Options.ini" and shows
  // the dialog modally on "Главное" (not at all when the file cannot be read).
  void Open();

  // Handlers, public so tests drive the dialog as the user's clicks do.
  void TabSheet2Show();  // "Главное"
  void TabSheet1Show();  // "Фильтр сканирования"
  void TabSheet3Show();  // "Пути сканирования"
  void TabSheet4Show();  // "Модули"
  void TabSheet5Show();  // "Исключения"
  void TabSheet6Show();  // "Расписание"
  // The schedule tab's controls, written to the settings as they change.
  void ScheduleChanged();
  // "Выбрать папку…" on the exclusions tab: the chosen folder becomes an entry, checked as a
  // typed one is.
  void ExcludeFolderBTNClick();
  void AddBTNClick();
  void DelBTNClick();
  void EditBTNClick();
  void EditSaveReportBTNClick();
  void ApplyBTNClick();
  void CanselBTNClick();
  void APIListDblClick();

 protected:
  void showEvent(QShowEvent* event) override;  // FormShow

 private:
  // The builders of the constructor, one per tab and one for the button row; each makes its
  // controls and connects them to their handlers or to the settings they edit.
  QWidget* BuildMainTab();        // TabSheet2
  QWidget* BuildFilterTab();      // TabSheet1
  QWidget* BuildPathsTab();       // TabSheet3
  QWidget* BuildModulesTab();     // TabSheet4
  QWidget* BuildExclusionsTab();  // TabSheet5
  QWidget* BuildScheduleTab();    // TabSheet6
  QLayout* BuildButtonRow();

  void FillFromSettings();
  void FillPathList();
  void FillSchedule();
  // The schedule tab's state line: the next run of the fields as they are, and whether it will
  // take place (the units' state, or that Apply is still to come).
  void ShowScheduleState();
  void AddPluginRow(const TPluginRow& row);
  void CurrentTabShown();
  void SetSmallButtons(bool add, bool del, bool edit);
  // The report path field and the filter entries take only texts "Options.ini" can hold; any
  // other text is refused with a message and the control shows the setting again.
  void ReportSavePathChanged(const QString& text);
  void ExtListItemChanged(QListWidgetItem* item);
  void RefuseExtEntry(int row, const QString& text);
  // An exclusion is refused when "Options.ini" cannot hold it or it could never match, and
  // asks for confirmation when it would exclude the home folder or a scan area itself.
  void ExcludeListItemChanged(QListWidgetItem* item);
  void CheckExcludeEntry(int row, const QString& text);
  // Takes out the exclusion rows left empty (an entry added and left blank, or refused), from
  // the list and the settings alike, so that no empty EXCLUDE line is ever saved.
  void DropEmptyExclusions();

  TFrontEnd& front_;
  TPluginAPIForm& plugin_form_;
  TAddUserPathForm& add_form_;
  // SaveDialog starts with the name last chosen in it.
  QString save_dialog_name_ = QStringLiteral("TRA Report");

  QTabWidget* OptionsPages;
  QWidget* TabSheet1;
  QWidget* TabSheet2;
  QWidget* TabSheet3;
  QWidget* TabSheet4;
  QWidget* TabSheet5;
  QWidget* TabSheet6;
  QComboBox* ScheduleKindBox;
  QComboBox* ScheduleDayBox;
  QTimeEdit* ScheduleTimeEdit;
  QListWidget* SchedulePathList;
  QCheckBox* ScheduleQuarantine;
  QLabel* ScheduleState;
  QCheckBox* DisplayScnFiles;
  QCheckBox* AutoSaveReport;
  QLineEdit* ReportSavePath;
  QToolButton* EditSaveReportBTN;
  QCheckBox* RegisterSysMenu;
  QCheckBox* ScanArchives;  // ARCHIVES
  QCheckBox* ScanAllFiles;  // ALLFILES
  QCheckBox* DetectUnwanted;  // DETECTPUA
  QCheckBox* ScanContentTypes;  // CONTENTTYPES
  QComboBox* LanguageBox;   // items in the order of LanguageSetting
  QListWidget* ExtList;
  QListWidget* PathList;
  QListWidget* APIList;
  QListWidget* ExcludeList;
  QPushButton* ExcludeFolderBTN;
  QLabel* ExcludeHint;
  QToolButton* AddBTN;
  QToolButton* DelBTN;
  QToolButton* EditBTN;
  QPushButton* CanselBTN;
  QPushButton* ApplyBTN;
};

}  // namespace tarvenor
