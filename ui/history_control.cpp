/*
 * Keeps the window's scans in a history database and acts on the files a past scan detected. Db
 * opens the database on first use and hands the same one to every later call, so RecordScan,
 * Entries and Find all go through it. DeleteDetection and QuarantineDetection first pass
 * ConfirmedUnchanged, which reads the entry afresh, asks the user and then compares the file on
 * disk with what was recorded. Changed is emitted after a scan is stored or a file is dealt with,
 * not after a refusal or failure.
 */
#include "ui/history_control.h"

#include <QDateTime>

#include "history/detection_state.h"
#include "ui/scan_control.h"

namespace tarvenor {

THistory::THistory(platform::FileSystem& fs, std::string file, TSettings& settings, TReportLog& log,
                   TUserPrompts& prompts, TQuarantine& quarantine, QObject* parent)
    : QObject(parent),
      fs_(fs),
      file_(std::move(file)),
      settings_(settings),
      log_(log),
      prompts_(prompts),
      quarantine_(quarantine) {}

HistoryDb* THistory::Db(bool quiet) {
  // After a failed opening db_ stays empty, so the next call tries again from the start.
  if (db_) return &*db_;
  QString why;
  std::error_code error;
  // Keeps the trailing slash: "/a/b/h.db" gives "/a/b/". A bare file name has no slash, so npos +
  // 1 wraps to 0, the folder is empty and no folder is created.
  const std::string folder = file_.substr(0, file_.rfind('/') + 1);
  if (!folder.empty() && !fs_.CreateFolders(folder, error)) {
    why = QString::fromStdString(folder + ": " + error.message());
  } else {
    try {
      db_.emplace(file_);
      return &*db_;
    } catch (const HistoryError& e) {
      why = QString::fromStdString(e.what());
    }
  }
  log_.AddTimedLine(tr("История сканирования недоступна: %1").arg(why));
  if (!quiet) {
    prompts_.Message(TUserPrompts::Kind::Error, tr("История сканирования недоступна: %1").arg(why));
  }
  return nullptr;
}

std::optional<std::int64_t> THistory::RecordScan(const TScanControl& scan,
                                                 const TResultsList& results) {
  // The entry is filled completely before the database is touched; its end time is the moment of
  // this call.
  HistoryEntry entry;
  entry.started_at = scan.StartedAt();
  entry.ended_at = QDateTime::currentSecsSinceEpoch();
  entry.areas = {scan.ScanTarget()};
  entry.files = scan.CheckedCount();
  entry.infected = scan.InfectedCount();
  entry.unreadable = scan.SkippedCount();
  entry.partly = scan.PartlyCount();
  entry.ending = scan.LastScanStopped() ? ScanEnding::Interrupted : ScanEnding::Finished;
  for (const TResultEntry& row : results.Entries()) {
    entry.report_lines.push_back(row.caption.toStdString());
    // Every row gives its caption to the report lines, but only one with both the infected icon
    // and a stored path becomes a detection that can be acted on later.
    if (row.icon == kIconInfected && !row.stored_path.empty()) {
      entry.detections.push_back(
          RecordDetection(fs_, row.stored_path, row.detection.toStdString()));
    }
  }
  HistoryDb* db = Db(true);
  if (db == nullptr) return std::nullopt;
  try {
    // The new entry is already stored when the limits are applied. A throw from either call gives
    // nullopt and no Changed.
    const std::int64_t id = db->Add(entry);
    db->Prune(settings_.Values().history_max, settings_.Values().history_days,
              QDateTime::currentSecsSinceEpoch());
    emit Changed();
    return id;
  } catch (const HistoryError& e) {
    log_.AddTimedLine(
        tr("История сканирования недоступна: %1").arg(QString::fromStdString(e.what())));
    return std::nullopt;
  }
}

QVector<HistoryEntry> THistory::Entries() {
  HistoryDb* db = Db();
  if (db == nullptr) return {};
  try {
    const auto entries = db->List();
    return QVector<HistoryEntry>(entries.begin(), entries.end());
  } catch (const HistoryError& e) {
    prompts_.Message(TUserPrompts::Kind::Error, QString::fromStdString(e.what()));
    return {};
  }
}

std::optional<HistoryEntry> THistory::Find(std::int64_t id) {
  HistoryDb* db = Db();
  if (db == nullptr) return std::nullopt;
  // A missing entry and a failed read both give nullopt; only the failed read shows a message.
  try {
    return db->Find(id);
  } catch (const HistoryError& e) {
    prompts_.Message(TUserPrompts::Kind::Error, QString::fromStdString(e.what()));
    return std::nullopt;
  }
}

std::optional<HistoryDetection> THistory::ConfirmedUnchanged(std::int64_t id, int index,
                                                             const QString& question) {
  // The index is checked against the stored entry, not the caller's copy: with two detections, -1
  // and 2 are both refused before any question is asked.
  const auto entry = Find(id);
  if (!entry || index < 0 || index >= static_cast<int>(entry->detections.size())) {
    return std::nullopt;
  }
  const HistoryDetection& detection = entry->detections[static_cast<std::size_t>(index)];
  if (!prompts_.AskYesCancel(question)) return std::nullopt;
  // Looked at after the question: the file may have changed while it was open.
  switch (CheckDetection(fs_, detection)) {
    case DetectionState::Unchanged:
      return detection;
    case DetectionState::Missing:
      prompts_.Message(TUserPrompts::Kind::Warning,
                       tr("Файл не найден: %1").arg(ReportPath(detection.path)));
      return std::nullopt;
    case DetectionState::Changed:
      prompts_.Message(TUserPrompts::Kind::Warning,
                       tr("Файл изменился после сканирования, команда не выполнена: %1")
                           .arg(ReportPath(detection.path)));
      return std::nullopt;
  }
  // Reached only by a state outside the three cases; it counts as a refusal.
  return std::nullopt;
}

bool THistory::DeleteDetection(std::int64_t id, int index) {
  const auto detection =
      ConfirmedUnchanged(id, index, tr("Вы уверены что хотите удалить этот файл?"));
  if (!detection) return false;
  std::error_code error;
  if (!fs_.RemoveFile(detection->path, error)) {
    log_.AddTimedLine(tr("Ошибка при удалении >>%1").arg(ReportPath(detection->path)));
    prompts_.Message(TUserPrompts::Kind::Warning,
                     tr("Произошла ошибка при удалении файла! Возможно файл занят "
                        "другим процессом или программой."));
    return false;
  }
  // Only the file is removed; the database entry keeps its detection, which a later check sees as
  // it then finds the file.
  log_.AddTimedLine(tr("Удален пользователем >> %1").arg(ReportPath(detection->path)));
  emit Changed();
  return true;
}

bool THistory::QuarantineDetection(std::int64_t id, int index) {
  const auto detection = ConfirmedUnchanged(id, index, tr("Поместить этот файл в карантин?"));
  if (!detection) return false;
  const bool done =
      quarantine_.QuarantineFile(detection->path, QString::fromStdString(detection->name))
          .has_value();
  if (done) emit Changed();
  return done;
}

// A free function has no tr of its own, so it borrows THistory's and its texts share that
// translation context. A value outside the enumerators gives an empty string.
QString ScanEndingText(ScanEnding ending) {
  switch (ending) {
    case ScanEnding::Finished:
      return THistory::tr("Завершено");
    case ScanEnding::Interrupted:
      return THistory::tr("Остановлено");
    case ScanEnding::Failed:
      return THistory::tr("Ошибка");
  }
  return {};
}

}  // namespace tarvenor
