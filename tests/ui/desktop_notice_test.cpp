// Desktop notices of scans, against the stand-in notification service on a private session
// bus: `tarvenor --notify-scan ID` run as the real program (the call's summary, body and
// actions; nothing shown and nothing failing without a service or a bus), the bounded wait of
// the notify-only mode, and the window's notice of a scan that ends unseen, whose "Открыть"
// opens the window on that scan's history entry.

#include <QDBusConnection>
#include <QJsonArray>
#include <QProcess>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>
#include <filesystem>

#include "history/history_db.h"
#include "tests/ui/notice_bus.h"
#include "tests/ui/window_fixture.h"
#include "ui/desktop_notifier.h"
#include "ui/forms/history_form.h"

namespace tarvenor::testing {
namespace {

constexpr int kProgramBoundMs = 120 * 1000;  // far below the notice's expiry of minutes

HistoryEntry FoundEntry() {
  HistoryEntry entry;
  entry.started_at = 1700000000;
  entry.ended_at = 1700000060;
  entry.scheduled = true;
  entry.areas = {"/home/user/"};
  entry.files = 10;
  entry.infected = 2;
  entry.unreadable = 1;
  entry.ending = ScanEnding::Finished;
  return entry;
}

QStringList Actions(const QJsonObject& call) {
  QStringList actions;
  for (const QJsonValue& value : call.value(QStringLiteral("actions")).toArray())
    actions << value.toString();
  return actions;
}

// The window program copied into a program folder of its own (with the English translation),
// and a history with one entry in a state folder of its own.
class NotifyScanProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(bus.Address().isEmpty()) << "dbus-daemon could not be started";
    std::filesystem::copy_file(TARVENOR_BIN, program / "tarvenor");
    std::filesystem::create_directories(program / "translations");
    std::filesystem::copy_file(TARVENOR_TRANSLATIONS_DIR "tarvenor_en.qm",
                               program / "translations/tarvenor_en.qm");
    std::filesystem::create_directories(state / "tarvenor");
    HistoryEntry entry = FoundEntry();
    entry.partly = 3;
    id = HistoryDb(state / "tarvenor/history.sqlite").Add(entry);
  }

  // Runs `tarvenor --notify-scan ID` (or the given arguments) on bus_address with locale;
  // its exit status, or -1 when it did not end within the bound.
  int Run(const QString& bus_address, const QString& locale, QStringList args = {}) {
    if (args.isEmpty()) args = {QStringLiteral("--notify-scan"), QString::number(id)};
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus_address);
    env.insert(QStringLiteral("XDG_STATE_HOME"), QString::fromStdString(state / ""));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString(state / "config"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("LC_ALL"), locale);
    env.remove(QStringLiteral("LC_MESSAGES"));
    env.remove(QStringLiteral("LANG"));
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(QString::fromStdString(program / "tarvenor"), args);
    if (!process.waitForFinished(kProgramBoundMs)) {
      process.kill();
      process.waitForFinished();
      return -1;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  }

  PrivateSessionBus bus;
  TempDir program, state;
  std::int64_t id = 0;
};

