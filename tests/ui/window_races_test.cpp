// The window against work that goes on while it acts: events still queued when the user stops
// a scan, a plug-in's walk on a thread of its own when a scan starts, and events applied while
// a modal question is open.

#include <QListView>
#include <QtTest/QTest>
#include <atomic>
#include <thread>

#include "tests/ui/window_fixture.h"

namespace tarvenor::testing {
namespace {

const QString kEnd = QStringLiteral("Сканирование завершено");

QString Detection(const std::string& path) {
  return QStringLiteral("[Заражен - ") + QLatin1String(kVirusName) + QStringLiteral(" ] ") +
         QString::fromStdString(path);
}

TEST_F(WindowTest, StopKeepsTheDetectionsReportedBeforeIt) {
  StartUp();
  const std::string dir = work.MakeDir("lagging");
  work.Write("lagging/virus.exe", std::string("MZ") + kVirusMark);
  work.Write("lagging/clean.exe", "clean");
  // The job reports its detection and is then held in the plug-ins' detection notice. This
  // thread applies nothing meanwhile, so the detection waits in the queue: the window lags.
  hooks.ArmAtDetection();
  SelectArea(dir);
  Click("ScanBTN");
  ASSERT_TRUE(hooks.WaitHeld());
  ASSERT_EQ(front->Scan().InfectedCount(), 0);

  Click("ScanBTN");  // stop
  QStringList at_stop = Captions();
  EXPECT_EQ(front->Scan().InfectedCount(), 1);
  ASSERT_EQ(at_stop.count(kEnd), 1);
  EXPECT_LT(at_stop.indexOf(Detection(dir + "virus.exe")), at_stop.indexOf(kEnd));
  EXPECT_EQ(at_stop.last(), "Файлов заражено: 1");

  // What the job reports after the stop (the rest of the file in hand) is not applied.
  hooks.Release();
  ASSERT_TRUE(ProcessUntil([this] { return !kernel.AnyJobRunning(); }));
  ASSERT_TRUE(ProcessUntil([this] { return front->Scan().Queue().Empty(); }));
  EXPECT_EQ(Captions(), at_stop);
  EXPECT_EQ(front->Scan().InfectedCount(), 1);
}

TEST_F(WindowTest, NewScanWaitsForAPluginsOwnWalkBeforeRebuildingTheFilter) {
  StartUp();
  const std::string dir = work.MakeDir("filtered");
  work.Write("filtered/virus.zzz", std::string("MZ") + kVirusMark);
  front->Settings().Set<&OptionsIni::ext_list>({QStringLiteral("*.zzz")});
  const std::vector<std::string> before = kernel.Extensions().UserExts();
  ASSERT_EQ(std::count(before.begin(), before.end(), ".zzz"), 0);

  // A plug-in's walk on a thread of its own, admitted by the kernel, reads the filter lists.
  std::atomic<bool> admitted{false}, done{false};
  std::thread walk([&] {
    if (!kernel.BeginForeignWork()) return;
    admitted = true;
    while (!done) kernel.Extensions().MatchCount("/some/file.zzz");
    kernel.EndForeignWork();
  });
  ASSERT_TRUE(ProcessUntil([&] { return admitted.load(); }));

  SelectArea(dir);
  Click("ScanBTN");
  EXPECT_TRUE(front->Scan().Scanning());
  EXPECT_TRUE(front->Scan().WaitingForStoppedJob());
  QTest::qWait(200);  // the start is retried meanwhile; it must keep waiting
  EXPECT_FALSE(kernel.CurrentJob()->Started());
  EXPECT_EQ(kernel.Extensions().UserExts(), before);

  done = true;
  walk.join();
  ASSERT_TRUE(WaitForScanEnd());
  EXPECT_EQ(kernel.Extensions().UserExts(), std::vector<std::string>{".zzz"});
  EXPECT_EQ(front->Scan().InfectedCount(), 1);
}

TEST_F(WindowTest, DeleteLooksItsEntryUpAgainAfterTheQuestion) {
  StartUp();
  const std::string first = work.MakeDir("first");
  const std::string second = work.MakeDir("second");
  work.Write("first/a.exe", std::string("MZ") + kVirusMark);
  work.Write("second/b.exe", std::string("MZ") + kVirusMark);
  const int row = ScanForFirstDetection(first);
  ASSERT_GE(row, 0);

  // While the question is open, a plug-in asks for a scan of the second folder from a thread
  // of its own; the modal loop applies its events: the list is emptied and filled again, with
  // the other file's detection in the row asked about.
  prompts.during_question = [&] {
    TAvScanner& job = kernel.CreateJob();
    job.NotifyPlugins = true;
    job.FileMode = kFileModeFolder;
    job.TargetDir = second;
    std::thread([&] { kernel.Callbacks().OnScanStart(); }).join();
    ASSERT_TRUE(ProcessUntil([&] {
      return job.Started() && job.Finished() && front->Scan().ScanDone() &&
             front->Scan().Queue().Empty();
    }));
    ASSERT_EQ(Captions().value(row), Detection(second + "b.exe"));
  };
  auto* list = form->findChild<QListView*>(QStringLiteral("ScanList"));
  list->setCurrentIndex(list->model()->index(row, 0));
  const int log_size = front->Log().Lines().size();
  form->DelClick();

  ASSERT_EQ(prompts.questions.size(), 1);
  EXPECT_TRUE(fs.FileExists(first + "a.exe"));
  EXPECT_TRUE(fs.FileExists(second + "b.exe"));
  EXPECT_EQ(Icons().value(row), kIconInfected);
  for (const QString& line : LogLines(log_size))
    EXPECT_FALSE(line.contains("Удален")) << line.toStdString();
}

}  // namespace
}  // namespace tarvenor::testing
