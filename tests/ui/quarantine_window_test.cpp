// The window's quarantine: the results list's pop-up command, the "Карантин" dialog with its
// commands answered through the prompt interface, the purge at start and the exclusions tab.

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QSpinBox>
#include <QTabWidget>
#include <QTreeWidget>
#include <QtTest>
#include <fstream>

#include "quarantine/quarantine_store.h"
#include "tests/ui/window_fixture.h"
#include "ui/forms/options_form.h"
#include "ui/forms/quarantine_form.h"

namespace tarvenor::testing {
namespace {

// Most tests drive the window through form and front, then open a QuarantineStore of their own on
// the same folder, so the outcome is checked on disk and not only through the window's own
// objects.
class QuarantineWindowTest : public WindowTest {
 protected:
  // Ends with "/" so that a stored file's name can be appended directly, as in StoreFolder() +
  // "1.qtn".
  std::string StoreFolder() { return xdg / "data/tarvenor/quarantine/"; }
  QTreeWidget* List() {
    // Found by object name at each call, so the name here must match the one the form gives its
    // tree.
    return form->QuarantineForm().findChild<QTreeWidget*>(QStringLiteral("QuarantineList"));
  }
  // The dialog's restore and delete commands act on the current row, so a test calls this before
  // each of them.
  void SelectEntry(int row) { List()->setCurrentItem(List()->topLevelItem(row)); }
  // Saves a picture when TARVENOR_SCREENSHOT_DIR names a folder (to look at by eye).
  static void MaybeSave(const QPixmap& picture, const QString& name) {
    const QString folder = qEnvironmentVariable("TARVENOR_SCREENSHOT_DIR");
    // The save is checked only when a folder is set; an ordinary run writes no picture and cannot
    // fail here.
    if (!folder.isEmpty()) EXPECT_TRUE(picture.save(folder + QLatin1Char('/') + name + ".png"));
  }
};

TEST_F(QuarantineWindowTest, PopUpCommandMovesTheFileAndMarksTheEntry) {
  StartUp();
  const std::string dir = MakeMixedFolder();
  const int row = ScanForFirstDetection(dir);
  // A negative row means that no detection was listed. Stopping here keeps Icons()[row] below from
  // being indexed with it.
  ASSERT_GE(row, 0);
  auto* list = form->findChild<QListView*>(QStringLiteral("ScanList"));
  auto* action = form->findChild<QAction*>(QStringLiteral("QuarantineAction"));
  ASSERT_NE(action, nullptr);
  // Row 0 is not a detection, so the command must be hidden for it. DelMenuPopup works out the
  // visibility from the selection at the moment it is called, so it is called again after each
  // change.
  list->setCurrentIndex(list->model()->index(0, 0));
  form->DelMenuPopup();
  EXPECT_FALSE(action->isVisible());
  list->setCurrentIndex(list->model()->index(row, 0));
  form->DelMenuPopup();
  EXPECT_TRUE(action->isVisible());
  EXPECT_EQ(action->text(), "Поместить в карантин");

  // The menu as the user sees it, drawn over the window where it opens.
  form->show();
  // The window has to be on the screen before the row's position is mapped to global coordinates
  // for the menu.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  auto* menu = form->findChild<QMenu*>(QStringLiteral("DelMenu"));
  const QPoint at = list->visualRect(list->model()->index(row, 0)).center();
  menu->popup(list->viewport()->mapToGlobal(at));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
  // A pop-up menu is a top-level window of its own, so grabbing the form does not include it; it
  // is grabbed separately and painted in at its place.
  QPixmap picture = form->grab();
  {
    // The inner scope ends the painter before the pixmap is saved; a pixmap should not be used
    // elsewhere while a painter is still active on it.
    QPainter painter(&picture);
    painter.drawPixmap(form->mapFromGlobal(menu->pos()), menu->grab());
  }
  MaybeSave(picture, "quarantine-menu");
  menu->hide();

  // Answered "no", the command must leave the file alone; answered "yes", it moves it. Both runs
  // ask, which gives the two equal questions below.
  prompts.answer_yes = false;
  action->trigger();
  EXPECT_TRUE(fs.FileExists(dir + "virus.exe"));
  prompts.answer_yes = true;
  action->trigger();
  EXPECT_EQ(prompts.questions, QStringList(2, "Поместить этот файл в карантин?"));
  EXPECT_FALSE(fs.FileExists(dir + "virus.exe"));
  EXPECT_EQ(Icons()[row], kIconQuarantined);
  EXPECT_EQ(LogLines().last(),
            "Помещен в карантин >> " + QString::fromStdString(dir) + "virus.exe");
  // Once its icon is kIconQuarantined the entry is no longer a detection to act on, so the command
  // disappears for the same row.
  form->DelMenuPopup();
  EXPECT_FALSE(action->isVisible());

  // A second store on the same folder reads the entry back from disk, which shows that the
  // original path and the detection name were written there.
  QuarantineStore store(platform::FileSystem::Default(), StoreFolder());
  const auto entries = store.List();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].original_path, dir + "virus.exe");
  EXPECT_EQ(entries[0].detection, kVirusName);
}