TEST_F(NotifyScanProgram, SendsTheCountsAndTheOpenActionInTheTextsLanguage) {
  struct Case {
    const char* locale;
    QString summary;
    QString body;
    QString open;
  };
  const Case cases[] = {
      {"C", "Найдены вирусы: 2",
       "Файлов проверено: 10\nФайлов заражено: 2\nФайлов пропущено: 1\n"
       "Файлов проверено частично: 3",
       "Открыть"},
      {"en_US.UTF-8", "Malware found: 2",
       "Files checked: 10\nFiles infected: 2\nFiles skipped: 1\nFiles partly scanned: 3", "Open"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    // Dismissed at once, so the program ends without waiting for the expiry.
    StandInNotifications service(bus.Address(), QStringLiteral("close"));
    ASSERT_TRUE(service.Ready());
    EXPECT_EQ(Run(bus.Address(), QString::fromLatin1(c.locale)), 0);
    const QVector<QJsonObject> calls = service.Calls(1);
    ASSERT_EQ(calls.size(), 1);  // answered: nothing to withdraw
    const QJsonObject& call = calls[0];
    EXPECT_EQ(call.value("call").toString(), "Notify");
    EXPECT_EQ(call.value("app_name").toString(), "Tarvenor AV");
    EXPECT_EQ(call.value("desktop_entry").toString(), "tarvenor");
    EXPECT_EQ(call.value("summary").toString(), c.summary);
    EXPECT_EQ(call.value("body").toString(), c.body);
    EXPECT_EQ(call.value("app_icon").toString(), "dialog-warning");  // something was found
    EXPECT_EQ(Actions(call), (QStringList{"default", c.open, "open", c.open}));
    EXPECT_EQ(call.value("expire_timeout").toInt(), kScanNoticeExpireMs);
  }
}

// A scan that found nothing keeps the program's own icon; one that found something warns.
TEST(ScanNoticeText, AWarningIconOnlyWhenSomethingWasFound) {
  HistoryEntry entry = FoundEntry();
  EXPECT_EQ(TDesktopNotifier::ScanNotice(entry).icon, "dialog-warning");
  entry.infected = 0;
  for (const ScanEnding ending :
       {ScanEnding::Finished, ScanEnding::Interrupted, ScanEnding::Failed}) {
    entry.ending = ending;
    EXPECT_EQ(TDesktopNotifier::ScanNotice(entry).icon, "tarvenor");
  }
}

// No notification service on the bus, or no bus at all: nothing is shown, the program ends at
// once with 0. Bad arguments and a missing entry are said.
TEST_F(NotifyScanProgram, WithoutAServiceOrABusNothingIsShownAndNothingFails) {
  EXPECT_EQ(Run(bus.Address(), "C"), 0);
  EXPECT_EQ(Run(QString::fromStdString("unix:path=" + (state / "no-bus")), "C"), 0);
  EXPECT_EQ(Run(bus.Address(), "C", {"--notify-scan", QString::number(id + 1)}), 1);
  for (const QStringList& bad :
       {QStringList{"--notify-scan"}, QStringList{"--notify-scan", "x1"},
        QStringList{"--notify-scan", "0"}, QStringList{"--notify-scan", "1", "2"}}) {
    EXPECT_EQ(Run(bus.Address(), "C", bad), 2) << bad.join(' ').toStdString();
  }
}

// A notice on a connection of the test's own to the private bus.
class NotifierOnPrivateBus : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(bus.Address().isEmpty()) << "dbus-daemon could not be started";
    connection = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(bus.Address(), QStringLiteral("notice-test")));
    ASSERT_TRUE(connection->isConnected());
  }
  void TearDown() override {
    connection.reset();
    QDBusConnection::disconnectFromBus(QStringLiteral("notice-test"));
  }

  PrivateSessionBus bus;
  std::unique_ptr<QDBusConnection> connection;
};

// A service that never answers cannot hold the notify-only mode: the wait ends after the expiry
// and its margin, and the notice, whose action would now reach nobody, is withdrawn.
TEST_F(NotifierOnPrivateBus, AnUnansweredNoticeEndsTheWaitAndIsWithdrawn) {
  StandInNotifications service(bus.Address(), QStringLiteral("none"));
  ASSERT_TRUE(service.Ready());
  TDesktopNotifier notifier(*connection);
  HistoryEntry entry = FoundEntry();
  entry.id = 7;
  EXPECT_FALSE(NotifyAndWait(notifier, entry, true, 200, 300));
  const QVector<QJsonObject> calls = service.Calls(2);
  ASSERT_EQ(calls.size(), 2);
  EXPECT_EQ(calls[0].value("call").toString(), "Notify");
  EXPECT_EQ(calls[0].value("expire_timeout").toInt(), 200);
  EXPECT_EQ(calls[1].value("call").toString(), "CloseNotification");
  EXPECT_EQ(calls[1].value("id"), calls[0].value("id"));
}

TEST_F(NotifierOnPrivateBus, OpenComesFromEitherActionKeyOfOurNotice) {
  for (const char* answer : {"action:open", "action:default", "action:other", "close"}) {
    SCOPED_TRACE(answer);
    StandInNotifications service(bus.Address(), QString::fromLatin1(answer));
    ASSERT_TRUE(service.Ready());
    TDesktopNotifier notifier(*connection);
    HistoryEntry entry = FoundEntry();
    entry.id = 9;
    const bool expected =
        std::string(answer) == "action:open" || std::string(answer) == "action:default";
    // "action:other" is never answered with a close: the wait ends with its bound.
    EXPECT_EQ(NotifyAndWait(notifier, entry, true, 500, 1000), expected);
  }
}

