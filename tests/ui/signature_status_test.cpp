// The signature status line of the main page: the count and the build time of the newest set
// loaded, the warning once it is more than a week old (a fixed clock), and the update command
// against a stand-in of systemd's manager on a private bus, whose restart of the updater drops
// a newly compiled database into the system signature folder, as the package's compile unit
// does; the window loads it and shows its date. The updater missing, or refused, is said.

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QLabel>
#include <QPushButton>
#include <QtTest>
#include <filesystem>
#include <functional>
#include <memory>

#include "sigsource/compiled_db_writer.h"
#include "tests/support/process_until.h"
#include "tests/ui/notice_bus.h"
#include "tests/ui/window_fixture.h"
#include "ui/language.h"
#include "ui/signature_updater.h"

namespace tarvenor::testing {
namespace {

constexpr int kBoundMs = 60 * 1000;          // a slow, shared machine
constexpr std::int64_t kBuilt = 1797415200;  // 16 Dec 2026 10:00 UTC
constexpr std::int64_t kDay = 24 * 60 * 60;
const QString kUnitPath =
    QStringLiteral("/org/freedesktop/systemd1/unit/clamav_2dfreshclam_2eservice");

// A compiled database of `records` MD5 records, built at build_time (0: unknown), written as
// the compile writes it: a temporary file renamed over path.
void WriteDatabase(const std::string& path, int records, std::int64_t build_time) {
  SignatureSet set;
  for (int i = 0; i < records; ++i) {
    set.names.push_back("Test.Compiled." + std::to_string(i));
    HashRecord hash;
    hash.digest[0] = static_cast<std::uint8_t>(i + 1);
    hash.size = 100 + i;
    hash.record = static_cast<std::uint32_t>(i);
    set.hashes.push_back(hash);
  }
  set.build_time = build_time;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  WriteCompiledDatabaseFile(platform::FileSystem::Default(), path,
                            SerializeCompiledDatabase(set, nullptr, nullptr));
}

// systemd's manager as the updater uses it: LoadUnit, RestartUnit, and the unit's LoadState.
class StandInManager : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.systemd1.Manager")
 public:
  QString load_error;     // LoadUnit answers with this error when set
  QString restart_error;  // RestartUnit likewise
  std::function<void()> on_restart;
  QStringList restarts;  // "UNIT MODE interactive|not-interactive"

 public slots:
  QDBusObjectPath LoadUnit(const QString& name) {
    if (!load_error.isEmpty())
      sendErrorReply(load_error, QStringLiteral("Unit %1 not loaded.").arg(name));
    return QDBusObjectPath(kUnitPath);
  }
  QDBusObjectPath RestartUnit(const QString& name, const QString& mode) {
    restarts << name + QLatin1Char(' ') + mode +
                    (message().isInteractiveAuthorizationAllowed()
                         ? QStringLiteral(" interactive")
                         : QStringLiteral(" not-interactive"));
    if (!restart_error.isEmpty()) {
      sendErrorReply(restart_error, QStringLiteral("Access denied"));
    } else if (on_restart) {
      on_restart();
    }
    return QDBusObjectPath(QStringLiteral("/org/freedesktop/systemd1/job/1"));
  }
};

class StandInUnit : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.systemd1.Unit")
  Q_PROPERTY(QString LoadState READ LoadState)
 public:
  QString state = QStringLiteral("loaded");
  QString LoadState() const { return state; }
};

// The stand-in manager and unit on their own connection to the bus at address, and the
// connection the window's updater uses; both closed when it goes.
class StandInSystemd {
 public:
  explicit StandInSystemd(const QString& address)
      : service_name_(QStringLiteral("systemd-%1").arg(++made_)),
        window_name_(QStringLiteral("window-%1").arg(made_)) {
    QDBusConnection service = QDBusConnection::connectToBus(address, service_name_);
    ready_ = service.registerService(QStringLiteral("org.freedesktop.systemd1")) &&
             service.registerObject(QStringLiteral("/org/freedesktop/systemd1"), &manager,
                                    QDBusConnection::ExportAllSlots) &&
             service.registerObject(kUnitPath, &unit, QDBusConnection::ExportAllProperties);
    updater =
        std::make_unique<TSystemdUpdater>(QDBusConnection::connectToBus(address, window_name_));
  }
  ~StandInSystemd() {
    updater.reset();
    QDBusConnection::disconnectFromBus(window_name_);
    QDBusConnection::disconnectFromBus(service_name_);
  }
  bool Ready() const { return ready_; }

