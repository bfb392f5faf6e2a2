// A stand-in for the desktop's notification service, for tests: owns
// org.freedesktop.Notifications on the session bus named by DBUS_SESSION_BUS_ADDRESS, writes
// one JSON object per line on standard output for each call ({"ready":true} first, once the
// name is owned), and answers every notice as its one argument says:
//   none          no answer (the notice stays until it is withdrawn)
//   close         NotificationClosed (reason 2, dismissed)
//   action:KEY    ActionInvoked with KEY
// It runs until it is killed.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>
#include <cstdio>

namespace {

const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

void Print(const QJsonObject& record) {
  std::fputs(QJsonDocument(record).toJson(QJsonDocument::Compact).constData(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

class StandIn : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
 public:
  explicit StandIn(QString answer) : answer_(std::move(answer)) {}

 public slots:
  QStringList GetCapabilities() { return {QStringLiteral("actions"), QStringLiteral("body")}; }

  QString GetServerInformation(QString& vendor, QString& version, QString& spec_version) {
    vendor = QStringLiteral("test");
    version = QStringLiteral("1");
    spec_version = QStringLiteral("1.2");
    return QStringLiteral("stand-in");
  }

  uint Notify(const QString& app_name, uint replaces_id, const QString& app_icon,
              const QString& summary, const QString& body, const QStringList& actions,
              const QVariantMap& hints, int expire_timeout) {
    const uint id = ++last_id_;
    Print({{"call", "Notify"},
           {"id", static_cast<qint64>(id)},
           {"app_name", app_name},
           {"replaces_id", static_cast<qint64>(replaces_id)},
           {"app_icon", app_icon},
           {"summary", summary},
           {"body", body},
           {"actions", QJsonArray::fromStringList(actions)},
           {"desktop_entry", hints.value(QStringLiteral("desktop-entry")).toString()},
           {"expire_timeout", expire_timeout}});
    // After the reply, as a real service answers when the user acts.
    QTimer::singleShot(50, this, [this, id] { Answer(id); });
    return id;
  }

  void CloseNotification(uint id) {
    Print({{"call", "CloseNotification"}, {"id", static_cast<qint64>(id)}});
    Emit(QStringLiteral("NotificationClosed"), {id, 3u});
  }

 private:
  void Answer(uint id) {
    if (answer_ == QLatin1String("close")) {
      Emit(QStringLiteral("NotificationClosed"), {id, 2u});
    } else if (answer_.startsWith(QLatin1String("action:"))) {
      Emit(QStringLiteral("ActionInvoked"), {id, answer_.mid(7)});
    }
  }
  static void Emit(const QString& name, const QVariantList& arguments) {
    QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, name);
    signal.setArguments(arguments);
    QDBusConnection::sessionBus().send(signal);
  }

  QString answer_;
  uint last_id_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 2) {
    std::fputs("usage: notification_standin none|close|action:KEY\n", stderr);
    return 2;
  }
  StandIn service(QString::fromLocal8Bit(argv[1]));
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.registerObject(kPath, &service, QDBusConnection::ExportAllSlots) ||
      !bus.registerService(kInterface)) {
    std::fprintf(stderr, "notification_standin: %s\n", qPrintable(bus.lastError().message()));
    return 1;
  }
  Print({{"ready", true}});
  return QCoreApplication::exec();
}

#include "notification_standin.moc"
