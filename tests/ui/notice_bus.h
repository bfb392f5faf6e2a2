#pragma once
// A private session bus for notice tests, and the stand-in notification service on it
// (notification_standin). The bus runs with a configuration of its own that starts no service
// on demand, so nothing of the machine's desktop answers in the stand-in's place, and tests
// never depend on a desktop session.

#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QVector>

#include "tests/support/temp_dir.h"

namespace tarvenor::testing {

class PrivateSessionBus {
 public:
  // Starts dbus-daemon; Address() is empty when it could not be started.
  PrivateSessionBus();
  ~PrivateSessionBus();
  const QString& Address() const { return address_; }

 private:
  TempDir dir_;
  QProcess daemon_;
  QString address_;
};

class StandInNotifications {
 public:
  // Starts the stand-in on the bus at address, answering as answer says (see
  // notification_standin.cpp); Ready() tells whether it owns the name.
  StandInNotifications(const QString& address, const QString& answer);
  ~StandInNotifications();
  bool Ready() const { return ready_; }
  // Every call recorded so far, in order; waits (bounded) until there are at least count.
  QVector<QJsonObject> Calls(int count = 0);

 private:
  void Read();

  QProcess process_;
  QByteArray pending_;
  QVector<QJsonObject> calls_;
  bool ready_ = false;
};

}  // namespace tarvenor::testing
