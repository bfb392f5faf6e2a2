// The window keeps up with a fast scan: the ScanFile label is refreshed at a pace a person can
// read, the callback queue gives the event loop a turn between batches, and every counter,
// results-list entry and report line stays exact.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <string>
#include <thread>
#include <vector>

#include "kernel/kernel.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/process_until.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/fake_prompts.h"
#include "ui/callback_queue.h"
#include "ui/refresh_throttle.h"
#include "ui/scan_control.h"

namespace tarvenor {
namespace {

using testing::ProcessUntil;

TEST(CallbackQueue, RefreshThrottlePacesAndEndsOnTheLatest) {
  TRefreshThrottle throttle(50);
  qint64 now = 1000;
  throttle.SetClock([&] { return now; });
  int refreshes = 0;
  QObject::connect(&throttle, &TRefreshThrottle::Refresh, [&] { ++refreshes; });
  struct Step {
    qint64 at;
    enum { kRequest, kFlush, kCancel } action;
    int refreshes_after;
    bool pending_after;
  } const steps[] = {
      {1000, Step::kRequest, 1, false},  // the first change shows at once
      {1010, Step::kRequest, 1, true},   // within the interval: held back
      {1020, Step::kRequest, 1, true},   // joins the held-back refresh
      {1030, Step::kFlush, 2, false},    // shown now
      {1040, Step::kRequest, 2, true},
      {1045, Step::kCancel, 2, false},   // shown by a full redraw instead
      {1100, Step::kRequest, 3, false},  // an interval after the last: at once
      {1100, Step::kFlush, 3, false},    // nothing pending
  };
  for (const Step& step : steps) {
    now = step.at;
    if (step.action == Step::kRequest) throttle.Request();
    if (step.action == Step::kFlush) throttle.Flush();
    if (step.action == Step::kCancel) throttle.Cancel();
    EXPECT_EQ(refreshes, step.refreshes_after) << step.at;
    EXPECT_EQ(throttle.Pending(), step.pending_after) << step.at;
  }
  // A held-back refresh comes by itself once the interval has passed.
  throttle.Request();
  throttle.Request();
  ASSERT_TRUE(throttle.Pending());
  ProcessUntil([&] { return !throttle.Pending(); });
  EXPECT_EQ(refreshes, 4);
}

TEST(CallbackQueue, TheEventLoopGetsATurnBetweenBatches) {
  TCallbackQueue queue;
  const std::size_t total = 3 * TCallbackQueue::kDrainBatch + 7;
  std::vector<std::size_t> applied;
  std::thread worker([&] {
    for (std::size_t i = 0; i < total; ++i) queue.Post(0, [&applied, i] { applied.push_back(i); });
  });
  worker.join();
  // Queued behind the first batch: it runs before the queue has been applied whole.
  std::size_t applied_when_turned = 0;
  QMetaObject::invokeMethod(
      &queue, [&] { applied_when_turned = applied.size(); }, Qt::QueuedConnection);
  ProcessUntil([&] { return applied.size() == total && applied_when_turned != 0; });
  ASSERT_EQ(applied.size(), total);
  for (std::size_t i = 0; i < total; ++i) ASSERT_EQ(applied[i], i);
  EXPECT_EQ(applied_when_turned, TCallbackQueue::kDrainBatch);
}

class ScanJobCoalescing : public ::testing::Test {
 protected:
  ScanJobCoalescing() {
    settings.Set<&OptionsIni::ext_list>(
        {"*.exe", "*.exe", "*.dll"});  // .exe files are examined twice
    settings.Set<&OptionsIni::display_scn_files>(true);
    kernel.InitExtLists();
    db.Write("main.av", "");
    kernel.LoadDataBase(db.path());
    scan.InstallCallbacks();
  }
  platform::FileSystem& real = platform::FileSystem::Default();
  testing::FaultyFileSystem fs;
  testing::TempDir dir;
  testing::TempDir db;
  Kernel kernel{fs};
  TSettings settings{real};
  TReportLog log{real};
  TResultsList results;
  testing::FakePrompts prompts;
  TScanControl scan{kernel, settings, log, results, prompts};
};

TEST_F(ScanJobCoalescing, LabelFollowsTheLatestFileWhileCountsStayExact) {
  qint64 now = 0;
  scan.LabelThrottle().SetClock([&] { return now; });
  int label_updates = 0;
  QObject::connect(&scan, &TScanControl::ScanFileChanged, [&] { ++label_updates; });
  const int lines_before = static_cast<int>(log.Lines().size());
  // Ten thousand clean reports within one interval: one refresh at once, then one held back
  // that shows the last file.
  for (int i = 0; i < 10000; ++i) {
    now += i % 2;
    scan.DoScanFile("/x/file" + std::to_string(i) + ".exe");
  }
  EXPECT_EQ(scan.CheckedCount(), 10000);
  EXPECT_EQ(static_cast<int>(log.Lines().size()), lines_before + 10000);
  EXPECT_EQ(scan.ScanFileText(), "file9999.exe");
  EXPECT_EQ(label_updates, 1);
  ProcessUntil([&] { return !scan.LabelThrottle().Pending(); });
  EXPECT_EQ(label_updates, 2);
  // The next report an interval later shows at once.
  now += TScanControl::kLabelRefreshMs;
  scan.DoScanFile("/y/next");
  EXPECT_EQ(label_updates, 3);
  EXPECT_FALSE(scan.LabelThrottle().Pending());
  EXPECT_EQ(scan.CheckedCount(), 10001);
}

TEST_F(ScanJobCoalescing, ScanOfThousandsOfFilesKeepsEveryEntry) {
  // 3,000 clean .exe files (examined twice each), 40 unreadable .dll files and 500 .txt files
  // that the filter passes over.
  for (int i = 0; i < 3000; ++i) dir.Write("c/f" + std::to_string(i) + ".exe", "clean");
  for (int i = 0; i < 40; ++i) fs.MakeUnreadable(dir.Write("u/f" + std::to_string(i) + ".dll", ""));
  for (int i = 0; i < 500; ++i) dir.Write("t/f" + std::to_string(i) + ".txt", "");
  int label_updates = 0;
  QObject::connect(&scan, &TScanControl::ScanFileChanged, [&] { ++label_updates; });
  QElapsedTimer elapsed;
  elapsed.start();
  const QString area = QString::fromStdString(dir.path());
  scan.StartOrStop(&area);
  ProcessUntil([&] { return scan.ScanDone(); });
  const qint64 took = elapsed.elapsed();
  ASSERT_TRUE(scan.ScanDone());
  EXPECT_EQ(scan.CheckedCount(), 6000);
  EXPECT_EQ(scan.SkippedCount(), 40);
  EXPECT_EQ(scan.InfectedCount(), 0);
  int checking_lines = 0;
  for (const QString& line : log.Lines())
    checking_lines += line.startsWith(QStringLiteral(" >> Проверка файла >> ")) ? 1 : 0;
  EXPECT_EQ(checking_lines, 6000);
  int skipped_entries = 0;
  for (const TResultEntry& entry : results.Entries())
    skipped_entries += entry.caption.contains(QStringLiteral("[Пропущен] ")) ? 1 : 0;
  EXPECT_EQ(skipped_entries, 40);
  EXPECT_TRUE(results.Entries().back().caption.endsWith(QStringLiteral("Файлов заражено: 0")));
  // The label was refreshed at the pace of the clock, far fewer times than files reported.
  EXPECT_LE(label_updates, took / TScanControl::kLabelRefreshMs + 2);
  EXPECT_LT(label_updates, 6000);
  EXPECT_EQ(scan.ScanFileText(), QStringLiteral("Сканирование завершено"));
}

}  // namespace
}  // namespace tarvenor