  StandInManager manager;
  StandInUnit unit;
  std::unique_ptr<TSystemdUpdater> updater;

 private:
  static inline int made_ = 0;
  QString service_name_;
  QString window_name_;
  bool ready_ = false;
};

class SignatureStatusTest : public WindowTest {
 protected:
  QString StatusLine() const {
    return form->findChild<QLabel*>(QStringLiteral("SignatureLabel"))->text();
  }
  QString UpdateLine() const {
    const auto* label = form->findChild<QLabel*>(QStringLiteral("SignatureUpdateLabel"));
    return label->isVisible() ? label->text() : QString();
  }
  std::string SystemDatabase() const { return program.path() + "SystemDataBases/clamav.avc"; }
};

// The age warning comes once the newest set is more than seven days old by the clock.
TEST_F(SignatureStatusTest, OutOfDateWarningAfterSevenDays) {
  WriteDatabase(SystemDatabase(), 3, kBuilt);
  std::int64_t now = kBuilt + 6 * kDay;
  clock = [&now] { return QDateTime::fromSecsSinceEpoch(now); };
  StartUp();
  // The test folder's ".av" record and the three compiled ones.
  EXPECT_TRUE(
      StatusLine().startsWith(QStringLiteral("Сигнатур: 4, базы от ") + DateTimeText(kBuilt)))
      << StatusLine().toStdString();
  EXPECT_FALSE(StatusLine().contains(QStringLiteral("устарели")));
  EXPECT_FALSE(front->SignatureStatus().OutOfDate());

  now = kBuilt + 8 * kDay;
  EXPECT_TRUE(front->SignatureStatus().OutOfDate());
  EXPECT_EQ(front->SignatureStatus().WarningText(), QStringLiteral("Базы сигнатур устарели"));
  emit front->SignatureStatus().Changed();  // what the line's hourly refresh does
  EXPECT_TRUE(StatusLine().contains(QStringLiteral("Базы сигнатур устарели")))
      << StatusLine().toStdString();
}

// A set without a build time (".av" files, a database compiled from text sources) says its date
// is unknown, and is never called out of date.
TEST_F(SignatureStatusTest, SetWithoutBuildTimeHasUnknownDate) {
  WriteDatabase(SystemDatabase(), 2, 0);
  clock = [] { return QDateTime::fromSecsSinceEpoch(kBuilt + 400 * kDay); };
  StartUp();
  EXPECT_EQ(StatusLine(), QStringLiteral("Сигнатур: 3, дата баз неизвестна"));
  EXPECT_FALSE(front->SignatureStatus().OutOfDate());
}

