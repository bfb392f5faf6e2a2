#pragma once
// Starting the machine's signature updater: the open-source scanner's updater service, a
// resident daemon that checks for new signatures as soon as it starts, is restarted through
// systemd's D-Bus interface on the system bus, which asks polkit for an administrator's
// consent. What it downloads is compiled into the system signature folder by the package's
// own unit (tarvenor-clamav-compile.path); the window notices the new database there.
// Qt Core and QtDBus only.

#include <QDBusConnection>
#include <QObject>
#include <QString>

class QDBusPendingCallWatcher;

namespace tarvenor {

// The updater as the window sees it; tests give a stand-in.
class TSignatureUpdater : public QObject {
  Q_OBJECT
 public:
  enum class Outcome {
    Started,       // the updater was (re)started
    NotInstalled,  // there is no updater to start
    Failed,        // it could not be started; the detail says why
  };
  Q_ENUM(Outcome)
  using QObject::QObject;
  // Asks for the updater to be restarted. Finished follows once, from the event loop (never
  // from inside this call); a request made while one is under way is ignored.
  virtual void Restart() = 0;

 signals:
  void Finished(tarvenor::TSignatureUpdater::Outcome outcome, const QString& detail);
};

// The updater's systemd unit, and how to install it when it is missing.
inline constexpr char kUpdaterUnit[] = "clamav-freshclam.service";
inline constexpr char kUpdaterInstallCommand[] = "sudo apt install clamav-freshclam";

// The updater through org.freedesktop.systemd1.Manager on bus: LoadUnit and the unit's
// LoadState tell whether it is installed ("not-found": not), then RestartUnit(unit, "replace")
// with interactive authorisation allowed, so polkit may ask the user for consent.
class TSystemdUpdater : public TSignatureUpdater {
  Q_OBJECT
 public:
  explicit TSystemdUpdater(QDBusConnection bus = QDBusConnection::systemBus(),
                           QString unit = QString::fromLatin1(kUpdaterUnit),
                           QObject* parent = nullptr);
  void Restart() override;

 private:
  void Loaded(QDBusPendingCallWatcher* call);
  void StateRead(QDBusPendingCallWatcher* call);
  void Restarted(QDBusPendingCallWatcher* call);
  void Finish(Outcome outcome, const QString& detail = QString());

  QDBusConnection bus_;
  QString unit_;
  bool busy_ = false;
};

}  // namespace tarvenor
