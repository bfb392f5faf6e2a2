/*
 * Restarts a systemd unit through a chain of asynchronous D-Bus calls, so the calling thread never
 * waits for a reply. Restart sends the first call, and each reply handler either sends the next
 * one or ends the run: Loaded, then StateRead, then Restarted. Every path out of the chain goes
 * through Finish, which reports the outcome. busy_ stays true from Restart to Finish, so one run
 * at a time uses the chain.
 */
#include "ui/signature_updater.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QTimer>

namespace tarvenor {
namespace {

const QString kService = QStringLiteral("org.freedesktop.systemd1");
const QString kManagerPath = QStringLiteral("/org/freedesktop/systemd1");
const QString kManager = QStringLiteral("org.freedesktop.systemd1.Manager");
const QString kUnit = QStringLiteral("org.freedesktop.systemd1.Unit");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kNoSuchUnit = QStringLiteral("org.freedesktop.systemd1.NoSuchUnit");
// Looking the unit up is quick; the restart waits for the user to answer polkit's question.
constexpr int kLookupTimeoutMs = 25 * 1000;
constexpr int kConsentTimeoutMs = 10 * 60 * 1000;

}  // namespace

TSystemdUpdater::TSystemdUpdater(QDBusConnection bus, QString unit, QObject* parent)
    : TSignatureUpdater(parent), bus_(std::move(bus)), unit_(std::move(unit)) {}

void TSystemdUpdater::Restart() {
  if (busy_) return;
  busy_ = true;
  if (!bus_.isConnected()) {
    // Finished is never emitted from inside Restart.
    const QString reason = bus_.lastError().message();
    // The message is copied into the lambda because the connection's last error may change before
    // the timer fires. With this as context, the lambda is dropped if the object is destroyed
    // first.
    QTimer::singleShot(0, this, [this, reason] { Finish(Outcome::Failed, reason); });
    return;
  }
  QDBusMessage load =
      QDBusMessage::createMethodCall(kService, kManagerPath, kManager, QStringLiteral("LoadUnit"));
  load << unit_;
  auto* call = new QDBusPendingCallWatcher(bus_.asyncCall(load, kLookupTimeoutMs), this);
  connect(call, &QDBusPendingCallWatcher::finished, this, &TSystemdUpdater::Loaded);
}

void TSystemdUpdater::Loaded(QDBusPendingCallWatcher* call) {
  // The watcher is still emitting finished here, so it is deleted later from the event loop.
  call->deleteLater();
  const QDBusPendingReply<QDBusObjectPath> reply = *call;
  if (reply.isError()) {
    if (reply.error().name() == kNoSuchUnit) return Finish(Outcome::NotInstalled);
    return Finish(Outcome::Failed, reply.error().message());
  }
  // The property belongs to the unit's own object, whose path LoadUnit has just returned, not to
  // the manager.
  QDBusMessage get = QDBusMessage::createMethodCall(kService, reply.value().path(), kProperties,
                                                    QStringLiteral("Get"));
  get << kUnit << QStringLiteral("LoadState");
  auto* next = new QDBusPendingCallWatcher(bus_.asyncCall(get, kLookupTimeoutMs), this);
  connect(next, &QDBusPendingCallWatcher::finished, this, &TSystemdUpdater::StateRead);
}

void TSystemdUpdater::StateRead(QDBusPendingCallWatcher* call) {
  call->deleteLater();
  const QDBusPendingReply<QDBusVariant> reply = *call;
  if (reply.isError()) return Finish(Outcome::Failed, reply.error().message());
  // systemd loads a unit object for any name; one without a unit file is "not-found".
  if (reply.value().variant().toString() == QLatin1String("not-found")) {
    return Finish(Outcome::NotInstalled);
  }
  QDBusMessage restart = QDBusMessage::createMethodCall(kService, kManagerPath, kManager,
                                                        QStringLiteral("RestartUnit"));
  restart << unit_ << QStringLiteral("replace");
  // The flag travels in the message, so it must be set before asyncCall; without it a call that
  // needs consent is refused instead of prompting.
  restart.setInteractiveAuthorizationAllowed(true);
  auto* next = new QDBusPendingCallWatcher(bus_.asyncCall(restart, kConsentTimeoutMs), this);
  connect(next, &QDBusPendingCallWatcher::finished, this, &TSystemdUpdater::Restarted);
}

// RestartUnit replies with the path of a queued job, so Started means systemd accepted the
// request.
void TSystemdUpdater::Restarted(QDBusPendingCallWatcher* call) {
  call->deleteLater();
  const QDBusPendingReply<QDBusObjectPath> reply = *call;
  if (reply.isError()) {
    if (reply.error().name() == kNoSuchUnit) return Finish(Outcome::NotInstalled);
    return Finish(Outcome::Failed, reply.error().message());
  }
  Finish(Outcome::Started);
}

void TSystemdUpdater::Finish(Outcome outcome, const QString& detail) {
  // Cleared before the signal, so a directly connected slot may call Restart again.
  busy_ = false;
  emit Finished(outcome, detail);
}

}  // namespace tarvenor