TEST_F(QuarantineWindowTest, AFileThatCannotBeMovedStaysWithAWarning) {
  StartUp();
  const std::string dir = MakeMixedFolder();
  // Moving a file in includes removing the original. With that step failing, the whole move must
  // be undone: the file and its infected icon stay, and the store lists nothing.
  fs.FailRemove(dir + "virus.exe");
  const int row = ScanForFirstDetection(dir);
  ASSERT_GE(row, 0);
  auto* list = form->findChild<QListView*>(QStringLiteral("ScanList"));
  list->setCurrentIndex(list->model()->index(row, 0));
  form->QuarantineClick();
  EXPECT_TRUE(fs.FileExists(dir + "virus.exe"));
  EXPECT_EQ(Icons()[row], kIconInfected);
  // The text is compared exactly: this line has no space after ">>", unlike the one for a
  // successful move.
  EXPECT_EQ(LogLines().last(),
            "Ошибка при помещении в карантин >>" + QString::fromStdString(dir) + "virus.exe");
  ASSERT_EQ(prompts.messages.size(), 1u);
  EXPECT_EQ(prompts.messages[0].kind, TUserPrompts::Kind::Warning);
  EXPECT_TRUE(QuarantineStore(platform::FileSystem::Default(), StoreFolder()).List().empty());
}