class UnseenScanNotice : public WindowTest {
 protected:
  void SetUp() override {
    ASSERT_FALSE(bus.Address().isEmpty()) << "dbus-daemon could not be started";
    connection = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(bus.Address(), QStringLiteral("window-notice-test")));
    ASSERT_TRUE(connection->isConnected());
    own_notifier = std::make_unique<TDesktopNotifier>(*connection);
    notifier = own_notifier.get();
  }
  void TearDown() override {
    form.reset();
    own_notifier.reset();
    connection.reset();
    QDBusConnection::disconnectFromBus(QStringLiteral("window-notice-test"));
  }

  // Runs open while the history dialog's modal loop is shown; returns the id of the scan the
  // dialog shows then, and whether the window was shown and not minimised; closes the dialog.
  struct Shown {
    bool dialog = false;
    qint64 scan = -1;
    bool window = false;
  };
  Shown WhenHistoryOpens(const std::function<void()>& open) {
    Shown shown;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
      THistoryForm& dialog = form->HistoryForm();
      if (!dialog.isVisible()) return;
      shown.dialog = true;
      auto* list = dialog.findChild<QTreeWidget*>(QStringLiteral("ScanList"));
      if (list->currentItem() != nullptr)
        shown.scan = list->currentItem()->data(0, Qt::UserRole + 1).toLongLong();
      shown.window = form->isVisible() && !form->isMinimized();
      dialog.reject();
    });
    poll.start();
    open();
    return shown;
  }

  PrivateSessionBus bus;
  std::unique_ptr<QDBusConnection> connection;
  std::unique_ptr<TDesktopNotifier> own_notifier;
};

TEST_F(UnseenScanNotice, AScanEndingUnseenIsNoticedAndOpenShowsItsEntry) {
  struct Case {
    const char* name;
    void (*unseen)(QWidget& window);
    bool noticed;
  };
  const Case cases[] = {
      {"hidden", [](QWidget& window) { window.hide(); }, true},
      {"minimised", [](QWidget& window) { window.showMinimized(); }, true},
      {"seen", [](QWidget&) {}, false},
  };
  StartUp();
  const std::string dir = MakeMixedFolder();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandInNotifications service(bus.Address(), QStringLiteral("action:open"));
    ASSERT_TRUE(service.Ready());
    form->showNormal();
    ASSERT_TRUE(StartHeldScan(dir));
    c.unseen(*form);
    const Shown shown = WhenHistoryOpens([&] {
      hooks.Release();
      ASSERT_TRUE(WaitForScanEnd());
      service.Calls(c.noticed ? 1 : 0);
      // The action's signal, when there is one, arrives after the call.
      ProcessUntil([&] { return !c.noticed || (form->isVisible() && !form->isMinimized()); });
    });
    const auto entries = front->History().Entries();
    ASSERT_FALSE(entries.isEmpty());
    if (!c.noticed) {
      // A notice of the test's own after the scan's end: a notice of the window would have
      // reached the service before it.
      ASSERT_TRUE(notifier->Notify(0, {"marker", {}}, false, 1000));
      const QVector<QJsonObject> calls = service.Calls(1);
      ASSERT_FALSE(calls.isEmpty());
      EXPECT_EQ(calls[0].value("summary").toString(), "marker");
      EXPECT_FALSE(shown.dialog);
      continue;
    }
    const QVector<QJsonObject> calls = service.Calls();
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].value("summary").toString(), "Найдены вирусы: 1");
    EXPECT_EQ(calls[0].value("body").toString(),
              "Файлов проверено: 1\nФайлов заражено: 1\nФайлов пропущено: 1");
    EXPECT_EQ(Actions(calls[0]), (QStringList{"default", "Открыть", "open", "Открыть"}));
    EXPECT_TRUE(shown.dialog);
    EXPECT_TRUE(shown.window);
    EXPECT_EQ(shown.scan, entries.front().id);
    Click("ScanBTN");  // back to the areas
  }
  // An older entry is chosen too, not just the newest.
  const auto entries = front->History().Entries();
  ASSERT_GE(entries.size(), 2);
  const Shown older = WhenHistoryOpens([&] { form->OpenHistoryEntry(entries.back().id); });
  EXPECT_EQ(older.scan, entries.back().id);
}

}  // namespace
}  // namespace tarvenor::testing
