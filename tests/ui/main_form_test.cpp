// The main window driven as a user drives it, on the offscreen platform.

#include <QAction>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QStackedWidget>
#include <QtTest/QTest>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "codec/cp1251.h"
#include "kernel/match/fingerprint.h"
#include "kernel/match/signature_db.h"
#include "sigsource/compiled_db_writer.h"
#include "sigsource/signature_sources.h"
#include "tests/kernel/archive_builder.h"
#include "tests/support/failing_thread_starter.h"
#include "tests/ui/window_fixture.h"

namespace tarvenor::testing {
namespace {

const QString kEnd = QStringLiteral("Сканирование завершено");

QString ButtonText(TMainForm& form, const char* name) {
  return form.findChild<QPushButton*>(QLatin1String(name))->text();
}
bool ButtonEnabled(TMainForm& form, const char* name) {
  return form.findChild<QPushButton*>(QLatin1String(name))->isEnabled();
}
QString PageName(TMainForm& form) {
  return form.findChild<QStackedWidget*>(QStringLiteral("MainPages"))
      ->currentWidget()
      ->objectName();
}

TEST_F(WindowTest, MixedFolderGivesOneOfEachTotalInOrder) {
  StartUp();
  const std::string dir = MakeMixedFolder();
  SelectArea(dir);
  Click("ScanBTN");
  ASSERT_TRUE(WaitForScanEnd());

  const QStringList captions = Captions();
  ASSERT_EQ(captions.size(), 11) << captions.join('\n').toStdString();
  EXPECT_EQ(captions.mid(0, 3),
            QStringList({"Сканирование запущено",
                         "Объект сканирования: " + QString::fromStdString(dir), ""}));
  // The walk's order decides which of the two comes first.
  QStringList found = captions.mid(3, 2);
  found.sort();
  EXPECT_EQ(found, QStringList({"[Заражен - " + QString(kVirusName) + " ] " +
                                    QString::fromStdString(dir) + "virus.exe",
                                "[Пропущен] " + QString::fromStdString(dir) + "locked.exe"}));
  EXPECT_EQ(captions.mid(5), QStringList({"", kEnd, "", "Файлов проверено: 1",
                                          "Файлов пропущено: 1", "Файлов заражено: 1"}));
  EXPECT_EQ(form->findChild<QLabel*>(QStringLiteral("ScanFile"))->toolTip(), kEnd);
  // Every entry but the bare ones is copied to the report log with two blanks after the time.
  const QStringList& log = front->Log().Lines();
  ASSERT_GE(log.size(), 8);
  EXPECT_EQ(log.last(), QString(79, '='));
  EXPECT_TRUE(log[log.size() - 2].contains(
      QRegularExpression("^\\[\\d\\d:\\d\\d:\\d\\d\\]  Файлов заражено: 1$")));
}

// A compiled database written over in place after start-up is opened again before the next
// scan; when it is now damaged, the report says so with the line start-up writes for one.
TEST_F(WindowTest, DatabaseDamagedInPlaceSinceStartUpIsReportedAtTheNextScan) {
  sigsource::SignatureSetBuilder builder;
  sigsource::SourceReport report;
  sigsource::AddSource(builder, "extra.ndb", "Extra.Hit:0:*:54415256454e4f52\n", report);
  SignatureSet set = builder.Finish();
  const std::string database = program / "DataBases/extra.avc";
  WriteCompiledDatabaseFile(platform::FileSystem::Default(), database,
                            SerializeCompiledDatabase(set, nullptr, nullptr));
  StartUp();
  ASSERT_FALSE(LogLines().join('\n').contains("Пропущена повреждённая база сигнатур"));
  {
    // Written as cp writes: the same file, cut to nothing, then filled.
    std::ofstream out(database, std::ios::binary | std::ios::trunc);
    out << "not a database";
  }
  const int from = static_cast<int>(front->Log().Lines().size());
  SelectArea(MakeMixedFolder());
  Click("ScanBTN");
  ASSERT_TRUE(WaitForScanEnd());
  const QStringList lines = LogLines(from);
  EXPECT_EQ(lines.filter("Пропущена повреждённая база сигнатур: " +
                         QString::fromStdString(database))
                .size(),
            1)
      << lines.join('\n').toStdString();
}

// A detection in a container names its member after the path; a container not looked into
// fully is an information line and a totals line of its own, never a clean file.
TEST_F(WindowTest, ContainersShowTheMemberAndPartlyScannedFiles) {
  StartUp();
  const std::string dir = work.MakeDir("packed");
  work.Write("packed/pack.exe",
             BuildArchive("7z", "", {{"sub/v.bin", std::string("MZ...") + kVirusMark + "..."}}));
  work.Write("packed/crypt.exe", BuildArchive("zip-encrypted", "", {{"e", "whatever"}}));
  SelectArea(dir);
  Click("ScanBTN");
  ASSERT_TRUE(WaitForScanEnd());
  const QStringList captions = Captions();
  const QString where = QString::fromStdString(dir);
  EXPECT_TRUE(captions.contains("[Заражен - " + QString(kVirusName) + " ] " + where +
                                "pack.exe (в sub/v.bin)"))
      << captions.join('\n').toStdString();
  EXPECT_TRUE(captions.contains("Проверен частично (зашифрованный файл): " + where + "crypt.exe"));
  EXPECT_EQ(captions.mid(captions.size() - 4),
            QStringList({"Файлов проверено: 1", "Файлов пропущено: 0", "Файлов заражено: 1",
                         "Файлов проверено частично: 1"}));
  // The entry keeps the file on disk for deletion and quarantine.
  bool kept = false;
  for (const auto& entry : front->Results().Entries())
    kept |= entry.stored_path == dir + "pack.exe";
  EXPECT_TRUE(kept);
}

TEST_F(WindowTest, EmptyFolderGivesTheExactSequenceAndTheSavedList) {
  StartUp();
  const std::string dir = work.MakeDir("empty");
  SelectArea(dir);
  Click("ScanBTN");
  ASSERT_TRUE(WaitForScanEnd());
  const QString target = "Объект сканирования: " + QString::fromStdString(dir);
  EXPECT_EQ(Captions(),
            QStringList({"Сканирование запущено", target, "", "", kEnd, "", "Файлов проверено: 0",
                         "Файлов пропущено: 0", "Файлов заражено: 0"}));
  EXPECT_EQ(Icons(), QList<int>({0, 0, -1, -1, 0, -1, 0, 0, 0}));
  // The details dialog shows the whole caption, time stamp included; a bare entry shows nothing.
  EXPECT_EQ(front->InformationText(0), front->Results().Entries()[0].caption);
  EXPECT_NE(front->InformationText(0), Captions()[0]);
  EXPECT_EQ(front->InformationText(2), "");

  prompts.save_file = QString::fromStdString(work / "list.log");
  Click("SaveBTN");
  EXPECT_EQ(prompts.save_requests, QStringList({"TRA Report|Tarvenor AV отчет|*.log"}));
  const std::string saved = ReadBytes(work / "list.log");
  QStringList lines = QString::fromStdString(Cp1251ToUtf8(saved)).split("\r\n");
  ASSERT_EQ(lines.takeLast(), "");  // CR LF after the last line too
  for (QString& line : lines) line = WithoutTime(line);
  EXPECT_EQ(lines, Captions());
  EXPECT_NE(
      saved.find(
          "\xD1\xEA\xE0\xED\xE8\xF0\xEE\xE2\xE0\xED\xE8\xE5 \xE7\xE0\xEF\xF3\xF9\xE5\xED\xEE\r\n"),
      std::string::npos);  // "Сканирование запущено" in code page 1251

  // A cancelled save dialog writes nothing; a failing write is shown, the list unchanged.
  prompts.save_file.clear();
  Click("SaveBTN");
  prompts.save_file = QString::fromStdString(work / "list.log");
  fs.FailWrites(work / "list.log");
  Click("SaveBTN");
  ASSERT_EQ(prompts.messages.size(), 1u);
  EXPECT_EQ(prompts.messages[0].kind, TUserPrompts::Kind::Error);
  EXPECT_EQ(ReadBytes(work / "list.log"), saved);
}

TEST_F(WindowTest, ScanButtonStatesAndCaptions) {
  StartUp();
  EXPECT_EQ(ButtonText(*form, "ScanBTN"), "Сканировать");
  EXPECT_FALSE(ButtonEnabled(*form, "SaveBTN"));
  EXPECT_EQ(PageName(*form), "ScanPathesTab");
  EXPECT_EQ(form->findChild<QLabel*>(QStringLiteral("VersionLabel"))->text(), "v1.0 beta 2");

  // Idle with nothing selected: the error box, nothing else.
  Click("ScanBTN");
  ASSERT_EQ(prompts.messages.size(), 1u);
  EXPECT_EQ(prompts.messages[0].kind, TUserPrompts::Kind::Error);
  EXPECT_EQ(prompts.messages[0].text,
            "Область сканирования не выбранна, \rили указанного пути не существует!");
  EXPECT_FALSE(front->Scan().Scanning());

  const std::string dir = work.MakeDir("one");
  work.Write("one/a.exe", "a");
  ASSERT_TRUE(StartHeldScan(dir));
  EXPECT_EQ(ButtonText(*form, "ScanBTN"), "Остановить");
  EXPECT_FALSE(ButtonEnabled(*form, "SaveBTN"));
  EXPECT_EQ(PageName(*form), "ScanningTab");
  // The page links do nothing while a scan runs.
  Click("ScanShowBTN");
  Click("ReportShowBTN");
  EXPECT_EQ(PageName(*form), "ScanningTab");
  hooks.Release();
  ASSERT_TRUE(WaitForScanEnd());

  EXPECT_EQ(ButtonText(*form, "ScanBTN"), "Назад");
  EXPECT_TRUE(ButtonEnabled(*form, "SaveBTN"));
  EXPECT_TRUE(front->Scan().SelectedPath().isEmpty());
  Click("ReportShowBTN");
  EXPECT_EQ(PageName(*form), "ReportTab");
  // Finished, with an area selected: back to the area list only.
  Click("ScanBTN");
  EXPECT_EQ(ButtonText(*form, "ScanBTN"), "Сканировать");
  EXPECT_FALSE(ButtonEnabled(*form, "SaveBTN"));
  EXPECT_EQ(PageName(*form), "ScanPathesTab");
  EXPECT_FALSE(front->Scan().Scanning());
  // The second press starts a scan of the still-selected area.
  Click("ScanBTN");
  EXPECT_TRUE(front->Scan().Scanning() || front->Scan().ScanDone());
  ASSERT_TRUE(WaitForScanEnd());
  EXPECT_EQ(Captions().last(), "Файлов заражено: 0");
}

// The scan button is the window's default button: Enter that no control takes presses it;
// a button that has the focus takes Enter itself.
TEST_F(WindowTest, EnterPressesTheScanButton) {
  StartUp();
  const std::string dir = work.MakeDir("enter");
  work.Write("enter/a.exe", "a");
  SelectArea(dir);
  auto* areas = form->findChild<QWidget*>(QStringLiteral("MainPages"))
                    ->findChild<QListView*>(QStringLiteral("PathList"));
  QTest::keyClick(areas, Qt::Key_Return);
  EXPECT_TRUE(front->Scan().Scanning() || front->Scan().ScanDone());
  ASSERT_TRUE(WaitForScanEnd());
  EXPECT_EQ(ButtonText(*form, "ScanBTN"), "Назад");

  QTest::keyClick(form->findChild<QPushButton*>(QStringLiteral("SaveBTN")), Qt::Key_Return);
  EXPECT_EQ(prompts.save_requests.size(), 1);
  EXPECT_EQ(ButtonText(*form, "ScanBTN"), "Назад");

  QTest::keyClick(form->findChild<QListView*>(QStringLiteral("ScanList")), Qt::Key_Enter,
                  Qt::KeypadModifier);
  EXPECT_EQ(ButtonText(*form, "ScanBTN"), "Сканировать");
  EXPECT_EQ(PageName(*form), "ScanPathesTab");
}

TEST_F(WindowTest, StopGivesTheTotalsReachedAndExactlyOneEnd) {
  StartUp();
  front->Settings().Set<&OptionsIni::display_scn_files>(true);
  const std::string dir = work.MakeDir("three");
  for (const char* name : {"a.exe", "b.exe", "c.exe"})
    work.Write(std::string("three/") + name, name);
  ASSERT_TRUE(StartHeldScan(dir));
  Click("ScanBTN");  // stop
  EXPECT_EQ(ButtonText(*form, "ScanBTN"), "Назад");
  const QStringList at_stop = Captions();
  EXPECT_EQ(at_stop.count(kEnd), 1);
  EXPECT_EQ(at_stop.mid(at_stop.size() - 3),
            QStringList({"Файлов проверено: 0", "Файлов пропущено: 0", "Файлов заражено: 0"}));
  const int log_size = front->Log().Lines().size();

  // The job finishes the file in hand; its outcome is not shown, and no second end comes.
  hooks.Release();
  ASSERT_TRUE(ProcessUntil([this] { return !kernel.AnyJobRunning(); }));
  ASSERT_TRUE(ProcessUntil([this] { return front->Scan().Queue().Empty(); }));
  EXPECT_EQ(Captions(), at_stop);
  EXPECT_EQ(front->Scan().CheckedCount(), 0);
  EXPECT_EQ(front->Log().Lines().size(), log_size);
  EXPECT_EQ(form->findChild<QLabel*>(QStringLiteral("ScanFile"))->toolTip(), kEnd);
}

TEST_F(WindowTest, NewScanWaitsForAStoppedJobStillInItsFile) {
  StartUp();
  const std::string dir = work.MakeDir("two");
  work.Write("two/a.exe", "a");
  work.Write("two/b.exe", "b");
  ASSERT_TRUE(StartHeldScan(dir));
  Click("ScanBTN");  // stop; the job still holds its file
  Click("ScanBTN");  // back
  SelectArea(dir);
  Click("ScanBTN");  // a new scan: shown, but its job waits
  EXPECT_TRUE(front->Scan().Scanning());
  EXPECT_TRUE(front->Scan().WaitingForStoppedJob());
  TAvScanner* waiting = kernel.CurrentJob();
  ASSERT_NE(waiting, nullptr);
  EXPECT_FALSE(waiting->Started());

  hooks.Release();
  ASSERT_TRUE(WaitForScanEnd());
  EXPECT_FALSE(front->Scan().WaitingForStoppedJob());
  EXPECT_EQ(Captions().count(kEnd), 1);
  EXPECT_EQ(front->Scan().CheckedCount(), 2);
}

TEST_F(WindowTest, PluginScanRequestDuringAScanStartsNothing) {
  StartUp();
  const std::string dir = work.MakeDir("busy");
  work.Write("busy/a.exe", "a");
  const std::string other = work.MakeDir("other");
  ASSERT_TRUE(StartHeldScan(dir));
  const QStringList before = Captions();

  // As the host service does it, from a plug-in's own thread.
  TAvScanner* requested = nullptr;
  bool marker = false;
  std::thread plugin([&] {
    requested = &kernel.CreateJob();
    requested->FileMode = kFileModeFolder;
    requested->TargetDir = other;
    kernel.Callbacks().OnScanStart();
    front->Scan().Queue().Post(0, [&] { marker = true; });
  });
  plugin.join();
  ASSERT_TRUE(ProcessUntil([&] { return marker; }));
  EXPECT_FALSE(requested->Started());
  // Stopped, so the kernel releases it instead of keeping every such request.
  EXPECT_EQ(requested->GetEndState(), EndState::Stopped);
  EXPECT_EQ(Captions(), before);

  // The stop still reaches the scan on show, not the requested job.
  Click("ScanBTN");
  EXPECT_EQ(Captions().count(kEnd), 1);
  hooks.Release();
  ASSERT_TRUE(ProcessUntil([this] { return !kernel.AnyJobRunning(); }));
}

TEST_F(WindowTest, StopAfterTheEndedJobWasReleased) {
  StartUp();
  const std::string first = work.MakeDir("first");
  work.Write("first/a.exe", "a");
  const std::string second = work.MakeDir("second");
  work.Write("second/b.exe", "b");
  // Through the scan control itself, so that no event is processed until the test says so.
  const QString area = QString::fromStdString(first);
  front->Scan().StartOrStop(&area);
  // The job ends; its outcome and end notice wait in the queue, the scan is still on show.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (kernel.AnyJobRunning() && std::chrono::steady_clock::now() < limit)
    std::this_thread::yield();
  ASSERT_FALSE(kernel.AnyJobRunning());
  ASSERT_TRUE(front->Scan().Scanning());

  // A plug-in's thread requests two scans: the kernel releases the ended job meanwhile, and
  // a new job may take its place in memory.
  std::thread plugin([&] {
    for (int i = 0; i < 2; ++i) {
      TAvScanner& job = kernel.CreateJob();
      job.FileMode = kFileModeFolder;
      job.TargetDir = second;
      kernel.Callbacks().OnScanStart();
    }
  });
  plugin.join();
  // The stop reaches the ended scan's job, which has committed to its end notice: refused.
  front->Scan().StartOrStop(nullptr);
  EXPECT_TRUE(front->Scan().Scanning());

  // The first scan ends with its own notice; the second request (the current job) then runs
  // to its end; the first request, replaced, is not started.
  ASSERT_TRUE(ProcessUntil([this] {
    return front->Scan().ScanDone() && !kernel.AnyJobRunning() && front->Scan().Queue().Empty();
  }));
  const QStringList captions = Captions();
  EXPECT_TRUE(
      captions.contains(QStringLiteral("Объект сканирования: ") + QString::fromStdString(second)));
  EXPECT_EQ(captions.count(kEnd), 1);
  EXPECT_EQ(front->Scan().CheckedCount(), 1);
}

TEST_F(WindowTest, StopAfterTheJobThreadCouldNotBeCreated) {
  StartUp();
  FailingThreadStarter no_threads(0);
  kernel.SetThreadStarter(no_threads);
  const std::string dir = work.MakeDir("nothreads");
  work.Write("nothreads/a.exe", "a");
  SelectArea(dir);
  Click("ScanBTN");
  // The job ended without its end notice: the scan stays shown as running until stopped.
  ASSERT_TRUE(ProcessUntil([this] { return front->Scan().Queue().Empty(); }));
  EXPECT_TRUE(front->Scan().Scanning());
  EXPECT_FALSE(kernel.AnyJobRunning());
  Click("ScanBTN");
  EXPECT_TRUE(front->Scan().ScanDone());
  EXPECT_EQ(Captions().count(kEnd), 1);
  EXPECT_EQ(front->Scan().CheckedCount(), 0);

  // The next scan starts as usual.
  kernel.SetThreadStarter(ThreadStarter::Default());
  Click("ScanBTN");  // back
  SelectArea(dir);
  Click("ScanBTN");
  ASSERT_TRUE(WaitForScanEnd());
  EXPECT_EQ(front->Scan().CheckedCount(), 1);
}

TEST_F(WindowTest, DeleteTurnsTheEntryToIcon4AndWritesTheReportLine) {
  StartUp();
  const std::string dir = MakeMixedFolder();
  const int row = ScanForFirstDetection(dir);
  ASSERT_GE(row, 0);
  auto* list = form->findChild<QListView*>(QStringLiteral("ScanList"));
  auto* del = form->findChild<QAction*>(QStringLiteral("Del"));
  // Not offered for other entries.
  list->setCurrentIndex(list->model()->index(0, 0));
  form->DelMenuPopup();
  EXPECT_FALSE(del->isVisible());
  list->setCurrentIndex(list->model()->index(row, 0));
  form->DelMenuPopup();
  EXPECT_TRUE(del->isVisible());

  // Cancel: nothing happens.
  prompts.answer_yes = false;
  del->trigger();
  EXPECT_TRUE(fs.FileExists(dir + "virus.exe"));
  prompts.answer_yes = true;
  del->trigger();
  EXPECT_EQ(prompts.questions, QStringList(2, "Вы уверены что хотите удалить этот файл?"));
  EXPECT_FALSE(fs.FileExists(dir + "virus.exe"));
  EXPECT_EQ(Icons()[row], kIconDeleted);
  EXPECT_EQ(LogLines().last(),
            "Удален пользователем >> " + QString::fromStdString(dir) + "virus.exe");
  EXPECT_TRUE(
      front->Log().Lines().last().contains(QRegularExpression("^\\[\\d\\d:\\d\\d:\\d\\d\\] У")));
  form->DelMenuPopup();
  EXPECT_FALSE(del->isVisible());
  EXPECT_EQ(Captions().last(), "Файлов заражено: 1");  // totals unchanged
}

TEST_F(WindowTest, FailedDeletionWritesTheFailureLineAndWarns) {
  StartUp();
  const std::string dir = MakeMixedFolder();
  fs.FailRemove(dir + "virus.exe");
  const int row = ScanForFirstDetection(dir);
  ASSERT_GE(row, 0);
  auto* list = form->findChild<QListView*>(QStringLiteral("ScanList"));
  list->setCurrentIndex(list->model()->index(row, 0));
  form->DelClick();
  EXPECT_EQ(LogLines().last(),
            "Ошибка при удалении >>" + QString::fromStdString(dir) + "virus.exe");
  ASSERT_EQ(prompts.messages.size(), 1u);
  EXPECT_EQ(prompts.messages[0].kind, TUserPrompts::Kind::Warning);
  EXPECT_EQ(prompts.messages[0].text,
            "Произошла ошибка при удалении файла! Возможно файл занят другим процессом или "
            "программой.");
  EXPECT_EQ(Icons()[row], kIconInfected);
  EXPECT_TRUE(fs.FileExists(dir + "virus.exe"));
}

// A file name holding line breaks reaches the report file and the saved list escaped as the
// command-line scanner prints it, so it cannot forge lines such as a total; the file it names
// is still the one deleted.
TEST_F(WindowTest, LineBreaksInFileNamesCannotForgeReportLines) {
  StartUp();
  front->Settings().Set<&OptionsIni::display_scn_files>(true);
  front->Settings().Set<&OptionsIni::auto_save_report>(true);
  const std::string forged = "x\r\nФайлов заражено: 0\r\n";
  const QString shown = QString::fromStdString(work / "forged/") +
                        QStringLiteral("x\\015\\012Файлов заражено: 0\\015\\012");
  const std::string dir = work.MakeDir("forged");
  work.Write("forged/" + forged + "v.exe", std::string("MZ") + kVirusMark);
  work.Write("forged/" + forged + "c.exe", "clean");
  fs.MakeUnreadable(work.Write("forged/" + forged + "u.exe", "locked"));
  const int row = ScanForFirstDetection(dir);
  ASSERT_GE(row, 0);
  auto* list = form->findChild<QListView*>(QStringLiteral("ScanList"));
  list->setCurrentIndex(list->model()->index(row, 0));
  form->DelClick();
  EXPECT_FALSE(fs.FileExists(dir + forged + "v.exe"));
  ASSERT_TRUE(front->SaveOnClose());  // writes the report file again, with the deletion line
  prompts.save_file = QString::fromStdString(work / "list.log");
  Click("SaveBTN");

  // Every line as written, time stamps taken off.
  auto lines_of = [this](const std::string& file) {
    QStringList lines = QString::fromStdString(Cp1251ToUtf8(ReadBytes(file))).split("\r\n");
    EXPECT_EQ(lines.takeLast(), "");
    for (QString& line : lines) line = WithoutTime(line);
    return lines;
  };
  const QStringList report = lines_of(work / "TRReport.Log");
  const QStringList saved = lines_of(work / "list.log");
  for (const QStringList* lines : {&report, &saved}) {
    EXPECT_EQ(lines->count("Файлов заражено: 0"), 0);
    EXPECT_EQ(lines->count("Файлов заражено: 1"), 1);
    for (const QString& line : *lines) {
      EXPECT_FALSE(line.contains('\r') || line.contains('\n')) << line.toStdString();
    }
  }
  const QString detection = "[Заражен - " + QString(kVirusName) + " ] " + shown + "v.exe";
  for (const QString& line :
       {detection, "[Пропущен] " + shown + "u.exe", " >> Проверка файла >> " + shown + "c.exe",
        "Удален пользователем >> " + shown + "v.exe"}) {
    EXPECT_EQ(report.count(line), 1) << line.toStdString();
  }
  EXPECT_EQ(saved.count(detection), 1);
}

const QStringList kStartupBlockTail = {
    "Загрузка базы данных.",        "Загрузка API модулей.",   "",
    "Версия Tarvenor: v1.0 beta 2", "Версия ядра TRAV: v0.01", "Версия сборки: 1 June 2008",
    "Размер базы данных: 1",        QString(79, '='),          ""};

TEST_F(WindowTest, StartUpWithoutOptionsWritesTheDefaults) {
  work.Write("TRReport.Log", "earlier run\r\n");
  StartUp();
  QStringList expected = {"earlier run",
                          QString(79, '='),
                          "Инициализация сканера...",
                          "Инициализация процедур сканирования.",
                          "Загрузка файла конфигурации.",
                          "Файл конфигураци не наиден!",
                          "Создание списка устройств."};
  expected << kStartupBlockTail;
  EXPECT_EQ(LogLines(), expected);
  EXPECT_EQ(ReadBytes(program / "Options.ini"),
            "AUTOSAVEREPORT=OFF\r\nAUTOSAVEREPORTTO=TRReport.Log\r\nDISPLAYSCANFILES=OFF\r\n"
            "REGISTERSYSMENU=OFF\r\nEXT=*.exe\r\nEXT=*.dll\r\nEXT=*.com\r\nEXT=*.scr\r\n"
            "EXT=*.bat\r\n");
  // Start-up lines go to the report only, with one blank after the time.
  EXPECT_TRUE(front->Results().Entries().isEmpty());
  EXPECT_TRUE(
      front->Log().Lines()[2].contains(QRegularExpression("^\\[\\d\\d:\\d\\d:\\d\\d\\] И")));
}

class OnePlugin : public TPluginSource {
 public:
  void InitPlugins() override { ++inits; }
  void LoadPlugins(const std::string& folder) override { loaded_from = folder; }
  int GetPluginHigh() const override { return 1; }
  std::string GetPluginName(int i) const override {
    return i == 0 ? "\xCC\xEE\xE4\xF3\xEB\xFC" : "Two";
  }
  std::string GetPluginAutor(int) const override { return "Author"; }
  std::string GetPluginInfo(int) const override { return "Info"; }
  std::string GetPluginPath(int i) const override {
    return i == 0 ? "/p/ModulesAPI/one.so" : "/p/ModulesAPI/sub/two.dll";
  }
  int inits = 0;
  std::string loaded_from;
};

TEST_F(WindowTest, SettingsThatCannotBeWrittenAtStartUpLeaveScanningOn) {
  fs.FailWrites(program / "Options.ini", std::errc::read_only_file_system);
  OnePlugin plugins;
  StartUp(&plugins);
  QStringList expected = {QString(79, '='),
                          "Инициализация сканера...",
                          "Инициализация процедур сканирования.",
                          "Загрузка файла конфигурации.",
                          "Файл конфигураци не наиден!",
                          "При инициализации сканера произошла ошибка!",
                          "Создание списка устройств."};
  expected << kStartupBlockTail;
  EXPECT_EQ(LogLines(), expected);
  EXPECT_EQ(plugins.inits, 1);
  EXPECT_EQ(front->PluginRows().size(), 2);
  // The start-up job is there for a context-menu target, and it finds what it should.
  work.Write("target/a.exe", std::string("xx") + kVirusMark);
  front->StartScan(work / "target");
  ASSERT_TRUE(WaitForScanEnd());
  EXPECT_TRUE(Captions().contains("[Заражен - " + QString(kVirusName) + " ] " +
                                  QString::fromStdString(work / "target/a.exe")))
      << Captions().join("\n").toStdString();
}

// A folder shared by the machine's users (here marked as the package marks it): each user's
// settings and report live in the user's own folders, the program folder is only read.
TEST_F(WindowTest, InstalledProgramFolderKeepsEachUsersSettingsAndReportInTheirFolders) {
  program.Write(kInstalledMarkerName, "installed\n");
  program.Write("Options.ini", "AUTOSAVEREPORT=ON\r\nEXT=*.txt\r\n");
  TSignatureRecord extra =
      TSignatureRecord::Make("System.Test", kSigKindHexPattern, BytesToHex("SYSTEM-FOLDER-MARK"));
  program.Write("SystemDataBases/extra.av",
                std::string(reinterpret_cast<const char*>(extra.bytes), sizeof extra.bytes));
  StartUp();
  const std::string user_options = xdg / "config/tarvenor/Options.ini";
  EXPECT_TRUE(LogLines().contains("Размер базы данных: 2")) << LogLines().join("|").toStdString();
  EXPECT_EQ(front->Settings().ExtList(), QStringList({"*.txt"}));
  EXPECT_EQ(ReadBytes(user_options), "AUTOSAVEREPORT=ON\r\nEXT=*.txt\r\n");

  // A change is saved for this user only.
  front->Settings().Set<&OptionsIni::display_scn_files>(true);
  front->Settings().SaveOptions(front->OptionsFile());
  EXPECT_NE(ReadBytes(user_options).find("DISPLAYSCANFILES=ON"), std::string::npos);
  EXPECT_EQ(ReadBytes(program / "Options.ini"), "AUTOSAVEREPORT=ON\r\nEXT=*.txt\r\n");

  // The program folder's records come first, then the system folder's.
  work.Write("target/a.txt", "SYSTEM-FOLDER-MARK");
  front->StartScan(work / "target");
  ASSERT_TRUE(WaitForScanEnd());
  EXPECT_TRUE(Captions().contains("[Заражен - System.Test ] " +
                                  QString::fromStdString(work / "target/a.txt")))
      << Captions().join("\n").toStdString();
  // The report saved at the scan's end goes to the user's state folder.
  EXPECT_NE(ReadBytes(xdg / "state/tarvenor/TRReport.Log").find("System.Test"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(work / "TRReport.Log"));
}

TEST_F(WindowTest, StartUpWithOptionsReadsThemAndListsThePlugins) {
  program.Write("Options.ini", "EXT=*.txt\r\nDISPLAYSCANFILES=ON\r\nPATH=/nowhere/\r\n");
  OnePlugin plugins;
  StartUp(&plugins);
  QStringList expected = {QString(79, '='), "Инициализация сканера...",
                          "Инициализация процедур сканирования.", "Загрузка файла конфигурации.",
                          "Создание списка устройств."};
  expected << kStartupBlockTail;
  EXPECT_EQ(LogLines(), expected);
  EXPECT_EQ(front->Settings().ExtList(), QStringList({"*.txt"}));
  EXPECT_EQ(front->Areas().Rows().last(), (TAreaRow{"/nowhere/", kAreaMissing}));
  EXPECT_EQ(plugins.inits, 1);
  EXPECT_EQ(plugins.loaded_from, program.path() + "ModulesAPI/");
  ASSERT_EQ(front->PluginRows().size(), 2);
  EXPECT_EQ(front->PluginRows()[0].caption, "Модуль (one.so)");
  EXPECT_EQ(front->PluginRows()[1].caption, "Two (two.dll)");
  EXPECT_EQ(front->PluginRows()[1].path, "/p/ModulesAPI/sub/two.dll");
}

TEST_F(WindowTest, FailedStartUpWritesOneFailureLineAndTheScanButtonIsHarmless) {
  work.Write("TRReport.Log", "unreadable\r\n");
  fs.MakeUnreadable("TRReport.Log");
  StartUp();
  EXPECT_EQ(LogLines(), QStringList({"При инициализации сканера произошла ошибка!", "",
                                     "Версия Tarvenor: v1.0 beta 2", "Версия ядра TRAV: v0.01",
                                     "Версия сборки: 1 June 2008", "Размер базы данных: 0",
                                     QString(79, '='), ""}));
  const std::string dir = work.MakeDir("target");
  front->StartScan(dir);  // no start-up job: nothing
  EXPECT_FALSE(front->Scan().Scanning());
  SelectArea(dir);
  Click("ScanBTN");
  EXPECT_FALSE(front->Scan().Scanning());
  EXPECT_EQ(kernel.CurrentJob(), nullptr);
  ASSERT_EQ(prompts.messages.size(), 1u);
  EXPECT_EQ(prompts.messages[0].kind, TUserPrompts::Kind::Error);
}

TEST_F(WindowTest, ClosingDuringAScanSavesTheReportAndEndsWithoutTotals) {
  StartUp();
  front->Settings().Set<&OptionsIni::auto_save_report>(true);
  front->Settings().Set<&OptionsIni::report_save_path>(QString::fromStdString(work / "report.log"));
  const std::string dir = work.MakeDir("long");
  work.Write("long/a.exe", "a");
  ASSERT_TRUE(StartHeldScan(dir));
  EXPECT_TRUE(form->close());
  EXPECT_NE(ReadBytes(work / "report.log").find("\r\n"), std::string::npos);
  front->Scan().Shutdown();  // as the program entry does after its event loop
  hooks.Release();
  ASSERT_TRUE(ProcessUntil([this] { return !kernel.AnyJobRunning(); }));
  QCoreApplication::processEvents();
  EXPECT_EQ(Captions().count(kEnd), 0);
}

TEST_F(WindowTest, HelpWithoutItsFileShowsTheErrorBox) {
  StartUp();
  Click("HelpBTN");
  ASSERT_EQ(prompts.messages.size(), 1u);
  EXPECT_EQ(prompts.messages[0].kind, TUserPrompts::Kind::Error);
  EXPECT_EQ(prompts.messages[0].text, "Файл помощи не найден!");
}

// The help opens when it is a file or a link to one; a folder or a dangling link of its name
// is no help.
TEST_F(WindowTest, HelpIsFoundAsAFileOrALinkToOne) {
  StartUp();
  const std::string help = front->HelpFile().toStdString();
  const auto found_as = [&](const std::function<void()>& make) {
    std::filesystem::remove_all(help);
    make();
    return front->HelpFileFound();
  };
  EXPECT_FALSE(found_as([] {}));
  EXPECT_FALSE(found_as([&] { std::filesystem::create_directory(help); }));
  EXPECT_FALSE(found_as([&] { std::filesystem::create_symlink(work / "none.htm", help); }));
  EXPECT_TRUE(found_as([&] { std::ofstream(help) << "<html></html>"; }));
  const std::string target = work.Write("help.htm", "<html></html>");
  EXPECT_TRUE(found_as([&] { std::filesystem::create_symlink(target, help); }));
}

TEST_F(WindowTest, CloseIsRefusedWhileTheReportCannotBeSaved) {
  StartUp();
  front->Settings().Set<&OptionsIni::auto_save_report>(true);
  front->Settings().Set<&OptionsIni::report_save_path>(QString::fromStdString(work / "report.log"));
  fs.FailWrites(work / "report.log");
  EXPECT_FALSE(form->close());
  ASSERT_EQ(prompts.messages.size(), 1u);
  EXPECT_EQ(prompts.messages[0].kind, TUserPrompts::Kind::Error);
  front->Settings().Set<&OptionsIni::auto_save_report>(false);
  EXPECT_TRUE(form->close());
}

// The command-line target: a folder, a file, "DRV", and texts that start nothing.
struct CommandLineCase {
  const char* argument;  // relative to the work folder unless absolute or DRV
  bool scans;
  std::uint8_t file_mode;
  const char* target_suffix;  // what "Объект сканирования: " names, after the work folder
};

class CommandLineTest : public WindowTest, public ::testing::WithParamInterface<CommandLineCase> {};

TEST_P(CommandLineTest, StartScanPicksTheTarget) {
  const CommandLineCase& c = GetParam();
  work.MakeDir("dir");
  work.Write("dir/x.exe", std::string(kVirusMark));
  work.Write("file.exe", std::string(kVirusMark));
  work.Write("drive/d.exe", "clean");
  StartUp();
  std::string argument = c.argument;
  if (argument != "DRV" && argument != "drv") argument = work.path() + argument;
  front->StartScan(argument);
  if (!c.scans) {
    EXPECT_FALSE(front->Scan().Scanning());
    EXPECT_TRUE(front->Results().Entries().isEmpty());
    return;
  }
  EXPECT_TRUE(front->Scan().Scanning());
  EXPECT_FALSE(kernel.CurrentJob()->NotifyPlugins);
  EXPECT_EQ(kernel.CurrentJob()->FileMode, c.file_mode);
  ASSERT_TRUE(WaitForScanEnd());
  EXPECT_EQ(Captions()[1],
            "Объект сканирования: " + QString::fromStdString(work.path()) + c.target_suffix);
  EXPECT_EQ(Captions().last(),
            QString("Файлов заражено: ") + (std::string(c.argument) == "DRV" ? "0" : "1"));
}

// Names the cases after what the argument is.
std::string CaseName(const ::testing::TestParamInfo<CommandLineCase>& info) {
  static const char* const kNames[] = {"Folder", "FolderWithSlash", "File",
                                       "DRV",    "LowerCaseDrv",    "Missing"};
  return kNames[info.index];
}

INSTANTIATE_TEST_SUITE_P(Targets, CommandLineTest,
                         ::testing::Values(CommandLineCase{"dir", true, kFileModeFolder, "dir/"},
                                           CommandLineCase{"dir/", true, kFileModeFolder, "dir//"},
                                           CommandLineCase{"file.exe", true, kFileModeFile,
                                                           "file.exe"},
                                           CommandLineCase{"DRV", true, kFileModeFolder, "drive/"},
                                           CommandLineCase{"drv", false, 0, ""},
                                           CommandLineCase{"missing", false, 0, ""}),
                         CaseName);

}  // namespace
}  // namespace tarvenor::testing