TEST_F(QuarantineWindowTest, DialogRestoresDeletesClearsAndKeepsTheAge) {
  StartUp();
  TQuarantine& quarantine = front->Quarantine();
  const std::string a = work.Write("q/a.exe", "first");
  const std::string b = work.Write("q/b.exe", "second");
  const std::string c = work.Write("q/c.exe", "third");
  for (const std::string& path : {a, b, c})
    ASSERT_TRUE(quarantine.QuarantineFile(path, "Trojan.X"));
  TQuarantineForm& dialog = form->QuarantineForm();
  // The entries were added behind the dialog's back, straight through TQuarantine, so the list is
  // filled by hand before it is read.
  dialog.Refresh();
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  ASSERT_EQ(List()->topLevelItemCount(), 3);
  // Read only before the commands below run, since restoring this entry takes its row out of the
  // list.
  const QTreeWidgetItem* first = List()->topLevelItem(0);
  EXPECT_EQ(first->text(1), "Trojan.X");
  EXPECT_EQ(first->text(2), QString::fromStdString(a));
  // The size in bytes of the stored content: "first" has five characters.
  EXPECT_EQ(first->text(3), "5");
  EXPECT_FALSE(first->text(0).isEmpty());
  MaybeSave(dialog.grab(), "quarantine-dialog");

  // Restore, cancelled and then confirmed; a file in the way asks a second time.
  SelectEntry(0);
  prompts.answer_yes = false;
  dialog.RestoreBTNClick();
  EXPECT_FALSE(fs.FileExists(a));
  EXPECT_EQ(List()->topLevelItemCount(), 3);
  prompts.answer_yes = true;
  // Puts a new file at the original path, so that the confirmed restore meets an existing file and
  // has to ask about replacing it.
  work.Write("q/a.exe", "a new file in the way");
  // Drops the question of the cancelled attempt; the list compared below then holds just the two
  // questions of this restore, in order.
  prompts.questions.clear();
  SelectEntry(0);
  dialog.RestoreBTNClick();
  EXPECT_EQ(prompts.questions,
            QStringList({"Восстановить файл " + QString::fromStdString(a) + " из карантина?",
                         "Файл " + QString::fromStdString(a) + " уже существует. Заменить его?"}));
  EXPECT_EQ(ReadBytes(a), "first");
  EXPECT_EQ(LogLines().last(), "Восстановлен из карантина >> " + QString::fromStdString(a));
  ASSERT_EQ(List()->topLevelItemCount(), 2);

  // Delete one entry, then clear the rest.
  SelectEntry(0);
  // With a.exe restored, row 0 is now b.exe, which is why the question names b.
  dialog.DeleteBTNClick();
  EXPECT_EQ(prompts.questions.last(),
            "Удалить файл " + QString::fromStdString(b) + " из карантина навсегда?");
  ASSERT_EQ(List()->topLevelItemCount(), 1);
  EXPECT_EQ(List()->topLevelItem(0)->text(2), QString::fromStdString(c));
  dialog.ClearBTNClick();
  EXPECT_EQ(prompts.questions.last(), "Удалить все файлы из карантина навсегда?");
  EXPECT_EQ(List()->topLevelItemCount(), 0);
  // Deleting and clearing destroy the stored copies; neither puts a file back at its original
  // path.
  EXPECT_FALSE(fs.FileExists(b));
  EXPECT_FALSE(fs.FileExists(c));
  EXPECT_TRUE(prompts.messages.empty());

  // The purge age is a setting of its own, written at once.
  dialog.findChild<QSpinBox*>(QStringLiteral("DaysEdit"))->setValue(7);
  // Changing the value is enough: no button is pressed and ApplyOptions is not called, yet both
  // the setting and the file on disk already hold 7.
  EXPECT_EQ(front->Settings().QuarantineDays(), 7);
  EXPECT_NE(ReadBytes(front->OptionsFile().toStdString()).find("QUARANTINEDAYS=7\r\n"),
            std::string::npos);
  dialog.hide();
}

TEST_F(QuarantineWindowTest, AlteredStoredFileIsRefusedWithAnError) {
  StartUp();
  const std::string a = work.Write("q/a.exe", "first");
  ASSERT_TRUE(front->Quarantine().QuarantineFile(a, "Trojan.X"));
  // The first entry of an empty store has the id 1, used both in the file name and in
  // RestoreEntry(1) below.
  const std::string stored = StoreFolder() + "1.qtn";
  std::string bytes = ReadBytes(stored);
  // Flips one bit of the last byte. The length stays the same, so only a check of the content can
  // notice the change.
  bytes.back() ^= 1;
  // The temporary stream is closed at the end of this statement, so the altered bytes are on disk
  // before the restore reads them.
  std::ofstream(stored, std::ios::binary | std::ios::trunc) << bytes;
  EXPECT_FALSE(front->Quarantine().RestoreEntry(1));
  ASSERT_EQ(prompts.messages.size(), 1u);
  EXPECT_EQ(prompts.messages[0].kind, TUserPrompts::Kind::Error);
  EXPECT_TRUE(prompts.messages[0].text.contains("был изменен"));
  EXPECT_FALSE(fs.FileExists(a));
}

