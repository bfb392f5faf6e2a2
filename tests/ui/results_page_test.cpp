// The scan page beyond the single-entry commands: the progress line beside ScanFile, and the
// results list's commands on several selected entries.

#include <QAction>
#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QLabel>
#include <QListView>
#include <QLocale>
#include <QProgressBar>
#include <QUrl>
#include <QtTest/QTest>

#include "tests/support/process_until.h"
#include "tests/ui/window_fixture.h"
#include "ui/language.h"

namespace tarvenor::testing {
namespace {

// Receives the URLs the window hands to the desktop's default handler.
class UrlCatcher : public QObject {
  Q_OBJECT
 public:
  // URLs in the order received, so a test can check both which folder was opened and how many
  // times.
  QList<QUrl> urls;
 public slots:
  // QDesktopServices calls the handler by its method name, "Open", so this has to remain a slot
  // known to the meta-object system, with a single QUrl parameter.
  void Open(const QUrl& url) { urls << url; }
};

TEST(ProgressLine, NumbersSizesAndTimeAsTheLocaleWritesThem) {
  // Both locales are given explicitly, so the expected texts do not depend on the settings of the
  // machine running the test.
  const QLocale ru(QLocale::Russian, QLocale::Russia);
  const QLocale en(QLocale::English, QLocale::UnitedStates);
  const qint64 bytes = 3 * 1024 * 1024 / 2;  // 1.5 MiB
  struct Case {
    QLocale locale;
    qint64 files;
    // Part seconds are dropped, not rounded: 7400 ms gives 0:07 and 59999 ms gives 0:59. Hours
    // appear once there are some: 3723000 ms is 3723 s, that is 1 h, 2 min and 3 s, written
    // 1:02:03.
    qint64 ms;
    // Chooses between the wording of a running scan and that of the totals at the end.
    bool finished;
    QString expected;
  } const cases[] = {
      {en, 12345, 7400, false,
       "Просмотрено файлов: 12,345, прочитано: " +
           en.formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat) + ", прошло: 0:07"},
      {ru, 12345, 3723000, true,
       "Итого: просмотрено файлов 12" + QString(QChar(0xa0)) + "345, прочитано " +
           ru.formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat) + " за 1:02:03"},
      {en, 0, 59999, true,
       "Итого: просмотрено файлов 0, прочитано " +
           en.formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat) + " за 0:59"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TScanControl::ProgressLine(c.locale, c.files, bytes, c.ms, c.finished), c.expected);
  }
  // Under a kilobyte the unit's short form, whatever the number's plural would be.
  EXPECT_EQ(TScanControl::ProgressLine(ru, 4, 83, 0, true),
            "Итого: просмотрено файлов 4, прочитано 83 Б за 0:00");
  // The cases above take the size from the same Qt call as their expected text, so this line pins
  // down that it really reads 1.5.
  EXPECT_TRUE(en.formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat).contains("1.5"));
}

// While the scan runs: the busy bar and the running line, ScanFile keeping its own text; at the
// end the totals of what was examined (two files, their bytes) and the time.
TEST_F(WindowTest, ProgressLineFollowsTheScanAndGivesTheTotalsAtTheEnd) {
  StartUp();
  const std::string dir = work.MakeDir("progress");
  work.Write("progress/a.exe", std::string(1000, 'a'));
  work.Write("progress/b.exe", std::string(500, 'b') + kVirusMark);
  auto* progress = form->findChild<QLabel*>(QStringLiteral("ScanProgress"));
  auto* busy = form->findChild<QProgressBar*>(QStringLiteral("ScanBusy"));
  auto* scan_file = form->findChild<QLabel*>(QStringLiteral("ScanFile"));
  ASSERT_NE(progress, nullptr);
  ASSERT_NE(busy, nullptr);
  // Empty until the first scan starts.
  EXPECT_EQ(progress->text(), "");
  // The scan is held until hooks.Release(), so the running state can be checked without racing
  // against its end. No file has been counted yet, hence the 0 below.
  ASSERT_TRUE(StartHeldScan(dir));
  EXPECT_TRUE(busy->isVisible());
  EXPECT_TRUE(progress->text().startsWith("Просмотрено файлов: 0, прочитано: "))
      << progress->text().toStdString();
  EXPECT_EQ(scan_file->toolTip(), ">> Scanning in progress...");
  hooks.Release();
  ASSERT_TRUE(WaitForScanEnd());
  EXPECT_FALSE(busy->isVisible());
  // What was read in full: a.exe with 1000 bytes, and b.exe with 500 bytes plus the mark. The
  // detected file counts like the clean one.
  const qint64 bytes = 1000 + 500 + std::string(kVirusMark).size();
  EXPECT_EQ(front->Scan().ExaminedCount(), 2);
  EXPECT_EQ(front->Scan().BytesRead(), bytes);
  // The time is taken from the scan itself, so the test does not depend on how long the run took.
  // ElapsedMs() must therefore stand still once the scan has ended.
  EXPECT_EQ(progress->text(),
            TScanControl::ProgressLine(DisplayLocale(), 2, bytes, front->Scan().ElapsedMs(), true));
  EXPECT_TRUE(progress->text().startsWith("Итого: просмотрено файлов 2, прочитано "));
  EXPECT_EQ(scan_file->toolTip(), "Сканирование завершено");
}

