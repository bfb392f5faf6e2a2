#pragma once
// The window's scan history: each scan of the window recorded when it ends, the entries for
// the "История" dialog, and the dialog's delete and quarantine commands, which act only on a
// file that is still the one the scan found. Qt Core only; questions and messages go through
// TUserPrompts.

#include <QObject>
#include <QString>
#include <QVector>
#include <optional>
#include <string>

#include "history/history_db.h"
#include "platform/file_system.h"
#include "ui/quarantine_control.h"
#include "ui/report_log.h"
#include "ui/results_list.h"
#include "ui/settings_store.h"
#include "ui/user_prompts.h"

namespace tarvenor {

class TScanControl;

class THistory : public QObject {
  Q_OBJECT
 public:
  // The history lives in file (its folder is made when first needed).
  THistory(platform::FileSystem& fs, std::string file, TSettings& settings, TReportLog& log,
           TUserPrompts& prompts, TQuarantine& quarantine, QObject* parent = nullptr);

  // Records the scan that scan has just ended, with the results list's captions as its report
  // lines and each detection looked at now (RecordDetection), then prunes by HISTORYMAX and
  // HISTORYDAYS. A history that cannot be written gets a report line, no message box (the
  // scan itself went well). The new id, or nullopt.
  std::optional<std::int64_t> RecordScan(const TScanControl& scan, const TResultsList& results);

  // The entries without lines and detections, newest first; empty (the error shown) when the
  // history cannot be opened.
  QVector<HistoryEntry> Entries();
  // One entry whole; nullopt when it is gone or the history cannot be opened (shown).
  std::optional<HistoryEntry> Find(std::int64_t id);

  // The dialog's commands on detection index of entry id, after the user's confirmation:
  // refused with a warning when the file is gone or changed since the scan. True when done.
  bool DeleteDetection(std::int64_t id, int index);
  bool QuarantineDetection(std::int64_t id, int index);

 signals:
  void Changed();

 private:
  // The open database, or nullptr after showing (or, when quiet, logging) why not.
  HistoryDb* Db(bool quiet = false);
  // The detection, when the user confirmed question and the file is unchanged.
  std::optional<HistoryDetection> ConfirmedUnchanged(std::int64_t id, int index,
                                                     const QString& question);

  platform::FileSystem& fs_;
  std::string file_;
  TSettings& settings_;
  TReportLog& log_;
  TUserPrompts& prompts_;
  TQuarantine& quarantine_;
  std::optional<HistoryDb> db_;
};

// How an entry ended, for the dialog: "Завершено", "Остановлено", "Ошибка".
QString ScanEndingText(ScanEnding ending);

}  // namespace tarvenor
