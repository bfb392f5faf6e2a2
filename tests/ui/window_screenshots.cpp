// Pictures of the window and of every dialog for the documents, in Russian and in English.
// scripts/screenshots.sh runs this program under a real X server (Xvfb) with
// TARVENOR_SCREENSHOT_DIR naming the folder the PNG files go to; it is not one of the tests.
// Each step still checks that the window shows what its picture is meant to show, so a
// picture of the wrong state is never written.

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest/QTest>
#include <filesystem>
#include <optional>

#include "settings/options_ini.h"
#include "sigsource/compiled_db_writer.h"
#include "tests/ui/window_fixture.h"
#include "ui/forms/history_form.h"
#include "ui/forms/options_form.h"
#include "ui/forms/quarantine_form.h"
#include "ui/language.h"

namespace tarvenor::testing {
namespace {

// A compiled signature set in the machine's signature folder, as the package's compile unit
// writes it from the updater's sets, with records records and built ten days ago: the main
// page's signature status then gives a count and a date, and warns that the set is old.
void WriteSystemSignatures(const std::string& folder, std::uint32_t records) {
  SignatureSet set;
  for (std::uint32_t i = 0; i < records; ++i) {
    set.names.push_back("Sample.Signature." + std::to_string(i));
    HashRecord hash;
    for (int byte = 0; byte < 4; ++byte)
      hash.digest[byte] = static_cast<std::uint8_t>(i >> (8 * byte));
    hash.digest[15] = 0x5A;
    hash.size = 1000 + i;
    hash.record = i;
    set.hashes.push_back(hash);
  }
  set.build_time = QDateTime::currentSecsSinceEpoch() - 10 * 24 * 60 * 60;
  std::filesystem::create_directories(folder);
  WriteCompiledDatabaseFile(platform::FileSystem::Default(), folder + "clamav.avc",
                            SerializeCompiledDatabase(set, nullptr, nullptr));
}

class WindowScreenshots : public WindowTest, public ::testing::WithParamInterface<TLanguage> {
 protected:
  ~WindowScreenshots() override {
    form.reset();
    language_.reset();
  }

  // The language in effect, with Qt's own texts, and the settings a user would have set up:
  // the scan areas, a few exclusions and a daily schedule of the downloads folder.
  void StartInLanguage() {
    language_.emplace(GetParam(), QStringLiteral(TARVENOR_TRANSLATIONS_DIR));
    ASSERT_EQ(language_->Language(), GetParam()) << "no translation built";
    downloads_ = work.MakeDir("Downloads");
    documents_ = work.MakeDir("Documents");
    OptionsIni settings;
    settings.path_list = {downloads_, documents_};
    settings.exclude_list = {work / "VMs", "node_modules", "**/.cache"};
    settings.schedule = {Schedule::Kind::Daily, 0, 3, 0};
    settings.schedule_paths = {downloads_};
    settings.schedule_quarantine = true;
    program.Write("Options.ini", OptionsIniBytes(settings));
    WriteSystemSignatures(program / "SystemDataBases/", 24816);
    StartUp();
    form->resize(form->sizeHint().expandedTo(form->size()));
  }

  // Saves picture as NAME.png, or NAME-en.png for the English window.
  void Save(const QPixmap& picture, const QString& name) {
    const QString folder = qEnvironmentVariable("TARVENOR_SCREENSHOT_DIR");
    ASSERT_FALSE(folder.isEmpty()) << "TARVENOR_SCREENSHOT_DIR names no folder";
    const QString suffix = GetParam() == TLanguage::English ? QStringLiteral("-en") : QString();
    EXPECT_TRUE(picture.save(folder + QLatin1Char('/') + name + suffix + ".png"))
        << name.toStdString();
  }

  // Lets the window repaint and its timed refreshes (the progress line) run.
  static void Settle(int ms = 400) { QTest::qWait(ms); }

  // Runs body while dialog is in its modal loop, then closes it; open starts the loop.
  static bool WhileModal(QDialog* dialog, const std::function<void()>& open,
                         const std::function<void()>& body) {
    QTimer poll;
    poll.setInterval(5);
    bool ran = false;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (!dialog->isVisible() || QApplication::activeModalWidget() != dialog) return;
      poll.stop();
      ran = true;
      body();
      dialog->reject();
    });
    poll.start();
    open();
    return ran;
  }

  // Selects the row of folder, one of the areas of the settings, on the main page.
  void ChooseArea(const std::string& folder) {
    auto* list = form->findChild<QWidget*>(QStringLiteral("MainPages"))
                     ->findChild<QListView*>(QStringLiteral("PathList"));
    ASSERT_NE(list, nullptr);
    const QVector<TAreaRow>& rows = front->Areas().Rows();
    for (int row = 0; row < rows.size(); ++row) {
      if (rows[row].caption == QString::fromStdString(folder)) {
        list->setCurrentIndex(list->model()->index(row, 0));
        return;
      }
    }
    FAIL() << "no area row " << folder;
  }

  // A folder like a user's downloads: two detections, clean programs and a file held by
  // another program.
  void FillDownloads() {
    work.Write("Downloads/free-game-setup.exe", std::string("MZ...") + kVirusMark);
    work.Write("Downloads/invoice-2026.pdf.exe", std::string("MZ...") + kVirusMark);
    work.Write("Downloads/player.exe", "MZ... a media player");
    work.Write("Downloads/tools/archiver.exe", "MZ... an archiver");
    work.Write("Downloads/tools/driver-update.exe", "MZ... held");
    fs.MakeUnreadable(downloads_ + "tools/driver-update.exe");
  }

