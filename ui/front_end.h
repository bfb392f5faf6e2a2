#pragma once
// The main window's logic apart from its widgets: start-up (InitScannerKernel, StartScan), the
// report log and results list commands, the area list and its menu, and closing. Qt Core only.

#include <QObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>
#include <functional>
#include <string>
#include <vector>

#include "kernel/kernel.h"
#include "platform/drives.h"
#include "platform/user_units.h"
#include "settings/program_files.h"
#include "settings/program_version.h"
#include "ui/area_list.h"
#include "ui/history_control.h"
#include "ui/quarantine_control.h"
#include "ui/report_log.h"
#include "ui/results_list.h"
#include "ui/scan_control.h"
#include "ui/settings_store.h"
#include "ui/signature_status.h"
#include "ui/user_prompts.h"

namespace tarvenor {

// The plug-in host as start-up sees it (steps InitPlugins, LoadPlugins and the plug-in list).
// Texts are code page 1251 bytes, paths file-system bytes.
class TPluginSource {
 public:
  virtual ~TPluginSource() = default;
  virtual void InitPlugins() = 0;
  virtual void LoadPlugins(const std::string& folder) = 0;
  virtual int GetPluginHigh() const = 0;
  virtual std::string GetPluginName(int index) const = 0;
  virtual std::string GetPluginAutor(int index) const = 0;
  virtual std::string GetPluginInfo(int index) const = 0;
  virtual std::string GetPluginPath(int index) const = 0;
};

// One row of the settings dialog's plug-in list.
struct TPluginRow {
  QString caption;  // name, " (", file name, ")"
  QString author;
  QString info;
  QString path;
};

struct TFrontEndConfig {
  std::string program_folder;  // ends with "/"; Options.ini, DataBases/, ModulesAPI/, Help.htm
  std::string program_path;    // the program's own file
  // The drive list (platform::ListDrives unless a test gives its own).
  std::function<std::vector<platform::Drive>()> list_drives;
  // The root scanned for "DRV" (the mount point holding the program unless a test says).
  std::function<std::string()> program_drive;
  // The system signature folder loaded after DataBases/ (empty: none).
  std::string system_databases = kSystemDatabaseFolder;
  // The quarantine's folder (ends with "/"); empty: the user's own (DefaultQuarantineFolder).
  std::string quarantine_folder;
  // The scan history's file; empty: the user's own (DefaultHistoryFile).
  std::string history_file;
  // The user's service manager for the schedule's timer; null: systemctl --user.
  platform::ServiceManager* service_manager = nullptr;
  // The signature updater the update command restarts; null: systemd's, on the system bus.
  TSignatureUpdater* signature_updater = nullptr;
  // The clock the signatures' age is told by; null: the system's.
  TSignatureStatus::Clock clock;
};

class TFrontEnd : public QObject {
  Q_OBJECT
 public:
  // plugins may be null: start-up then loads no plug-ins.
  TFrontEnd(Kernel& kernel, TUserPrompts& prompts, TFrontEndConfig config,
            TPluginSource* plugins = nullptr, QObject* parent = nullptr);

  Kernel& GetKernel() { return kernel_; }
  TUserPrompts& Prompts() { return prompts_; }
  TSettings& Settings() { return settings_; }
  TReportLog& Log() { return log_; }
  TResultsList& Results() { return results_; }
  TAreaList& Areas() { return areas_; }
  TScanControl& Scan() { return scan_; }
  TQuarantine& Quarantine() { return quarantine_; }
  THistory& History() { return history_; }
  TSignatureStatus& SignatureStatus() { return signature_status_; }
  const QVector<TPluginRow>& PluginRows() const { return plugin_rows_; }
  const TFrontEndConfig& Config() const { return config_; }
  // Where this program folder keeps the settings, the report and the signatures.
  const ProgramFiles& Files() const { return files_; }
  QString OptionsFile() const;
  // The help file in the language of the texts in effect (ui/language.h).
  QString HelpFile() const;
  // Whether the help file is there to open: a regular file, or a link to one.
  bool HelpFileFound();
  // The folder of the translation files.
  QString TranslationsFolder() const;

  // Start-up, each step written to the report log: the report file read in, the kernel's
  // extension lists and callbacks, the settings (LoadStartupOptions), the area list, the
  // signatures, the plug-ins; then the purge of quarantine entries older than QUARANTINEDAYS,
  // the version lines, and last the registration step (RegisterShellMenu), which runs whatever
  // happened before it, and the schedule (ApplySchedule).
  void InitScannerKernel();
  // A command-line target: a folder, a file or "DRV"; anything else starts nothing.
  void StartScan(const std::string& target);

  // Rebuilds the area list from the drives and the stored user areas.
  void CreateDrivesList();
  // The registration step with the current RegisterSysMenu: registers the context-menu entry
  // for "*", "Directory" and "Drive" naming this program, or removes it, and brings the file
  // managers' action files in line. Failures are absorbed.
  void RegisterShellMenu();

