#pragma once
// The window's quarantine: moving an infected file in from the results list, and the
// quarantine dialog's commands (restore, delete, clear all, the purge age). Qt Core only: the
// dialog wires its buttons here, and every question and message goes through TUserPrompts.

#include <QObject>
#include <QString>
#include <QVector>
#include <functional>
#include <optional>
#include <string>

#include "platform/file_system.h"
#include "quarantine/quarantine_store.h"
#include "ui/report_log.h"
#include "ui/settings_store.h"
#include "ui/user_prompts.h"

namespace tarvenor {

class TQuarantine : public QObject {
  Q_OBJECT
 public:
  // The store lives in folder (ends with "/"); it is opened when first needed.
  TQuarantine(platform::FileSystem& fs, std::string folder, TSettings& settings, TReportLog& log,
              TUserPrompts& prompts, QObject* parent = nullptr);

  // Deletes the entries older than the QUARANTINEDAYS setting (the window's start). A store
  // that cannot be opened gets a report line, no message box.
  void PurgeOld();

  // Moves the file at path in (detection as the results list shows it). On success a report
  // line names the file and the id is returned; on failure a report line and a warning say
  // so, and nullopt is returned. With failure given the warning is left to the caller: the
  // reason goes there instead (it stays empty when the store itself could not be opened, which
  // has been shown already).
  std::optional<std::int64_t> QuarantineFile(const std::string& path, const QString& detection,
                                             QString* failure = nullptr);

  // The entries, oldest first; empty (with the error shown) when the store cannot be opened.
  QVector<QuarantineEntry> Entries();

  // The dialog's commands on entry id, each after the user's confirmation; true when done.
  // A restore onto an existing file asks again whether to replace it; a stored file that was
  // altered is refused with an error.
  bool RestoreEntry(std::int64_t id);
  bool DeleteEntry(std::int64_t id);
  // "Очистить всё": every entry.
  bool ClearAll();

  int Days() const { return settings_.Values().quarantine_days; }
  // Sets the purge age and writes Options.ini through save (false when it failed; shown).
  bool SetDays(int days, const std::function<bool()>& save);

 signals:
  // Emitted after any change of the entries.
  void Changed();

 private:
  // The open store, or nullptr after showing (or, when quiet, logging) why it cannot be opened.
  QuarantineStore* Store(bool quiet = false);
  void ShowFailure(const QString& text);

  platform::FileSystem& fs_;
  std::string folder_;
  TSettings& settings_;
  TReportLog& log_;
  TUserPrompts& prompts_;
  std::optional<QuarantineStore> store_;
};

// The local date and time as the user's locale writes it (DateTimeText).
QString QuarantineDateText(std::int64_t seconds);

}  // namespace tarvenor
