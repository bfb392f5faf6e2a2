// A scan started as the window starts it (the scan button's logic, callbacks through the
// ordered queue to the results list) over a hostile tree: it finishes, and the results list
// holds exactly the skipped and infected files that find predicts for the filter "*.exe".

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <string>

#include "kernel/kernel.h"
#include "kernel/match/signature_db.h"
#include "tests/hostile/hostile_support.h"
#include "tests/ui/fake_prompts.h"
#include "ui/report_log.h"
#include "ui/results_list.h"
#include "ui/scan_control.h"
#include "ui/settings_store.h"

namespace tarvenor::hostile {
namespace {

TEST(HostileWindowScan, ResultsListHoldsWhatFindPredicts) {
  Scratch scratch;
  const std::string tree = scratch.root() + "/tree";
  ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
  const std::string database = MakeMarkerDatabase(scratch.root());
  const std::string marker = std::string("..") + kMarker;
  std::set<std::string> infected;
  auto make = [&](const std::string& name, const std::string& content) {
    EXPECT_TRUE(WriteFile(tree + "/" + name, content)) << name;
    return tree + "/" + name;
  };
  auto link = [&](const std::string& name, const std::string& target) {
    EXPECT_EQ(symlink(target.c_str(), (tree + "/" + name).c_str()), 0) << name;
    return tree + "/" + name;
  };
  make("clean.exe", "clean");
  make("ignored.txt", marker);  // not on the filter
  infected.insert(make("infected.EXE", marker));
  infected.insert(make("new\nline.exe", marker));
  make("tab\t-dash.exe", "clean");
  make("\xd0\xd3\xd1.exe", "clean");
  link("self.exe", "self.exe");
  link("ping.exe", "pong.exe");
  link("pong.exe", "ping.exe");
  link("zero.exe", "/dev/zero");
  link("dangling.exe", "nowhere");
  link("parent.exe", "..");
  link("to-infected.exe", "infected.EXE");  // passed over: its file is met where it lies
  ASSERT_EQ(mkfifo((tree + "/fifo.exe").c_str(), 0644), 0);
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", (tree + "/socket.exe").c_str());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(mkdir((tree + "/folder.exe").c_str(), 0755), 0);
  make("folder.exe/inner.exe", "clean");
  // Deeper than PATH_MAX, with a marked file every 100 levels.
  const std::string deep_name(40, 'w');
  ASSERT_EQ(MakeDeepTree(tree, 600, deep_name, "level.exe", 100, marker), 6);
  std::string deep = tree;
  for (int level = 1; level <= 600; ++level) {
    deep += "/" + deep_name;
    if (level % 100 == 0) infected.insert(deep + "/level.exe");
  }

  // What find predicts, narrowed to the filter: the lower-cased extension is ".exe".
  Outcomes expected;
  for (const auto& [path, outcome] : PredictWithFind(tree, infected)) {
    if (AsciiLower(ExtensionOf(path)) == ".exe") expected[path] = outcome;
  }

  platform::FileSystem& fs = platform::FileSystem::Default();
  Kernel kernel(fs);
  kernel.InitExtLists();
  kernel.LoadDataBase(database);
  TSettings settings(fs);
  settings.Set<&OptionsIni::ext_list>({QStringLiteral("*.exe")});
  TReportLog log(fs);
  TResultsList results;
  testing::FakePrompts prompts;
  TScanControl scan(kernel, settings, log, results, prompts);
  scan.InstallCallbacks();
  const QString area = QString::fromStdString(tree + "/");
  scan.StartOrStop(&area);
  ASSERT_TRUE(scan.Scanning());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (scan.Scanning() && std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  ASSERT_FALSE(scan.Scanning()) << "the scan did not finish";
  EXPECT_TRUE(scan.ScanDone());
  EXPECT_TRUE(prompts.messages.empty());

  // The list shows skipped files (icon 1, path after the label) and detections (icon 2, path
  // kept with the entry); clean files are only counted.
  std::map<QString, QString> shown;
  const QString skipped_label = QStringLiteral("[Пропущен] ");
  for (const TResultEntry& entry : results.Entries()) {
    if (entry.icon == kIconWarning) {
      const int at = entry.caption.indexOf(skipped_label);
      ASSERT_GE(at, 0) << entry.caption.toStdString();
      shown[entry.caption.mid(at + skipped_label.size())] = QStringLiteral("Unreadable ERROR");
    } else if (entry.icon == kIconInfected) {
      shown[QString::fromStdString(entry.stored_path)] =
          QString::fromLatin1(kMarkerName) + QStringLiteral(" FOUND");
    }
  }
  std::map<QString, QString> predicted;
  int clean = 0;
  for (const auto& [path, outcome] : expected) {
    if (outcome == "OK") {
      ++clean;
    } else {
      predicted[QString::fromStdString(path)] = QString::fromStdString(outcome);
    }
  }
  EXPECT_EQ(shown.size(), predicted.size());
  EXPECT_TRUE(shown == predicted);
  for (const auto& [path, outcome] : predicted) {
    EXPECT_EQ(shown.count(path), 1u) << "missing from the list: " << path.right(120).toStdString();
  }
  EXPECT_EQ(scan.CheckedCount(), clean);
  EXPECT_EQ(scan.InfectedCount(), static_cast<int>(infected.size()));
  close(sock);
}

}  // namespace
}  // namespace tarvenor::hostile
