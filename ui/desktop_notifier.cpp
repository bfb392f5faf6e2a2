/*
 * Sends scan notices to a desktop notification service over D-Bus and turns the service's signals
 * back into Qt signals. The map shown_ joins both directions: Notify stores the id the service
 * answers with beside the history entry, and the two slots look incoming ids up there. Withdraw
 * and OnNotificationClosed take ids out again. NotifyAndWait puts the pieces together for one
 * entry: show, wait in a local event loop, withdraw if no answer came.
 */
#include "ui/desktop_notifier.h"

#include <QDBusMessage>
#include <QEventLoop>
#include <QTimer>
#include <QVariantMap>

#include "ui/language.h"

namespace tarvenor {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
// A service that takes longer than this to answer a call is taken as absent.
constexpr int kCallTimeoutMs = 10 * 1000;

}  // namespace

TDesktopNotifier::TDesktopNotifier(QDBusConnection bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus)) {
  // Notify tests the same condition, so without a bus shown_ stays empty and the destructor makes
  // no calls.
  if (!bus_.isConnected()) return;
  // These string-based connections are resolved at run time: a slot renamed or given other
  // parameter types still compiles, but its signal no longer arrives.
  bus_.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
               SLOT(OnActionInvoked(uint, QString)));
  bus_.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
               SLOT(OnNotificationClosed(uint, uint)));
}

TDesktopNotifier::~TDesktopNotifier() {
  // A copy of the values, because Withdraw erases from shown_ during the loop. An entry with two
  // notices is listed twice; its second Withdraw finds nothing.
  const QList<qint64> entries = shown_.values();
  for (const qint64 entry_id : entries) Withdraw(entry_id);
}

TScanNotice TDesktopNotifier::ScanNotice(const HistoryEntry& entry) {
  TScanNotice notice;
  notice.icon = entry.infected > 0 ? QStringLiteral("dialog-warning") : QStringLiteral("tarvenor");
  // Detections outrank the way the scan ended: an interrupted scan with 2 infected files gets the
  // virus summary, not the "stopped" one.
  if (entry.infected > 0) {
    notice.summary = tr("Найдены вирусы: %1").arg(NumberText(entry.infected));
  } else if (entry.ending == ScanEnding::Interrupted) {
    notice.summary = tr("Сканирование остановлено");
  } else if (entry.ending == ScanEnding::Failed) {
    notice.summary = tr("Сканирование завершено с ошибками");
  } else {
    notice.summary = tr("Сканирование завершено, вирусов не найдено");
  }
  QStringList counts{tr("Файлов проверено: %1").arg(NumberText(entry.files)),
                     tr("Файлов заражено: %1").arg(NumberText(entry.infected))};
  // Zero counts are left out from here on: 3 unreadable and 0 partly checked files give a body of
  // three lines.
  if (entry.unreadable > 0) counts << tr("Файлов пропущено: %1").arg(NumberText(entry.unreadable));
  if (entry.partly > 0) counts << tr("Файлов проверено частично: %1").arg(NumberText(entry.partly));
  notice.body = counts.join(QLatin1Char('\n'));
  return notice;
}

bool TDesktopNotifier::Notify(std::int64_t entry_id, const TScanNotice& notice, bool with_open,
                              int expire_ms) {
  if (!bus_.isConnected()) return false;
  QStringList actions;
  if (with_open) {
    // "default" is a click on the notice itself; "open" its button.
    actions << QStringLiteral("default") << tr("Открыть") << QStringLiteral("open")
            << tr("Открыть");
  }
  QVariantMap hints;
  hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("tarvenor"));
  // The urgency hint travels as a D-Bus byte, hence uchar; a plain int would change its type on
  // the wire.
  hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(1));
  QDBusMessage call =
      QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
  // Order and types of these arguments make up the call's D-Bus signature. The 0u asks for a new
  // notice instead of replacing an earlier one.
  call << QStringLiteral("Tarvenor AV") << 0u << notice.icon << notice.summary << notice.body
       << actions << hints << qint32(expire_ms);
  // Blocks the calling thread until the service answers or the timeout passes.
  const QDBusMessage reply = bus_.call(call, QDBus::Block, kCallTimeoutMs);
  // An error, a timeout or an unexpected argument count ends here, before anything is recorded in
  // shown_.
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1) return false;
  shown_.insert(reply.arguments().constFirst().toUInt(), entry_id);
  return true;
}

void TDesktopNotifier::Withdraw(std::int64_t entry_id) {
  // Walks the whole map, since it is keyed by notice id and one entry may have several notices.
  for (auto it = shown_.begin(); it != shown_.end();) {
    if (it.value() != entry_id) {
      ++it;
      continue;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                       QStringLiteral("CloseNotification"));
    call << it.key();
    bus_.call(call, QDBus::Block, kCallTimeoutMs);
    // The id is dropped whatever the call returned. A closing signal handled later no longer finds
    // it, so a withdrawn notice does not emit Closed.
    it = shown_.erase(it);
  }
}

void TDesktopNotifier::OnActionInvoked(uint notice, const QString& action) {
  const auto it = shown_.constFind(notice);
  if (it == shown_.constEnd()) return;  // another program's notice
  // The two keys Notify offers. The notice stays in shown_ until its closing is reported or it is
  // withdrawn.
  if (action == QLatin1String("default") || action == QLatin1String("open")) {
    emit OpenRequested(it.value());
  }
}

void TDesktopNotifier::OnNotificationClosed(uint notice, uint /*reason*/) {
  const auto it = shown_.constFind(notice);
  if (it == shown_.constEnd()) return;
  // The entry id is read before erase invalidates the iterator, and the erase comes before the
  // signal so that receivers find shown_ already updated.
  const qint64 entry_id = it.value();
  shown_.erase(it);
  emit Closed(entry_id);
}

bool NotifyAndWait(TDesktopNotifier& notifier, const HistoryEntry& entry, bool with_open,
                   int expire_ms, int margin_ms) {
  if (!notifier.Notify(entry.id, TDesktopNotifier::ScanNotice(entry), with_open, expire_ms)) {
    return false;
  }
  // answered is set by a choice or a closing, open by a choice alone. Both are declared before
  // loop, whose destruction ends the connections that refer to them.
  bool open = false;
  bool answered = false;
  QEventLoop loop;
  // The service's signals reach us through this loop, so none can pass before it runs.
  QObject::connect(&notifier, &TDesktopNotifier::OpenRequested, &loop, [&](qint64 id) {
    // The notifier may still show notices of other entries; their answers must not end this wait.
    if (id != entry.id) return;
    open = answered = true;
    loop.quit();
  });
  QObject::connect(&notifier, &TDesktopNotifier::Closed, &loop, [&](qint64 id) {
    if (id != entry.id) return;
    answered = true;
    loop.quit();
  });
  // With the header's constants this is 300000 + 15000 = 315000 ms.
  QTimer::singleShot(expire_ms + margin_ms, &loop, &QEventLoop::quit);
  loop.exec();
  if (!answered) notifier.Withdraw(entry.id);
  return open;
}

}  // namespace tarvenor
