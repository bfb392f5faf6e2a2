/*
 * Checks how scan events become results-list entries and report lines, and how the report is
 * written to disk and read back. AddToLog and the scan callbacks run through TScanControl, which
 * feeds both the list and the log, while AddTimedLine and AddLine write to the log alone. A fixed
 * clock makes the stamped texts exact. The file tests cover the encoding, the line ends and a
 * write that fails.
 */
#include "ui/report_log.h"

#include <gtest/gtest.h>

#include "kernel/kernel.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/fake_prompts.h"
#include "ui/results_list.h"
#include "ui/scan_control.h"

namespace tarvenor {
namespace {

using testing::FakePrompts;
using testing::TempDir;

TEST(TimeStamp, TwoDigitsEachTwentyFourHours) {
  EXPECT_EQ(TimeStamp(QTime(7, 5, 9)), "[07:05:09]");
  EXPECT_EQ(TimeStamp(QTime(23, 59, 0)), "[23:59:00]");
  EXPECT_EQ(TimeStamp(QTime(0, 0, 0)), "[00:00:00]");
  EXPECT_EQ(SeparatorLine(), QString(79, '='));
}

// AddToLog and the lines written straight to the log, with the clock fixed.
class LogKinds : public ::testing::Test {
 protected:
  LogKinds() {
    // Single-digit hour, minute and second, so each stamp below also shows the padding:
    // [09:08:07].
    log.SetClock([] { return QTime(9, 8, 7); });
  }
  platform::FileSystem& fs = platform::FileSystem::Default();
  Kernel kernel{fs};
  TSettings settings{fs};
  TReportLog log{fs};
  TResultsList results;
  FakePrompts prompts;
  // Built from the members above it, so it must stay declared after them: members are constructed
  // in the order of declaration.
  TScanControl scan{kernel, settings, log, results, prompts};
};

TEST_F(LogKinds, EachEntryKindGivesItsCaptionAndReportLine) {
  // An entry with kIconNone gets no time stamp and stays out of the report. This one and the next
  // appear in the captions below but not in log.Lines().
  scan.AddToLog("", kIconNone);
  scan.AddToLog("bare text", kIconNone);
  scan.AddToLog("Сканирование запущено", kIconInfo);
  scan.AddToLog("plug-in line", kIconWarning);
  scan.AddToLog("[Заражен - X ] /a/b", kIconInfected, "/a/b");
  // Reaches the report only, with one space after the stamp where AddToLog puts two.
  log.AddTimedLine("Удален пользователем >> /a/b");
  // Not listed, but still counted: CheckedCount() is 2 at the end although only other.exe has a
  // line.
  scan.DoScanFile("/dir/file.exe");  // listed only with DisplayScnFiles on
  settings.Set<&OptionsIni::display_scn_files>(true);
  scan.DoScanFile("/dir/other.exe");

  // The five AddToLog calls; neither AddTimedLine nor DoScanFile adds an entry.
  ASSERT_EQ(results.Entries().size(), 5);
  const QStringList captions = results.Captions();
  EXPECT_EQ(captions, QStringList({"", "bare text", "[09:08:07]  Сканирование запущено",
                                   "[09:08:07]  plug-in line", "[09:08:07]  [Заражен - X ] /a/b"}));
  EXPECT_EQ(results.Entries()[1].icon, kIconNone);
  EXPECT_EQ(results.Entries()[3].icon, kIconWarning);
  EXPECT_EQ(results.Entries()[4].stored_path, "/a/b");
  EXPECT_TRUE(results.Entries()[3].stored_path.empty());
  EXPECT_EQ(log.Lines(), QStringList({"[09:08:07]  Сканирование запущено",
                                      "[09:08:07]  plug-in line", "[09:08:07]  [Заражен - X ] /a/b",
                                      "[09:08:07] Удален пользователем >> /a/b",
                                      " >> Проверка файла >> /dir/other.exe"}));
  EXPECT_EQ(scan.CheckedCount(), 2);
  EXPECT_EQ(scan.ScanFileText(), "other.exe");
}

TEST_F(LogKinds, DetectionKeepsItsOwnPathWhateverTheNameHolds) {
  // A name holding "]" would make a path cut out of the caption point elsewhere.
  scan.DoVirFound("/data/x] y.exe", "Trojan] /etc/passwd");
  ASSERT_EQ(results.Entries().size(), 1);
  EXPECT_EQ(results.Entries()[0].caption,
            "[09:08:07]  [Заражен - Trojan] /etc/passwd ] /data/x] y.exe");
  // The path comes from the argument itself and is never parsed back out of the caption.
  EXPECT_EQ(results.Entries()[0].stored_path, "/data/x] y.exe");
  EXPECT_EQ(scan.InfectedCount(), 1);
}

TEST(ReportFile, SavedAsCodePage1251WithCrLfAndLoadedBack) {
  TempDir dir;
  platform::FileSystem& fs = platform::FileSystem::Default();
  TReportLog log(fs);
  log.AddLine(SeparatorLine());
  log.AddLine("");
  log.AddLine("[10:00:00] Загрузка базы данных.");
  log.AddLine("日本");  // no code page 1251 form
  const QString file = QString::fromStdString(dir / "TRReport.Log");
  log.SaveToFile(file);
  std::string bytes;
  std::error_code error;
  ASSERT_TRUE(fs.ReadWholeFile(file.toStdString(), bytes, error));
  EXPECT_EQ(bytes, std::string(79, '=') +
                       "\r\n\r\n[10:00:00] \xC7\xE0\xE3\xF0\xF3\xE7\xEA\xE0 "
                       "\xE1\xE0\xE7\xFB \xE4\xE0\xED\xED\xFB\xF5.\r\n??\r\n");

  TReportLog loaded(fs);
  loaded.LoadFromFile(file);
  EXPECT_EQ(loaded.Lines(),
            QStringList({SeparatorLine(), "", "[10:00:00] Загрузка базы данных.", "??"}));
}

TEST(ReportFile, FailedWriteThrowsAndKeepsThePreviousFile) {
  TempDir dir;
  const std::string file = dir.Write("TRReport.Log", "old\r\n");
  testing::FaultyFileSystem fs;
  fs.FailWrites(file);
  TReportLog log(fs);
  log.AddLine("new");
  // The caller learns of the failure by the exception; the old content must still be whole
  // afterwards, not cut short or half replaced.
  EXPECT_THROW(log.SaveToFile(QString::fromStdString(file)), std::system_error);
  std::string bytes;
  std::error_code error;
  ASSERT_TRUE(fs.ReadWholeFile(file, bytes, error));
  EXPECT_EQ(bytes, "old\r\n");
}

}  // namespace
}  // namespace tarvenor
