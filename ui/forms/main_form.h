#pragma once
// The main window: banner, link strip, the three hidden-tab pages and the bottom strip. Every
// command is handed to TFrontEnd; this class only wires controls to it and follows its state.

#include <QLabel>
#include <QStringList>
#include <QWidget>

#include "ui/front_end.h"

class QListView;
class QMenu;
class QAction;
class QLayout;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;

namespace tarvenor {

class TAboutForm;
class TAddUserPathForm;
class TInformationForm;
class TOptionsForm;
class TPluginAPIForm;
class TQuarantineForm;
class THistoryForm;
class TDesktopNotifier;

// A link-style label: underlined, hand cursor, clicked on a left-button release.
class TLinkLabel : public QLabel {
  Q_OBJECT
 public:
  TLinkLabel(const QString& text, QWidget* parent = nullptr);
 signals:
  void clicked();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
};

class TMainForm : public QWidget {
  Q_OBJECT
 public:
  // Creates the main window, then the five dialogs in their order, then the quarantine dialog.
  // Notices of scans that end while the window is hidden or minimised go through notifier;
  // null: one of the window's own on the session bus, made when first needed.
  explicit TMainForm(TFrontEnd& front, QWidget* parent = nullptr,
                     TDesktopNotifier* notifier = nullptr);

  TFrontEnd& Front() { return front_; }
  TAddUserPathForm& AddUserPathForm() { return *add_user_path_form_; }
  TOptionsForm& OptionsForm() { return *options_form_; }
  TPluginAPIForm& PluginAPIForm() { return *plugin_api_form_; }
  TAboutForm& AboutForm() { return *about_form_; }
  TQuarantineForm& QuarantineForm() { return *quarantine_form_; }
  THistoryForm& HistoryForm() { return *history_form_; }

  // Handlers, public so tests drive the window as the user's clicks do.
  void ScanBTNClick();
  void ScanShowBTNClick();
  void ReportShowBTNClick();
  void Delete1Click();
  void Reftesh1Click();
  void Addfolder1Click();
  void DelMenuPopup();
  void DelClick();
  void QuarantineClick();
  // "Открыть папку": the folder holding the first selected entry's file, in the desktop's
  // file manager. "Копировать путь": the selected entries' paths, one a line, to the clipboard.
  void OpenFolderClick();
  void CopyPathClick();
  void QuarantineShowBTNClick();
  void HistoryShowBTNClick();
  void ScanListDblClick();
  void SaveBTNClick();
  void HelpBTNClick();
  void AboutBTNClick();
  void OptionsShowBTNClick();
  // A notice's "Открыть": the window shown, raised and activated, and the history dialog
  // open on scan id.
  void OpenHistoryEntry(qint64 id);

 protected:
  void showEvent(QShowEvent* event) override;    // FormShow
  void closeEvent(QCloseEvent* event) override;  // FormClose
  // Enter that no control took presses ScanBTN: the window's default button.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // The builders of the constructor, one per part of the window from top to bottom; each
  // makes its controls and connects them to their handlers.
  QWidget* BuildBanner();
  QLayout* BuildLinkStrip();
  QWidget* BuildScanAreaPage();  // ScanPathesTab: the area list
  QWidget* BuildScanningPage();  // ScanningTab: the results list and the file in hand
  QWidget* BuildReportPage();    // ReportTab: the report log
  QLayout* BuildBottomStrip();
  // The area list's and the results list's pop-up menus.
  void BuildMenus();
  void BuildDialogs();
  // Follows the front end's scans, report log and notices.
  void FollowFrontEnd();

  void UpdateState();
  void ShowScanFileText();
  // ScheduleLabel: the next run of the schedule in force; hidden while it is off.
  void ShowSchedule();
  void ShowProgress();
  // Appends the report lines held back while a scan reports (one append per batch).
  void FlushReportLines();
  int SelectedRow(QListView* view) const;
  QList<int> SelectedRows(QListView* view) const;  // ascending
  // A scan recorded as history entry id: noticed on the desktop when nobody sees the window.
  void NotifyIfUnseen(qint64 id);
  TDesktopNotifier& Notifier();

  TFrontEnd& front_;
  QLabel* VersionLabel;
  TLinkLabel* ScanShowBTN;
  TLinkLabel* ReportShowBTN;
  TLinkLabel* OptionsShowBTN;
  TLinkLabel* HelpBTN;
  TLinkLabel* AboutBTN;
  TLinkLabel* QuarantineShowBTN;
  TLinkLabel* HistoryShowBTN;
  QStackedWidget* MainPages;
  QListView* PathList;
  QLabel* ScheduleLabel;
  QPushButton* AddFolderBTN;
  QListView* ScanList;
  QLabel* ScanFile;
  QLabel* ScanProgress;     // files, amount and time of the scan beside ScanFile
  QProgressBar* ScanBusy;  // shown while a scan runs
  QPlainTextEdit* ReportMemo;
  QPushButton* ScanBTN;
  QPushButton* SaveBTN;
  QPushButton* ExitBTN;
  QMenu* PathMenu;
  QMenu* DelMenu;
  QAction* Del;
  QAction* QuarantineAction;
  QAction* OpenFolderAction;
  QAction* CopyPathAction;
  bool centred_ = false;
  QStringList pending_lines_;  // report lines not yet in ReportMemo

  TInformationForm* information_form_;
  TOptionsForm* options_form_;
  TPluginAPIForm* plugin_api_form_;
  TAddUserPathForm* add_user_path_form_;
  TAboutForm* about_form_;
  TQuarantineForm* quarantine_form_;
  THistoryForm* history_form_;
  TDesktopNotifier* notifier_;
};

}  // namespace tarvenor