// A test calls StartUp and then ScanTwoDetections before anything else, since the latter sets dir
// and list, which the other helpers and the checks use.
class SelectionTest : public WindowTest {
 protected:
  // Scans a folder holding two detections, a clean and an unreadable file; selects every entry.
  void ScanTwoDetections() {
    dir = work.MakeDir("two");
    work.Write("two/v1.exe", kVirusMark);
    work.Write("two/v2.exe", kVirusMark);
    work.Write("two/clean.exe", "clean");
    work.Write("two/locked.exe", "locked");
    // Set before the scan starts, so the results also hold an entry that is neither a detection
    // nor a clean file.
    fs.MakeUnreadable(dir + "locked.exe");
    SelectArea(dir);
    Click("ScanBTN");
    ASSERT_TRUE(WaitForScanEnd());
    list = form->findChild<QListView*>(QStringLiteral("ScanList"));
    ASSERT_EQ(Icons().count(kIconInfected), 2);
  }
  QAction* Action(const char* name) { return form->findChild<QAction*>(QLatin1String(name)); }
  // Stored paths of the entries with the given icon, sorted, so that the expected lists do not
  // depend on the order in which the scan met the files.
  QStringList Detected(int icon) {
    QStringList names;
    const auto& entries = front->Results().Entries();
    for (const auto& e : entries) {
      if (e.icon == icon) names << QString::fromStdString(e.stored_path);
    }
    names.sort();
    return names;
  }
  void SelectRows(const QList<int>& rows) {
    // The Select flag below only adds to a selection, so the old one is cleared first. Rows added
    // one by one need not be neighbours.
    list->clearSelection();
    for (int row : rows) {
      list->selectionModel()->select(list->model()->index(row, 0), QItemSelectionModel::Select);
    }
  }
  std::string dir;
  QListView* list = nullptr;
};

TEST_F(SelectionTest, SeveralDetectionsAreDeletedAfterOneQuestionNamingHowMany) {
  StartUp();
  ScanTwoDetections();
  EXPECT_EQ(list->selectionMode(), QAbstractItemView::ExtendedSelection);
  // Takes in the information lines and the unreadable file as well; the commands have to pick out
  // the detections by themselves.
  list->selectAll();
  form->DelMenuPopup();
  EXPECT_TRUE(Action("Del")->isVisible());
  EXPECT_TRUE(Action("QuarantineAction")->isVisible());
  prompts.answer_yes = false;
  Action("Del")->trigger();
  EXPECT_TRUE(fs.FileExists(dir + "v1.exe"));
  prompts.answer_yes = true;
  // Taken after the cancelled attempt and before the confirmed one, for the row-by-row comparison
  // below.
  const QList<int> icons_before = Icons();
  Action("Del")->trigger();
  // The number counts the files that would be deleted, not the selected rows. The question appears
  // twice: once for the cancelled attempt and once for the confirmed one.
  EXPECT_EQ(prompts.questions,
            QStringList(2, "Вы уверены что хотите удалить выбранные файлы (2)?"));
  EXPECT_FALSE(fs.FileExists(dir + "v1.exe"));
  EXPECT_FALSE(fs.FileExists(dir + "v2.exe"));
  EXPECT_TRUE(fs.FileExists(dir + "clean.exe"));
  EXPECT_EQ(Detected(kIconDeleted), QStringList({QString::fromStdString(dir + "v1.exe"),
                                                 QString::fromStdString(dir + "v2.exe")}));
  // Every other entry keeps its icon.
  const QList<int> icons_after = Icons();
  for (int row = 0; row < icons_after.size(); ++row) {
    // The detections are left out because their icons were meant to change; this catches a command
    // that marks other selected rows too.
    if (icons_before[row] != kIconInfected) EXPECT_EQ(icons_after[row], icons_before[row]);
  }
  // One question for all, but a report line for each file.
  EXPECT_EQ(LogLines().filter("Удален пользователем >> ").size(), 2);
  form->DelMenuPopup();
  EXPECT_FALSE(Action("Del")->isVisible());  // nothing left to delete
}