TEST_F(QuarantineWindowTest, StartUpPurgesEntriesOlderThanTheSetting) {
  const std::string old_file = work.Write("old.exe", "old");
  const std::string young_file = work.Write("young.exe", "young");
  {
    // A store with its clock set back 31 days (31 * 86400 = 2,678,400 seconds) gives the first
    // entry an old date without any waiting. The second store uses the real clock.
    QuarantineStore past(platform::FileSystem::Default(), StoreFolder(),
                         [] { return SecondsNow() - 31 * 86400; });
    past.Quarantine(old_file, "X");
    QuarantineStore now(platform::FileSystem::Default(), StoreFolder());
    now.Quarantine(young_file, "X");
  }
  // The purge runs during start-up, so both entries have to exist before this call. The age
  // setting is left as it is by default.
  StartUp();
  const auto entries = QuarantineStore(platform::FileSystem::Default(), StoreFolder()).List();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].original_path, young_file);
  EXPECT_TRUE(LogLines().contains("Удалено из карантина по сроку хранения: 1"));
}

TEST_F(QuarantineWindowTest, ExclusionsTabChecksEntriesAndScansPassOverThem) {
  StartUp();
  TOptionsForm& options = form->OptionsForm();
  auto* tabs = options.findChild<QTabWidget*>(QStringLiteral("OptionsPages"));
  auto* list = options.findChild<QListWidget*>(QStringLiteral("ExcludeList"));
  ASSERT_NE(list, nullptr);
  tabs->setCurrentWidget(options.findChild<QWidget*>(QStringLiteral("TabSheet5")));
  EXPECT_EQ(tabs->tabText(tabs->currentIndex()), "Исключения");
  // Each entry is added with the add button and typed in place.
  const auto enter = [&](const QString& text) {
    // The new row is appended at the end, which is why count() - 1 finds it on the next line.
    // Setting its text stands for the user finishing the edit.
    options.AddBTNClick();
    list->item(list->count() - 1)->setText(text);
    // Gives work that the form may have put off to the event loop a chance to run before the next
    // check.
    QCoreApplication::processEvents();
  };
  // Written with "." and "..", an entry is kept and shown as it is matched.
  enter(QString::fromStdString(work / "elsewhere/../mixed/."));
  enter("node_modules");
  EXPECT_EQ(front->Settings().ExcludeList(),
            QStringList({QString::fromStdString(work / "mixed"), "node_modules"}));
  // The row itself is rewritten to the cleaned path, not only the stored setting.
  EXPECT_EQ(list->item(0)->text().toStdString(), work / "mixed");
  EXPECT_TRUE(prompts.messages.empty());
  EXPECT_TRUE(prompts.questions.isEmpty());

  // Refused: a path that could never match, a text Options.ini cannot hold.
  enter("relative/path");
  enter(QString::fromUtf8("*.\u2713"));
  EXPECT_EQ(prompts.messages.size(), 2u);
  // A refused new entry leaves no blank row behind.
  EXPECT_EQ(front->Settings().ExcludeList(),
            QStringList({QString::fromStdString(work / "mixed"), "node_modules"}));
  EXPECT_EQ(list->count(), 2);

  // The whole home folder asks first: cancelled it is not kept.
  prompts.answer_yes = false;
  enter(QDir::homePath());
  // No question had been asked before this entry, as checked above, so the single one here belongs
  // to the home folder.
  ASSERT_EQ(prompts.questions.size(), 1);
  EXPECT_TRUE(prompts.questions[0].contains(QDir::homePath()));
  EXPECT_EQ(front->Settings().ExcludeList().size(), 2);
  EXPECT_EQ(list->count(), 2);

  // A scan of the work folder no longer enters the excluded one.
  ASSERT_TRUE(front->ApplyOptions());
  EXPECT_NE(ReadBytes(front->OptionsFile().toStdString()).find("EXCLUDE=node_modules\r\n"),
            std::string::npos);
  MakeMixedFolder();
  work.Write("other/virus.exe", std::string("MZ") + kVirusMark);
  work.Write("other/node_modules/virus.exe", std::string("MZ") + kVirusMark);
  ASSERT_GE(ScanForFirstDetection(work.path()), 0);
  // Of the marked files, the one under mixed is passed over by its full path and the one in
  // node_modules by the bare folder name, although it lies below other/. That leaves
  // other/virus.exe.
  EXPECT_EQ(front->Scan().InfectedCount(), 1);
}

}  // namespace
}  // namespace tarvenor::testing
