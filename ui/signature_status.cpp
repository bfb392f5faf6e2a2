/*
 * Keeps the loaded signature set in step with the files in the signature folders, and words its
 * size, its age and the result of an update request. Watch records a snapshot of the files; a
 * later folder change starts settle_, whose timeout compares a new snapshot with loaded_ and
 * reloads through the kernel if they differ. An update request only restarts the updater, and new
 * files reach the kernel by the same folder watch. Watch must follow the initial load, since its
 * snapshot is taken to describe what the kernel already holds.
 */
#include "ui/signature_status.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <algorithm>
#include <tuple>

#include "codec/display_text.h"
#include "kernel/match/compiled_db.h"
#include "ui/language.h"

namespace tarvenor {

// What tells one state of a database file from another: a file renamed over it is a new file,
// whose times differ even when its size does not.
struct TSignatureStatus::FileState {
  QString path;
  qint64 size = 0;
  qint64 modified_ms = 0;
  qint64 changed_ms = 0;
  bool operator==(const FileState& other) const {
    return std::tie(path, size, modified_ms, changed_ms) ==
           std::tie(other.path, other.size, other.modified_ms, other.changed_ms);
  }
};

TSignatureStatus::TSignatureStatus(Kernel& kernel, std::vector<std::string> folders,
                                   TReportLog& log, TSignatureUpdater* updater, Clock clock,
                                   QObject* parent)
    : QObject(parent),
      kernel_(kernel),
      folders_(std::move(folders)),
      log_(log),
      updater_(updater),
      clock_(clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTime(); })) {
  // Starting a running timer begins its interval again, so a burst of changes leads to one check:
  // changes at 0 ms and 600 ms give a timeout at about 1600 ms.
  settle_.setSingleShot(true);
  settle_.setInterval(kSettleMs);
  connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, [this] { settle_.start(); });
  connect(&settle_, &QTimer::timeout, this, [this] { ReloadIfChanged(); });
  if (updater_ != nullptr) {
    connect(updater_, &TSignatureUpdater::Finished, this, &TSignatureStatus::UpdaterFinished);
  }
}

// Defined here and not in the header because destroying loaded_ needs the complete FileState,
// which only this file has.
TSignatureStatus::~TSignatureStatus() = default;

void TSignatureStatus::Watch() {
  loaded_ = Snapshot();
  for (const std::string& folder : folders_) {
    const QString path = QString::fromStdString(folder);
    if (QFileInfo(path).isDir()) watcher_.addPath(QDir::cleanPath(path));
  }
  emit Changed();
}

std::vector<TSignatureStatus::FileState> TSignatureStatus::Snapshot() const {
  // The files the loader takes: ".av" and ".avc" in each folder's tree, links passed over.
  std::vector<FileState> files;
  for (const std::string& folder : folders_) {
    QDirIterator it(QString::fromStdString(folder),
                    QDir::Files | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QFileInfo info = it.nextFileInfo();
      const QString extension =
          QString::fromStdString(AsciiLower(ExtensionOf(info.fileName().toStdString())));
      if (extension != QLatin1String(".av") && extension != QLatin1String(kCompiledDbExtension))
        continue;
      files.push_back({info.filePath(), info.size(),
                       info.fileTime(QFileDevice::FileModificationTime).toMSecsSinceEpoch(),
                       info.fileTime(QFileDevice::FileMetadataChangeTime).toMSecsSinceEpoch()});
    }
  }
  // The directory iterator promises no order, while comparing two vectors depends on it; unsorted,
  // the same files could pass for a changed set.
  std::sort(files.begin(), files.end(),
            [](const FileState& a, const FileState& b) { return a.path < b.path; });
  return files;
}

std::int64_t TSignatureStatus::NewestBuildTime() const {
  // Zero stands for an unknown time and is the starting value, so databases without a build time
  // never hide one that has it.
  std::int64_t newest = 0;
  for (const auto& database : kernel_.Signatures().Compiled())
    newest = std::max(newest, database->BuildTime());
  return newest;
}