// The update restarts the updater's unit, interactively, and the database its run brings shows
// once it is there: loaded by the kernel, with its date on the status line (and, nine days
// old by the clock, called out of date).
TEST_F(SignatureStatusTest, UpdateRestartsTheUpdaterAndTheNewSetShows) {
  PrivateSessionBus bus;
  ASSERT_FALSE(bus.Address().isEmpty()) << "dbus-daemon could not be started";
  StandInSystemd systemd(bus.Address());
  ASSERT_TRUE(systemd.Ready());
  systemd.manager.on_restart = [this] { WriteDatabase(SystemDatabase(), 5, kBuilt + kDay); };

  // The first update of a machine: no compiled database yet, only the program's ".av" record.
  clock = [] { return QDateTime::fromSecsSinceEpoch(kBuilt + 10 * kDay); };
  signature_updater = systemd.updater.get();
  std::filesystem::create_directories(program.path() + "SystemDataBases");
  StartUp();
  EXPECT_EQ(StatusLine(), QStringLiteral("Сигнатур: 1, дата баз неизвестна"));

  form->findChild<QPushButton*>(QStringLiteral("UpdateBTN"))->click();
  const QString expected = QStringLiteral("Сигнатур: 6, базы от ") + DateTimeText(kBuilt + kDay);
  ASSERT_TRUE(ProcessUntil([&] { return StatusLine().startsWith(expected); }, kBoundMs))
      << StatusLine().toStdString();
  EXPECT_TRUE(StatusLine().contains(QStringLiteral("Базы сигнатур устарели")));
  EXPECT_EQ(systemd.manager.restarts,
            QStringList{QStringLiteral("clamav-freshclam.service replace interactive")});
  EXPECT_EQ(kernel.GetDataBaseSize(), 6);
  EXPECT_EQ(UpdateLine(), QString());  // the note of the request gave way to the new date
  EXPECT_TRUE(form->findChild<QPushButton*>(QStringLiteral("UpdateBTN"))->isEnabled());
}

// A database that arrives while a scan runs is not loaded under it: the scan keeps the set it
// started with, and the new one is loaded once the scan is over.
TEST_F(SignatureStatusTest, SetArrivingDuringAScanIsLoadedAfterIt) {
  WriteDatabase(SystemDatabase(), 3, kBuilt);
  StartUp();
  const std::string dir = work.MakeDir("held");
  work.Write("held/a.exe", "a");
  ASSERT_TRUE(StartHeldScan(dir));
  WriteDatabase(SystemDatabase(), 5, kBuilt + kDay);
  EXPECT_FALSE(front->SignatureStatus().ReloadIfChanged());
  EXPECT_EQ(kernel.GetDataBaseSize(), 4);

  hooks.Release();
  ASSERT_TRUE(WaitForScanEnd());
  ASSERT_TRUE(ProcessUntil([this] { return kernel.GetDataBaseSize() == 6; }, kBoundMs));
  EXPECT_EQ(StatusLine(), QStringLiteral("Сигнатур: 6, базы от ") + DateTimeText(kBuilt + kDay));
}

// Without the updater's unit the line says how to install it; a refused restart says why.
TEST_F(SignatureStatusTest, MissingOrRefusedUpdaterIsSaid) {
  PrivateSessionBus bus;
  ASSERT_FALSE(bus.Address().isEmpty()) << "dbus-daemon could not be started";
  struct Case {
    const char* label;
    const char* load_state;
    const char* load_error;
    const char* restart_error;
    QString expected;
  };
  const QString install = QStringLiteral(
      "Программа обновления баз не установлена. Установите её командой: sudo apt install "
      "clamav-freshclam");
  const Case cases[] = {
      {"no unit file", "not-found", "", "", install},
      {"no such unit", "loaded", "org.freedesktop.systemd1.NoSuchUnit", "", install},
      {"consent refused", "loaded", "", "org.freedesktop.DBus.Error.AccessDenied",
       QStringLiteral("Не удалось запустить обновление баз: Access denied")},
  };
  StartUp();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    StandInSystemd systemd(bus.Address());
    ASSERT_TRUE(systemd.Ready());
    systemd.manager.load_error = QString::fromLatin1(c.load_error);
    systemd.manager.restart_error = QString::fromLatin1(c.restart_error);
    systemd.unit.state = QString::fromLatin1(c.load_state);
    TSignatureStatus status(kernel, {}, front->Log(), systemd.updater.get());
    status.Update();
    ASSERT_TRUE(ProcessUntil([&] { return !status.Updating(); }, kBoundMs));
    EXPECT_EQ(status.UpdateText(), c.expected);
    EXPECT_EQ(systemd.manager.restarts.size(), c.restart_error[0] != '\0' ? 1 : 0);
  }
}

}  // namespace
}  // namespace tarvenor::testing

#include "signature_status_test.moc"