  std::string downloads_, documents_;

 private:
  std::optional<TTranslation> language_;
};

TEST_P(WindowScreenshots, EveryPageAndDialog) {
  StartInLanguage();
  FillDownloads();
  ChooseArea(downloads_);
  Settle();
  Save(form->grab(), "window-areas");

  // During the scan: held at its first detection, the progress line running.
  hooks.ArmAtDetection();
  Click("ScanBTN");
  ASSERT_TRUE(hooks.WaitHeld());
  Settle(800);
  ASSERT_TRUE(front->Scan().Scanning());
  Save(form->grab(), "window-scanning");
  hooks.Release();
  ASSERT_TRUE(WaitForScanEnd());
  Settle();
  ASSERT_EQ(Icons().count(kIconInfected), 2);
  Save(form->grab(), "window");

  // The results list's menu with both detections and the unreadable file selected.
  auto* list = form->findChild<QListView*>(QStringLiteral("ScanList"));
  ASSERT_NE(list, nullptr);
  list->clearSelection();
  int last = -1;
  for (int row = 0; row < Icons().size(); ++row) {
    if (Icons()[row] != kIconInfected && Icons()[row] != kIconWarning) continue;
    list->selectionModel()->select(list->model()->index(row, 0), QItemSelectionModel::Select);
    last = row;
  }
  ASSERT_GE(list->selectionModel()->selectedIndexes().size(), 3);
  form->DelMenuPopup();
  auto* menu = form->findChild<QMenu*>(QStringLiteral("DelMenu"));
  ASSERT_NE(menu, nullptr);
  const QPoint at = list->visualRect(list->model()->index(last, 0)).center();
  menu->popup(list->viewport()->mapToGlobal(at));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
  int shown_actions = 0;
  for (const QAction* action : menu->actions())
    if (action->isVisible() && !action->isSeparator()) ++shown_actions;
  ASSERT_GE(shown_actions, 4);  // delete, quarantine, open the folder, copy the path at least
  Settle();
  QPixmap with_menu = form->grab();
  {
    QPainter painter(&with_menu);
    painter.drawPixmap(form->mapFromGlobal(menu->pos()), menu->grab());
  }
  Save(with_menu, "results-menu");
  menu->hide();

  // A second scan for the history, of a clean folder.
  work.Write("Documents/report.exe", "MZ... clean");
  Click("ScanBTN");  // back to the areas
  ChooseArea(documents_);
  Click("ScanBTN");
  ASSERT_TRUE(WaitForScanEnd());

  // The history on the scan that found something, its first detection chosen.
  THistoryForm& history = form->HistoryForm();
  history.Refresh();
  auto* scans = history.findChild<QTreeWidget*>(QStringLiteral("ScanList"));
  ASSERT_EQ(scans->topLevelItemCount(), 2);
  scans->setCurrentItem(scans->topLevelItem(1));
  auto* detections = history.findChild<QTreeWidget*>(QStringLiteral("DetectionList"));
  ASSERT_EQ(detections->topLevelItemCount(), 2);
  detections->setCurrentItem(detections->topLevelItem(0));
  history.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&history));
  Settle();
  Save(history.grab(), "history-dialog");
  history.hide();

  // The quarantine with files put there earlier.
  for (const char* name : {"old/keygen.exe", "old/codec-pack.exe", "old/screensaver.scr"}) {
    const std::string path = work.Write(name, std::string("MZ...") + kVirusMark);
    ASSERT_TRUE(front->Quarantine().QuarantineFile(path, kVirusName));
  }
  TQuarantineForm& quarantine = form->QuarantineForm();
  quarantine.Refresh();
  auto* entries = quarantine.findChild<QTreeWidget*>(QStringLiteral("QuarantineList"));
  ASSERT_EQ(entries->topLevelItemCount(), 3);
  entries->setCurrentItem(entries->topLevelItem(0));
  quarantine.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&quarantine));
  Settle();
  Save(quarantine.grab(), "quarantine-dialog");
  quarantine.hide();

  // The settings: the main tab, the exclusions and the schedule with its next run.
  TOptionsForm& options = form->OptionsForm();
  auto* tabs = options.findChild<QTabWidget*>(QStringLiteral("OptionsPages"));
  ASSERT_NE(tabs, nullptr);
  const bool shown = WhileModal(
      &options, [&] { Click("OptionsShowBTN"); },
      [&] {
        const std::pair<const char*, const char*> pages[] = {{"TabSheet2", "settings"},
                                                             {"TabSheet5", "exclusions-tab"},
                                                             {"TabSheet6", "schedule-tab"}};
        for (const auto& [tab, name] : pages) {
          QWidget* page = options.findChild<QWidget*>(QLatin1String(tab));
          ASSERT_NE(page, nullptr) << tab;
          tabs->setCurrentWidget(page);
          Settle();
          Save(options.grab(), QLatin1String(name));
        }
      });
  EXPECT_TRUE(shown);
}

INSTANTIATE_TEST_SUITE_P(Languages, WindowScreenshots,
                         ::testing::Values(TLanguage::Russian, TLanguage::English),
                         [](const auto& info) {
                           return info.param == TLanguage::English ? "English" : "Russian";
                         });

}  // namespace
}  // namespace tarvenor::testing