TEST_F(SelectionTest, OneDetectionAmongTheSelectionKeepsTheSingleEntryQuestion) {
  StartUp();
  ScanTwoDetections();
  const int first = Icons().indexOf(kIconInfected);
  SelectRows({0, 1, first});  // information lines and one detection
  form->DelMenuPopup();
  EXPECT_TRUE(Action("Del")->isVisible());
  Action("Del")->trigger();
  // Three rows are selected, but only one is a detection, so the wording without a number is used.
  EXPECT_EQ(prompts.questions, QStringList("Вы уверены что хотите удалить этот файл?"));
  EXPECT_EQ(Icons()[first], kIconDeleted);
  // The other detection was not selected and must stay untouched.
  EXPECT_EQ(Icons().count(kIconInfected), 1);
  // Information lines alone: nothing offered.
  SelectRows({0, 1});
  form->DelMenuPopup();
  EXPECT_FALSE(Action("Del")->isVisible());
  EXPECT_FALSE(Action("QuarantineAction")->isVisible());
  EXPECT_FALSE(Action("OpenFolderAction")->isVisible());
  EXPECT_FALSE(Action("CopyPathAction")->isVisible());
}

TEST_F(SelectionTest, SeveralDetectionsGoToTheQuarantineAfterOneQuestion) {
  StartUp();
  ScanTwoDetections();
  list->selectAll();
  // Triggered without opening the menu first: the command reads the selection itself and does not
  // rely on DelMenuPopup having run.
  Action("QuarantineAction")->trigger();
  EXPECT_EQ(prompts.questions, QStringList("Поместить выбранные файлы в карантин (2)?"));
  EXPECT_EQ(Detected(kIconQuarantined), QStringList({QString::fromStdString(dir + "v1.exe"),
                                                     QString::fromStdString(dir + "v2.exe")}));
  EXPECT_FALSE(fs.FileExists(dir + "v1.exe"));
  EXPECT_FALSE(fs.FileExists(dir + "v2.exe"));
}

// A file that cannot be moved in keeps its entry; one warning at the end names how many failed.
TEST_F(SelectionTest, FilesThatCannotGoToTheQuarantineGiveOneWarning) {
  StartUp();
  ScanTwoDetections();
  // Set after the scan and for v2.exe alone, so v1.exe shows that one failure does not stop or
  // undo the rest.
  fs.FailRemove(dir + "v2.exe");
  list->selectAll();
  Action("QuarantineAction")->trigger();
  EXPECT_EQ(Detected(kIconQuarantined), QStringList(QString::fromStdString(dir + "v1.exe")));
  EXPECT_EQ(Detected(kIconInfected), QStringList(QString::fromStdString(dir + "v2.exe")));
  ASSERT_EQ(prompts.messages.size(), 1u);
  EXPECT_EQ(prompts.messages[0].kind, TUserPrompts::Kind::Warning);
  // The 1 is the number of files that failed, not of those selected.
  EXPECT_TRUE(prompts.messages[0].text.startsWith("Не удалось поместить в карантин файлов: 1. "))
      << prompts.messages[0].text.toStdString();
  // The report still names the failed file in a line of its own.
  EXPECT_EQ(LogLines().filter("Ошибка при помещении в карантин >>").size(), 1);
}

TEST_F(SelectionTest, OpenFolderAndCopyPath) {
  StartUp();
  ScanTwoDetections();
  UrlCatcher catcher;
  // Takes over the "file" scheme, so that the command reaches the catcher and no real file manager
  // opens.
  QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "Open");
  list->selectAll();
  form->DelMenuPopup();
  EXPECT_TRUE(Action("OpenFolderAction")->isVisible());
  EXPECT_TRUE(Action("CopyPathAction")->isVisible());
  Action("OpenFolderAction")->trigger();
  // Unset right after use: the catcher is local to this test, and the handler must not outlive it.
  QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
  std::string folder = dir;
  folder.pop_back();  // no final "/"
  // Both detections lie in the same folder, so it is opened once, not once per file.
  EXPECT_EQ(catcher.urls, QList<QUrl>({QUrl::fromLocalFile(QString::fromStdString(folder))}));
  Action("CopyPathAction")->trigger();
  // Paths are joined by line feeds, one to a line, and sorted here because their order follows the
  // list.
  QStringList copied = QGuiApplication::clipboard()->text().split('\n');
  copied.sort();
  EXPECT_EQ(copied, QStringList({QString::fromStdString(dir + "v1.exe"),
                                 QString::fromStdString(dir + "v2.exe")}));
}

// While a scan runs, no selection offers delete or quarantine.
TEST_F(SelectionTest, NothingIsOfferedWhileAScanRuns) {
  StartUp();
  ScanTwoDetections();
  // The finished scan's page has to be left before another scan can be started.
  Click("ScanBTN");  // back
  ASSERT_TRUE(StartHeldScan(dir));
  // The whole list is selected, so the commands are hidden because of the running scan and not for
  // want of a selection.
  list->selectAll();
  form->DelMenuPopup();
  EXPECT_FALSE(Action("Del")->isVisible());
  EXPECT_FALSE(Action("QuarantineAction")->isVisible());
  // The held scan has to be let go before waiting for its end, which also keeps it from still
  // running when the fixture is torn down.
  hooks.Release();
  ASSERT_TRUE(WaitForScanEnd());
}

}  // namespace
}  // namespace tarvenor::testing

#include "results_page_test.moc"