  // The settings dialog's opening: false, with nothing done, while a scan runs; otherwise
  // reloads "Options.ini" and returns true, or shows the file error and returns false (the
  // two lists are then empty).
  bool OpenOptions();
  // The settings dialog's Apply: writes "Options.ini", rebuilds the area list and runs the
  // registration step. When the file cannot be written the error is shown, nothing else
  // happens and false is returned (the dialog stays open).
  bool ApplyOptions();
  // Brings the schedule's systemd user units in line with the SCHEDULE setting (start-up and
  // every Apply): written, enabled and started, or removed. A failure is written to the report
  // and shown by ScheduleStateText, never as a message box.
  void ApplySchedule();
  // What the schedule tab says about the units as the last ApplySchedule left them.
  QString ScheduleStateText() const { return schedule_state_text_; }
  // The schedule the units were last brought in line with (off before the first ApplySchedule).
  const Schedule& AppliedSchedule() const { return applied_schedule_; }
  // The quarantine dialog's purge age was changed: writes "Options.ini"; false (shown) when it
  // cannot be written.
  bool ApplyQuarantineDays();
  // "Удалить область сканирования" on area-list row (-1: no selection): a user area is taken
  // out of the list and "Options.ini" written; a drive row stays. Any failure ends it silently.
  void RemoveUserArea(int row);
  // The add-area dialog's Apply with the selected folder's path (no trailing "/" needed).
  // False, with the user told why, when the area could not be added or saved; the dialog
  // then stays open.
  bool AddUserArea(const QString& folder);

  // Whether the delete command is offered for results-list row.
  bool CanDelete(int row) const;
  // "Удалить файл" on results-list row: asks, deletes the detected file and marks the entry,
  // or warns that it could not.
  void DeleteDetectedFile(int row);
  // "Поместить в карантин" on results-list row: offered where delete is; asks, moves the file
  // into the quarantine and marks the entry, or tells why it could not.
  bool CanQuarantine(int row) const { return CanDelete(row); }
  void QuarantineDetectedFile(int row);
  // The commands on the selected results-list rows: offered when at least one of them is a
  // detection the single-row command would act on; they act on those detections only. With
  // one such detection they are the single-row commands; with more, one question names how
  // many, and a file that cannot be deleted gives its report line and one warning at the end.
  bool CanDeleteAny(const QList<int>& rows) const { return !DetectionRows(rows).isEmpty(); }
  bool CanQuarantineAny(const QList<int>& rows) const { return CanDeleteAny(rows); }
  void DeleteDetectedFiles(const QList<int>& rows);
  void QuarantineDetectedFiles(const QList<int>& rows);
  // The paths kept with the rows' entries (detections, deleted or quarantined files), in row
  // order; rows without one are left out.
  QStringList StoredPaths(const QList<int>& rows) const;
  // Of rows, those CanDelete accepts.
  QList<int> DetectionRows(const QList<int>& rows) const;
  // "Сохранить отчет": asks for a file name and writes the results list there.
  void SaveResults();
  // The text the details dialog shows for row (empty for no row).
  QString InformationText(int row) const;
  // The main window is closing: the report is saved when AUTOSAVEREPORT is on. False when it
  // could not be saved: the window stays.
  bool SaveOnClose();

 signals:
  // A row of the plug-in list, made at start-up as each plug-in is loaded, in load order.
  void PluginRowAdded(const TPluginRow& row);
  // A scan has ended and is in the history as entry id.
  void ScanRecorded(qint64 id);
  // ApplySchedule has run: AppliedSchedule and ScheduleStateText may say something new.
  void ScheduleApplied();

 private:
  // Runs one step that writes or reads a file; a failure is shown to the user as an error
  // and answered with false.
  bool ShownIfFails(const std::function<void()>& step);
  // ApplySchedule's work: the units written and started, or removed, and the state text set.
  void BringScheduleUnitsInLine();
  // The start-up step that loads the settings: prepares the user's own files when the program
  // folder is installed, then reads Options.ini, or writes it with the defaults when there is
  // none. False on a failure.
  bool LoadStartupOptions();
  static QString StartupFailureLine();

  Kernel& kernel_;
  TUserPrompts& prompts_;
  TFrontEndConfig config_;
  ProgramFiles files_;
  TPluginSource* plugins_;
  TSettings settings_;
  TReportLog log_;
  TResultsList results_;
  TAreaList areas_;
  TScanControl scan_;
  TQuarantine quarantine_;
  THistory history_;
  TSignatureStatus signature_status_;
  QVector<TPluginRow> plugin_rows_;
  JobId startup_job_ = 0;
  QString schedule_state_text_;
  Schedule applied_schedule_;
};

}  // namespace tarvenor
