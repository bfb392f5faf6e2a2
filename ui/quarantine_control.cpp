/*
 * Carries out the quarantine commands against a store that is opened on first use and kept in
 * store_ from then on. The commands that work on entries fetch it through Store and give up when
 * that returns nullptr. Exceptions from the store are caught here and end as report lines or
 * message boxes, so callers need no handlers of their own for them. Changed tells listeners that
 * the entries may differ from what they last read, and that Entries should be called again.
 */
#include "ui/quarantine_control.h"

#include "ui/language.h"

#include <QDateTime>

namespace tarvenor {

TQuarantine::TQuarantine(platform::FileSystem& fs, std::string folder, TSettings& settings,
                         TReportLog& log, TUserPrompts& prompts, QObject* parent)
    : QObject(parent),
      fs_(fs),
      folder_(std::move(folder)),
      settings_(settings),
      log_(log),
      prompts_(prompts) {}

// The returned pointer refers into store_, which nothing here resets, so it stays good as long as
// this object lives. If opening throws, store_ stays empty and the next call tries again, so a
// passing failure does not disable the quarantine for the rest of the run.
QuarantineStore* TQuarantine::Store(bool quiet) {
  if (store_) return &*store_;
  try {
    store_.emplace(fs_, folder_);
  } catch (const std::exception& e) {
    const QString text = tr("Ошибка открытия карантина: %1").arg(QString::fromUtf8(e.what()));
    log_.AddTimedLine(text);
    if (!quiet) prompts_.Message(TUserPrompts::Kind::Error, text);
    return nullptr;
  }
  return &*store_;
}

void TQuarantine::ShowFailure(const QString& text) {
  log_.AddTimedLine(text);
  prompts_.Message(TUserPrompts::Kind::Error, text);
}

void TQuarantine::PurgeOld() {
  QuarantineStore* store = Store(true);
  if (store == nullptr) return;
  try {
    const int purged = store->Purge(Days());
    if (purged > 0) {
      log_.AddTimedLine(tr("Удалено из карантина по сроку хранения: %1").arg(purged));
      emit Changed();
    }
  } catch (const std::exception& e) {
    // Logged only, like the quiet open above: a purge the user did not ask for opens no message
    // box.
    log_.AddTimedLine(tr("Ошибка очистки карантина: %1").arg(QString::fromUtf8(e.what())));
  }
}

std::optional<std::int64_t> TQuarantine::QuarantineFile(const std::string& path,
                                                        const QString& detection,
                                                        QString* failure) {
  QuarantineStore* store = Store();
  if (store == nullptr) return std::nullopt;
  try {
    const std::int64_t id = store->Quarantine(path, detection.toStdString());
    log_.AddTimedLine(tr("Помещен в карантин >> %1").arg(ReportPath(path)));
    emit Changed();
    return id;
  } catch (const std::exception& e) {
    log_.AddTimedLine(tr("Ошибка при помещении в карантин >>%1").arg(ReportPath(path)));
    // Only the message box depends on failure; the report line above is written either way.
    if (failure != nullptr) {
      *failure = QString::fromUtf8(e.what());
      return std::nullopt;
    }
    prompts_.Message(
        TUserPrompts::Kind::Warning,
        tr("Произошла ошибка при помещении файла в карантин! %1").arg(QString::fromUtf8(e.what())));
    return std::nullopt;
  }
}

QVector<QuarantineEntry> TQuarantine::Entries() {
  QuarantineStore* store = Store();
  if (store == nullptr) return {};
  try {
    const auto entries = store->List();
    return QVector<QuarantineEntry>(entries.begin(), entries.end());
  } catch (const std::exception& e) {
    ShowFailure(tr("Ошибка чтения карантина: %1").arg(QString::fromUtf8(e.what())));
    return {};
  }
}

bool TQuarantine::RestoreEntry(std::int64_t id) {
  QuarantineStore* store = Store();
  if (store == nullptr) return false;
  try {
    const auto entry = store->Find(id);
    // An id no longer in the store, such as one from an outdated list row, ends here without a
    // question.
    if (!entry) return false;
    const QString path = ReportPath(entry->original_path);
    if (!prompts_.AskYesCancel(tr("Восстановить файл %1 из карантина?").arg(path))) return false;
    // The first attempt does not ask for replacement, so an existing target comes back as
    // TargetExists and the user decides. On Yes the second call passes true; on Cancel the entry
    // stays in quarantine.
    auto result = store->Restore(id);
    if (result.outcome == QuarantineStore::RestoreOutcome::TargetExists) {
      if (!prompts_.AskYesCancel(tr("Файл %1 уже существует. Заменить его?").arg(path))) {
        return false;
      }
      result = store->Restore(id, {}, true);
    }
    switch (result.outcome) {
      case QuarantineStore::RestoreOutcome::Restored:
        log_.AddTimedLine(tr("Восстановлен из карантина >> %1").arg(path));
        emit Changed();
        return true;
      case QuarantineStore::RestoreOutcome::Altered:
        ShowFailure(tr("Файл %1 в карантине был изменен и не может быть восстановлен.").arg(path));
        return false;
      // Reached only when the second attempt also reports an existing target, since the first one
      // is dealt with above.
      case QuarantineStore::RestoreOutcome::TargetExists:
        ShowFailure(tr("Файл %1 уже существует и не был заменен.").arg(path));
        return false;
      // The entry was there for Find but gone for Restore. Nothing was restored, hence false, yet
      // Changed is emitted because a list still showing the entry is out of date.
      case QuarantineStore::RestoreOutcome::NoSuchEntry:
        emit Changed();
        return false;
    }
  } catch (const std::exception& e) {
    ShowFailure(tr("Ошибка при восстановлении файла: %1").arg(QString::fromUtf8(e.what())));
  }
  return false;
}

bool TQuarantine::DeleteEntry(std::int64_t id) {
  QuarantineStore* store = Store();
  if (store == nullptr) return false;
  try {
    const auto entry = store->Find(id);
    if (!entry) return false;
    // Taken before the deletion, because the report line needs the path after the entry is gone.
    const QString path = ReportPath(entry->original_path);
    if (!prompts_.AskYesCancel(tr("Удалить файл %1 из карантина навсегда?").arg(path))) {
      return false;
    }
    if (!store->Delete(id)) return false;
    log_.AddTimedLine(tr("Удален из карантина >> %1").arg(path));
    emit Changed();
    return true;
  } catch (const std::exception& e) {
    ShowFailure(tr("Ошибка при удалении файла: %1").arg(QString::fromUtf8(e.what())));
    // The exception does not tell how far the deletion got, so listeners are made to read the
    // entries again.
    emit Changed();
    return false;
  }
}

bool TQuarantine::ClearAll() {
  QuarantineStore* store = Store();
  if (store == nullptr) return false;
  if (!prompts_.AskYesCancel(tr("Удалить все файлы из карантина навсегда?"))) return false;
  try {
    const int purged = store->Purge(0);
    log_.AddTimedLine(tr("Карантин очищен, удалено файлов: %1").arg(purged));
  } catch (const std::exception& e) {
    ShowFailure(tr("Ошибка очистки карантина: %1").arg(QString::fromUtf8(e.what())));
  }
  emit Changed();
  return true;
}

// An unchanged value counts as success without calling save. Otherwise the setting is stored
// first, since save takes no argument and has to find the new value there.
bool TQuarantine::SetDays(int days, const std::function<bool()>& save) {
  if (days == Days()) return true;
  settings_.Set<&OptionsIni::quarantine_days>(days);
  return save();
}

QString QuarantineDateText(std::int64_t seconds) {
  return DateTimeText(seconds);
}

}  // namespace tarvenor
