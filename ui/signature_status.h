#pragma once
// The signature status of the main page: how many signatures are loaded and how old the newest
// set is (the build time a compiled database keeps from the packed set it was compiled from),
// a warning once that is more than a week old, and the update command, which restarts the
// machine's updater (TSignatureUpdater). The signature folders are watched: a database that
// arrives or is replaced there (renamed over the old one, as the compile writes it) is loaded
// as soon as no scan runs, and the status follows. Qt Core only.

#include <QDateTime>
#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kernel/kernel.h"
#include "ui/report_log.h"
#include "ui/signature_updater.h"

namespace tarvenor {

class TSignatureStatus : public QObject {
  Q_OBJECT
 public:
  using Clock = std::function<QDateTime()>;
  // Sets older than this are out of date.
  static constexpr qint64 kOutOfDateSeconds = 7 * 24 * 60 * 60;
  // How long the folders must be quiet after a change before the set is loaded again (a
  // compile writes a temporary file, then renames it).
  static constexpr int kSettleMs = 1000;

  // folders: the signature folders in load order (each ending with "/"). updater null: the
  // systemd one on the system bus, made when first needed. clock null: the system's.
  TSignatureStatus(Kernel& kernel, std::vector<std::string> folders, TReportLog& log,
                   TSignatureUpdater* updater = nullptr, Clock clock = {},
                   QObject* parent = nullptr);
  ~TSignatureStatus() override;

  // Start-up has loaded the set: remembers which files it came from and watches the folders.
  void Watch();

  std::int32_t Count() const { return kernel_.GetDataBaseSize(); }
  // The newest build time among the compiled databases loaded, in seconds since 1970 UTC; 0
  // when none keeps one (".av" files and databases compiled from text sources have none).
  std::int64_t NewestBuildTime() const;
  // True when NewestBuildTime is known and more than kOutOfDateSeconds before the clock.
  bool OutOfDate() const;
  // "Сигнатур: 12 345, базы от 17.12.2026 09:15", or "..., дата баз неизвестна"; numbers and
  // dates in the display locale.
  QString StatusText() const;
  // "Базы сигнатур устарели" when OutOfDate, else empty.
  QString WarningText() const;
  // What the last update request came to (empty before one, and once the new set is loaded).
  QString UpdateText() const { return update_text_; }
  bool Updating() const { return updating_; }

  // "Обновить базы": restarts the updater.
  void Update();
  // Loads the set again when the database files in the folders are not those loaded. False,
  // with nothing done, when they are, or while a scan runs (then it is tried again later).
  bool ReloadIfChanged();

 signals:
  // Anything the texts above show may have changed.
  void Changed();

 private:
  struct FileState;
  std::vector<FileState> Snapshot() const;
  void UpdaterFinished(TSignatureUpdater::Outcome outcome, const QString& detail);
  TSignatureUpdater& Updater();

  Kernel& kernel_;
  std::vector<std::string> folders_;
  TReportLog& log_;
  TSignatureUpdater* updater_;
  std::unique_ptr<TSignatureUpdater> own_updater_;
  Clock clock_;
  QFileSystemWatcher watcher_;
  QTimer settle_;
  std::vector<FileState> loaded_;
  QString update_text_;
  bool updating_ = false;
};

}  // namespace tarvenor
