#pragma once
// Scan control: the scan button's three states, the five scan routines installed as kernel
// callbacks, AddToLog, the counters and the totals. Qt Core only; the window follows the
// signals.

#include <QElapsedTimer>
#include <QLocale>
#include <QObject>
#include <QString>
#include <QTimer>
#include <string>

#include "kernel/kernel.h"
#include "ui/callback_queue.h"
#include "ui/refresh_throttle.h"
#include "ui/report_log.h"
#include "ui/results_list.h"
#include "ui/settings_store.h"
#include "ui/user_prompts.h"

namespace tarvenor {

// Pages of the main window's page control.
enum class TPage { ScanPathes = 0, Scanning = 1, Report = 2 };

// Threads: every member is called on the window's thread. The kernel callbacks it installs
// run on job threads and plug-in threads, and only post to the callback queue, which applies
// their effects back on the window's thread.
class TScanControl : public QObject {
  Q_OBJECT
 public:
  // A person cannot read a label that changes more often than 20 times a second.
  static constexpr int kLabelRefreshMs = 50;
  // The progress line changes four times a second while a scan runs.
  static constexpr int kProgressRefreshMs = 250;

  TScanControl(Kernel& kernel, TSettings& settings, TReportLog& log, TResultsList& results,
               TUserPrompts& prompts, QObject* parent = nullptr);
  // Stops the running job and detaches from the kernel's callbacks (see Shutdown).
  ~TScanControl() override;

  // --- state read by the window
  bool Scanning() const { return scanning_; }
  bool ScanDone() const { return scan_done_; }
  QString ScanCaption() const;
  bool SaveEnabled() const { return scan_done_; }
  QString SelectedPath() const { return selected_path_; }
  int CheckedCount() const { return checked_count_; }
  int InfectedCount() const { return infected_count_; }
  int SkippedCount() const { return skipped_count_; }
  int PartlyCount() const { return partly_count_; }
  TPage Page() const { return page_; }
  // The current or last scan: its start (seconds since 1970-01-01 UTC), its target (file-system
  // bytes) and whether the user stopped it.
  std::int64_t StartedAt() const { return started_at_; }
  const std::string& ScanTarget() const { return scan_target_; }
  bool LastScanStopped() const { return stopped_; }
  QString ScanFileText() const { return scan_file_text_; }
  // The files examined in the current or last scan (clean, partly scanned and infected ones),
  // the bytes they held as the examination opened them, and the time since its start (its
  // length once it ended).
  qint64 ExaminedCount() const { return checked_count_ + infected_count_; }
  qint64 BytesRead() const { return bytes_read_; }
  qint64 ElapsedMs() const;
  // The progress line beside ScanFile: while a scan runs the files examined, the amount read
  // and the time so far; once it ended, the totals and the time; empty before the first scan.
  QString ProgressText() const;
  // The progress line's text for these figures, numbers and sizes as locale writes them.
  static QString ProgressLine(const QLocale& locale, qint64 files, qint64 bytes, qint64 elapsed_ms,
                              bool finished);
  // True while a scan is shown as running but its job waits for a stopped job, or a plug-in's
  // work on a thread of its own, to end.
  bool WaitingForStoppedJob() const { return waiting_job_ != 0; }

  // Installs the six kernel callbacks (the kernel's SetKernelCallbacks); from then on the scan
  // button may start scans.
  void InstallCallbacks();
  bool CallbacksInstalled() const { return installed_; }
  TCallbackQueue& Queue() { return queue_; }
  // Paces ScanFileChanged (at most 20 refreshes a second); tests set its clock.
  TRefreshThrottle& LabelThrottle() { return label_throttle_; }

  // --- routines (user-interface thread)
  // Writes an entry to the results list and, unless icon is -1, to the report log. Only a
  // detection's entry keeps a path for the delete command: stored_path.
  void AddToLog(const QString& text, int icon, const std::string& stored_path = {},
                const QString& detection = {});
  // The scan button: after a scan, back to the area page; while one runs, stops it; otherwise
  // scans the area selected (its caption, or nullptr with no selection; the last one chosen
  // stays chosen).
  void StartOrStop(const QString* selected);
  // Prepares the window for the job and starts it. Starts nothing for a job that is not
  // prepared (started, stopped or released); a job prepared while a scan is running is
  // stopped instead, so the kernel releases it. The filter lists are rebuilt and the job
  // started only once no other job (a stopped one finishing its file) and no plug-in's
  // admitted work runs.
  void DoScanStart(JobId job);
  // bytes: the file's size as the examination opened it (-1: unknown, not counted).
  void DoScanFile(const std::string& path, qint64 bytes = -1);
  void DoReadError(const std::string& path);
  // member: the path inside a container of the member that matched ("" for the file itself).
  void DoVirFound(const std::string& path, const QString& name, const std::string& member = {},
                  qint64 bytes = -1);
  // A file clean as far as it was looked into: an information line, counted as checked.
  void DoPartlyScanned(const std::string& path, const std::string& reason, qint64 bytes = -1);
  // The window's text of a reason the kernel gives (PartialReasonText).
  static QString PartlyScannedReason(const std::string& reason);
  void DoScanEnd();
  // The link strip's "Область сканирования" and "Отчет": their page, unless a scan runs.
  void ShowScanAreas();
  void ShowReport();
  // Program end: later callback events are ignored and the running job is asked to stop
  // (the kernel's destructor then waits for the file in hand only).
  void Shutdown();

 signals:
  void StateChanged();  // caption, save button, page or ScanFile text changed
  // ScanFileText() holds a newer file name: emitted at most once per 50 ms while files are
  // reported, always ending on the latest name; the counters stay exact meanwhile.
  void ScanFileChanged();
  void Beep();  // the information sound at a scan's end
  // ProgressText() changed: every kProgressRefreshMs while a scan runs, and at its start and end.
  void ProgressChanged();
  // A scan has ended and its totals are in the results list and the report.
  void ScanEnded();

 private:
  void ShowPage(TPage page);
  void StartWhenFree();
  void SetScanFileText(const QString& text);
  // A prepared job this window will not start: stopped, so the kernel releases it.
  void DropJob(JobId job);
  void AddBytes(qint64 bytes);

  Kernel& kernel_;
  TSettings& settings_;
  TReportLog& log_;
  TResultsList& results_;
  TUserPrompts& prompts_;
  TCallbackQueue queue_;
  TRefreshThrottle label_throttle_{kLabelRefreshMs};
  QTimer wait_timer_;
  QTimer progress_timer_;
  QElapsedTimer elapsed_;
  qint64 final_elapsed_ms_ = 0;
  qint64 bytes_read_ = 0;
  bool any_scan_ = false;

  bool scanning_ = false;
  bool scan_done_ = false;
  bool installed_ = false;
  int checked_count_ = 0;
  int infected_count_ = 0;
  int skipped_count_ = 0;
  int partly_count_ = 0;
  QString selected_path_;
  std::int64_t started_at_ = 0;
  std::string scan_target_;
  bool stopped_ = false;
  TPage page_ = TPage::ScanPathes;
  QString scan_file_text_ = QStringLiteral(">> Scanning in progress...");

  // Jobs are held by id, never by address: the kernel releases a job once it has ended,
  // while its last events may still be queued here.
  JobId active_job_ = 0;                            // the job of the scan on show while Scanning
  JobId waiting_job_ = 0;                           // prepared, started once no stopped job runs
  std::shared_ptr<std::atomic<JobId>> active_tag_;  // read by callbacks on other threads
};

}  // namespace tarvenor
