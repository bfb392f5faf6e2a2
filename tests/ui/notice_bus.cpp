/*
 * Runs a D-Bus daemon and a notification helper as child processes, each killed when the object
 * that started it is destroyed. The bus comes first, since its constructor blocks until the daemon
 * prints the address that the helper needs in its environment. The helper reports on standard
 * output, one JSON object per line, and Read() sorts these into the ready flag and the list of
 * calls.
 */
#include "tests/ui/notice_bus.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonDocument>

namespace tarvenor::testing {
namespace {

// Generous: a slow shared machine.
constexpr int kStartMs = 60 * 1000;

}  // namespace

PrivateSessionBus::PrivateSessionBus() {
  const std::string config = dir_.Write(
      "session.conf",
      "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
      " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
      "<busconfig>\n"
      "  <type>session</type>\n"
      "  <listen>unix:dir=" +
          dir_.path() +
          "</listen>\n"
          "  <auth>EXTERNAL</auth>\n"
          "  <policy context=\"default\">\n"
          "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
          "    <allow eavesdrop=\"true\"/>\n"
          "    <allow own=\"*\"/>\n"
          "  </policy>\n"
          "</busconfig>\n");
  // With --nofork the daemon stays the direct child, so kill() in the destructor reaches it.
  daemon_.start(QStringLiteral("dbus-daemon"),
                {QStringLiteral("--config-file=") + QString::fromStdString(config),
                 QStringLiteral("--nofork"), QStringLiteral("--print-address")});
  if (!daemon_.waitForStarted(kStartMs)) return;
  QDeadlineTimer deadline(kStartMs);
  while (!daemon_.canReadLine() && !deadline.hasExpired()) {
    // A wait that merely times out is retried; only a daemon that has stopped ends the loop early,
    // leaving address_ empty.
    if (!daemon_.waitForReadyRead(1000) && daemon_.state() != QProcess::Running) return;
  }
  address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
}

PrivateSessionBus::~PrivateSessionBus() {
  daemon_.kill();
  daemon_.waitForFinished(kStartMs);
}

StandInNotifications::StandInNotifications(const QString& address, const QString& answer) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
  process_.setProcessEnvironment(env);
  // Only standard error is forwarded; standard output must stay readable for Read().
  process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process_.start(QStringLiteral(NOTIFICATION_STANDIN_BIN), {answer});
  QDeadlineTimer deadline(kStartMs);
  while (!ready_ && !deadline.hasExpired() && process_.state() != QProcess::NotRunning) {
    process_.waitForReadyRead(1000);
    Read();
  }
}

StandInNotifications::~StandInNotifications() {
  process_.kill();
  process_.waitForFinished(kStartMs);
}

QVector<QJsonObject> StandInNotifications::Calls(int count) {
  QDeadlineTimer deadline(kStartMs);
  Read();
  // A count of 0 never waits. On timeout or helper exit the result may hold fewer than count.
  while (calls_.size() < count && !deadline.hasExpired() && process_.state() == QProcess::Running) {
    // The caller may be this very process: its events must keep flowing meanwhile.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    process_.waitForReadyRead(50);
    Read();
  }
  return calls_;
}

void StandInNotifications::Read() {
  pending_ += process_.readAllStandardOutput();
  qsizetype end = 0;
  // Output can arrive split mid-line: after {"ready":true}, a newline and {"ca, ready_ is set and
  // {"ca stays in pending_ for the next read.
  while ((end = pending_.indexOf('\n')) >= 0) {
    const QJsonObject record = QJsonDocument::fromJson(pending_.left(end)).object();
    pending_.remove(0, end + 1);
    if (record.value(QStringLiteral("ready")).toBool()) {
      ready_ = true;
    } else {
      calls_.push_back(record);
    }
  }
}

}  // namespace tarvenor::testing
