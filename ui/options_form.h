#pragma once
#include <QDialog>

#include "ui/front_end.h"

class QCheckBox;
class QLineEdit;
class QListWidget;
class QTabWidget;

namespace tarvenor {

class TPluginAPIForm;

// The settings dialog in its plain form: its controls edit the settings store live; Apply
// writes "Options.ini" and rebuilds the area list. The full dialog (filter and path editing,
// shell registration) comes with the registration work.
class TOptionsForm : public QDialog {
  Q_OBJECT
 public:
  TOptionsForm(TFrontEnd& front, TPluginAPIForm& plugin_form, QWidget* parent = nullptr);
  // OptionsShowBTNClick: reloads the file, then shows the dialog modally.
  void Open();

 private:
  void FillFromSettings();
  void FillPlugins();

  TFrontEnd& front_;
  TPluginAPIForm& plugin_form_;
  QTabWidget* OptionsPages;
  QCheckBox* DisplayScnFiles;
  QCheckBox* AutoSaveReport;
  QLineEdit* ReportSavePath;
  QCheckBox* RegisterSysMenu;
  QListWidget* ExtList;
  QListWidget* PathList;
  QListWidget* APIList;
};

}  // namespace tarvenor
