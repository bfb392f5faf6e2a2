// The window's scan history: each window scan recorded as it ends, the "История" dialog with
// the chosen scan's lines and detections, and its delete and quarantine commands, which act
// only on the very file the scan found.

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QtTest>
#include <fstream>

#include "history/history_db.h"
#include "tests/ui/window_fixture.h"
#include "ui/forms/history_form.h"

namespace tarvenor::testing {
namespace {

// Runs real scans through the main window and then reads what the history dialog shows of them and
// does with their files. The dialog belongs to the form, and its widgets are looked up by object
// name. Both tests call Refresh after scanning and before they read rows. The selected scan
// decides which detections are listed, and the selected detection decides which file the two
// buttons act on. Results are checked in the rows, on disk, in the recorded message boxes and in
// the quarantine.
class HistoryWindowTest : public WindowTest {
 protected:
  // The callers use the result unchecked, so a name that no tree has crashes the test instead of
  // failing it.
  QTreeWidget* Tree(const char* name) {
    return form->HistoryForm().findChild<QTreeWidget*>(QString::fromLatin1(name));
  }
  // Does nothing unless the environment variable names a folder. That folder must already exist,
  // because QPixmap does not create it and a failed save fails the test.
  static void MaybeSave(const QPixmap& picture, const QString& name) {
    const QString folder = qEnvironmentVariable("TARVENOR_SCREENSHOT_DIR");
    if (!folder.isEmpty()) EXPECT_TRUE(picture.save(folder + QLatin1Char('/') + name + ".png"));
  }
};

TEST_F(HistoryWindowTest, EveryWindowScanIsListedNewestFirstWithItsLinesAndDetections) {
  StartUp();
  const std::string dir = MakeMixedFolder();
  ASSERT_GE(ScanForFirstDetection(dir), 0);
  Click("ScanBTN");  // back to the areas
  const std::string clean = work.MakeDir("clean");
  work.Write("clean/a.exe", "clean");
  ASSERT_LT(ScanForFirstDetection(clean), 0);

  THistoryForm& dialog = form->HistoryForm();
  dialog.Refresh();
  QTreeWidget* scans = Tree("ScanList");
  ASSERT_EQ(scans->topLevelItemCount(), 2);
  // The clean folder was scanned second, so it is row 0 and the mixed folder is row 1.
  EXPECT_EQ(scans->topLevelItem(0)->text(1), QString::fromStdString(clean));
  EXPECT_EQ(scans->topLevelItem(0)->text(3), "0");
  EXPECT_EQ(scans->topLevelItem(1)->text(1), QString::fromStdString(dir));
  EXPECT_EQ(scans->topLevelItem(1)->text(2), "1");  // "Файлов проверено": clean.exe
  EXPECT_EQ(scans->topLevelItem(1)->text(3), "1");
  EXPECT_EQ(scans->topLevelItem(1)->text(4), "Завершено");

  // The report lines and detections read below are those of the selected scan, so the older one is
  // selected first.
  scans->setCurrentItem(scans->topLevelItem(1));
  const QString lines =
      form->HistoryForm().findChild<QPlainTextEdit*>(QStringLiteral("ReportLines"))->toPlainText();
  EXPECT_TRUE(lines.contains(QString::fromStdString(dir) + "virus.exe")) << lines.toStdString();
  EXPECT_TRUE(lines.contains("Файлов заражено: 1")) << lines.toStdString();
  QTreeWidget* detections = Tree("DetectionList");
  ASSERT_EQ(detections->topLevelItemCount(), 1);
  EXPECT_EQ(detections->topLevelItem(0)->text(0), kVirusName);
  EXPECT_EQ(detections->topLevelItem(0)->text(1), QString::fromStdString(dir) + "virus.exe");
  detections->setCurrentItem(detections->topLevelItem(0));

  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  MaybeSave(dialog.grab(), "history-dialog");
  dialog.hide();
}

TEST_F(HistoryWindowTest, DeleteAndQuarantineActOnlyOnTheFileTheScanFound) {
  struct Case {
    const char* file;
    void (*change)(const std::string& path);
    const char* button;
    bool file_stays;
    QString warning;  // empty: none
  };
  // The virus mark stays in the file. It would still be detected, so the refusal comes from the
  // change alone.
  const auto grow = [](const std::string& path) { std::ofstream(path, std::ios::app) << "more"; };
  // For e.exe the file is gone because the change removed it, not the command; the warning tells
  // this from a successful quarantine.
  const Case cases[] = {
      {"a.exe", [](const std::string&) {}, "DeleteBTN", false, {}},
      {"b.exe", grow, "DeleteBTN", true,
       "Файл изменился после сканирования, команда не выполнена: "},
      {"c.exe", [](const std::string&) {}, "QuarantineBTN", false, {}},
      {"d.exe", grow, "QuarantineBTN", true,
       "Файл изменился после сканирования, команда не выполнена: "},
      {"e.exe", [](const std::string& p) { std::remove(p.c_str()); }, "QuarantineBTN", false,
       "Файл не найден: "},
  };
  StartUp();
  const std::string dir = work.MakeDir("found");
  for (const Case& c : cases) work.Write(std::string("found/") + c.file, kVirusMark);
  ASSERT_GE(ScanForFirstDetection(dir), 0);
  THistoryForm& dialog = form->HistoryForm();
  dialog.Refresh();
  QTreeWidget* detections = Tree("DetectionList");
  // No scan is selected by the test, so this also needs Refresh to bring up the only scan by
  // itself.
  ASSERT_EQ(detections->topLevelItemCount(), 5);
  for (const Case& c : cases) {
    const std::string path = dir + c.file;
    // Changed only after the scan has recorded the file, and before the button is pressed.
    c.change(path);
    prompts.messages.clear();
    // Looked up by path, since the order of the rows is not assumed.
    for (int i = 0; i < detections->topLevelItemCount(); ++i) {
      if (detections->topLevelItem(i)->text(1) == QString::fromStdString(path))
        detections->setCurrentItem(detections->topLevelItem(i));
    }
    form->HistoryForm().findChild<QPushButton*>(QString::fromLatin1(c.button))->click();
    EXPECT_EQ(fs.FileExists(path), c.file_stays) << c.file;
    if (c.warning.isEmpty()) {
      EXPECT_TRUE(prompts.messages.empty()) << c.file;
    } else {
      ASSERT_EQ(prompts.messages.size(), 1u) << c.file;
      EXPECT_EQ(prompts.messages[0].text, c.warning + QString::fromStdString(path)) << c.file;
    }
  }
  // The quarantined file is in the quarantine under its detection name.
  const auto entries = front->Quarantine().Entries();
  // One entry from three quarantine attempts: the changed d.exe and the missing e.exe must leave
  // none.
  ASSERT_EQ(entries.size(), 1);
  EXPECT_EQ(entries[0].original_path, dir + "c.exe");
  EXPECT_EQ(entries[0].detection, kVirusName);
}

}  // namespace
}  // namespace tarvenor::testing