bool TSignatureStatus::OutOfDate() const {
  const std::int64_t newest = NewestBuildTime();
  // The test for a known time comes first: a 0 would otherwise count as 1970 and always raise the
  // warning. The limit itself is still in date: at 604800 seconds the result is false, at 604801
  // true.
  return newest > 0 && clock_().toSecsSinceEpoch() - newest > kOutOfDateSeconds;
}

QString TSignatureStatus::StatusText() const {
  const std::int64_t newest = NewestBuildTime();
  if (newest == 0) return tr("Сигнатур: %1, дата баз неизвестна").arg(NumberText(Count()));
  return tr("Сигнатур: %1, базы от %2").arg(NumberText(Count()), DateTimeText(newest));
}

QString TSignatureStatus::WarningText() const {
  return OutOfDate() ? tr("Базы сигнатур устарели") : QString();
}

TSignatureUpdater& TSignatureStatus::Updater() {
  if (updater_ == nullptr) {
    // An updater given to the constructor stays the caller's and was connected there; one made
    // here is owned by own_updater_. Since updater_ is set from then on, the signal is connected
    // only once.
    own_updater_ = std::make_unique<TSystemdUpdater>();
    updater_ = own_updater_.get();
    connect(updater_, &TSignatureUpdater::Finished, this, &TSignatureStatus::UpdaterFinished);
  }
  return *updater_;
}

void TSignatureStatus::Update() {
  if (updating_) return;
  // Set before Restart, so that an updater which emits Finished during that call still leaves the
  // flag cleared at the end.
  updating_ = true;
  update_text_ = tr("Запуск обновления баз…");
  emit Changed();
  Updater().Restart();
}

void TSignatureStatus::UpdaterFinished(TSignatureUpdater::Outcome outcome, const QString& detail) {
  // A new request is possible from here on, even after Started, when the databases are yet to
  // come. The note for Started stays until ReloadIfChanged clears it.
  updating_ = false;
  switch (outcome) {
    case TSignatureUpdater::Outcome::Started:
      update_text_ =
          tr("Обновление баз запущено: новые базы появятся здесь, когда будут загружены.");
      break;
    case TSignatureUpdater::Outcome::NotInstalled:
      update_text_ = tr("Программа обновления баз не установлена. Установите её командой: %1")
                         .arg(QLatin1String(kUpdaterInstallCommand));
      break;
    case TSignatureUpdater::Outcome::Failed:
      update_text_ = tr("Не удалось запустить обновление баз: %1").arg(detail);
      break;
  }
  emit Changed();
}

bool TSignatureStatus::ReloadIfChanged() {
  // Taken before loading, so a file replaced while the kernel reads the folders differs from this
  // snapshot at the next check and is loaded then.
  std::vector<FileState> now = Snapshot();
  // Folder changes that touch no database file, such as a temporary file under another extension,
  // end here without a reload.
  if (now == loaded_) return false;
  bool reloaded = false;
  const bool idle = kernel_.ChangeWhileIdle([&] {
    try {
      kernel_.ReloadDataBases(folders_);
    } catch (const std::exception& error) {
      log_.AddTimedLine(QCoreApplication::translate("tarvenor::TFrontEnd",
                                                    "Пропущена повреждённая база сигнатур: %1")
                            .arg(QString::fromStdString(EscapeForLine(error.what()))));
    }
    // Reached after a caught exception too: the failure is logged and the snapshot accepted below,
    // so the same files are not tried again until one of them changes.
    reloaded = true;
  });
  // Since loaded_ keeps its old value on this path, each retry, one settle interval later, still
  // sees the difference until the kernel is idle.
  if (!idle) {
    // A scan reads the set: it is loaded once the scan is over.
    settle_.start();
    return false;
  }
  loaded_ = std::move(now);
  for (const std::string& refused : kernel_.Signatures().RefusedDatabases()) {
    log_.AddTimedLine(QCoreApplication::translate("tarvenor::TFrontEnd",
                                                  "Пропущена повреждённая база сигнатур: %1")
                          .arg(QString::fromStdString(EscapeForLine(refused))));
  }
  // The update asked for has arrived: its note has said what it had to.
  if (!updating_) update_text_.clear();
  emit Changed();
  return reloaded;
}

}  // namespace tarvenor
