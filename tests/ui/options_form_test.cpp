// The settings dialog, the plug-in details, the About box and start-up's shell registration,
// driven as a user drives them, on the offscreen platform.

#include "ui/forms/options_form.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTimeEdit>
#include <QTimer>
#include <QToolButton>
#include <QtTest/QTest>
#include <filesystem>
#include <functional>
#include <memory>
#include <utility>

#include "kernel/match/body_signature.h"
#include "settings/options_ini.h"
#include "shell/key_store.h"
#include "shell/shell_registration.h"
#include "sigsource/compiled_db_writer.h"
#include "sigsource/signature_sources.h"
#include "tests/kernel/archive_builder.h"
#include "tests/ui/window_fixture.h"
#include "ui/forms/about_form.h"
#include "ui/forms/add_user_path_form.h"
#include "ui/forms/plugin_api_form.h"

namespace tarvenor::testing {
namespace {

// Runs body inside the modal loop of dialog once it is the top modal window, then closes the
// dialog if body left it open, so a failed check never leaves a test waiting in the loop.
// Destroyed before the dialog appears, it does nothing.
class WhenModal {
 public:
  WhenModal(QDialog* dialog, std::function<void()> body) : timer_(std::make_unique<QTimer>()) {
    timer_->setInterval(5);
    QObject::connect(timer_.get(), &QTimer::timeout, [this, dialog, body = std::move(body)] {
      if (!dialog->isVisible() || QApplication::activeModalWidget() != dialog) return;
      timer_->stop();
      ran_ = true;
      body();
      if (dialog->isVisible()) dialog->reject();
    });
    timer_->start();
  }
  bool ran() const { return ran_; }

 private:
  std::unique_ptr<QTimer> timer_;
  bool ran_ = false;
};

class OptionsTest : public WindowTest {
 protected:
  TOptionsForm& Options() { return form->OptionsForm(); }
  template <typename T>
  T* Child(QWidget* parent, const char* name) {
    T* child = parent->findChild<T*>(QLatin1String(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
  }
  template <typename T>
  T* Control(const char* name) {
    return Child<T>(&Options(), name);
  }
  QString CurrentTab() {
    return Control<QTabWidget>("OptionsPages")->currentWidget()->objectName();
  }
  void ShowTab(const char* name) {
    auto* pages = Control<QTabWidget>("OptionsPages");
    pages->setCurrentWidget(Control<QWidget>(name));
  }
  // Enabled states of AddBTN, DelBTN and EditBTN.
  std::vector<bool> SmallButtons() {
    return {Control<QToolButton>("AddBTN")->isEnabled(),
            Control<QToolButton>("DelBTN")->isEnabled(),
            Control<QToolButton>("EditBTN")->isEnabled()};
  }
  void ClickControl(const char* name) { QTest::mouseClick(Control<QWidget>(name), Qt::LeftButton); }
  QStringList ListTexts(const char* name) {
    QStringList texts;
    auto* list = Control<QListWidget>(name);
    for (int row = 0; row < list->count(); ++row) texts << list->item(row)->text();
    return texts;
  }
  void SelectRow(const char* list_name, int row) {
    auto* list = Control<QListWidget>(list_name);
    list->setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
  }
  // The in-place editor of ExtList, when one is open (a closed one is hidden until deleted).
  QLineEdit* Editor() {
    for (QLineEdit* edit : Control<QListWidget>("ExtList")->viewport()->findChildren<QLineEdit*>())
      if (edit->isVisible()) return edit;
    return nullptr;
  }
  // Types text into the open editor, replacing what it holds, and commits it with Enter.
  void TypeIntoEditor(const QString& text) {
    QLineEdit* editor = Editor();
    ASSERT_NE(editor, nullptr) << "no editor open";
    editor->selectAll();
    TypeText(editor, text);
    QTest::keyClick(editor, Qt::Key_Return);
    QCoreApplication::processEvents();  // the view commits the text through a queued call
    QCoreApplication::processEvents();  // and a refused text is answered through another
  }
  // One key press that carries text, so characters of any script go in as typed.
  static void TypeText(QWidget* widget, const QString& text) {
    QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, text, Qt::NoModifier);
  }
  std::string OptionsBytes() { return ReadBytes(program / "Options.ini"); }
  std::string StoreFile() { return xdg / "config/tarvenor/classes-root.reg"; }
  std::string DataFile(const std::string& relative) { return xdg / ("data/" + relative); }
  std::optional<std::string> StoreValue(const std::string& key) {
    KeyStore store(StoreFile());
    return store.DefaultValue(key);
  }
  // True when all three verb keys and the four action files are present, false when none is.
  // Anything in between fails the test.
  bool Registered() {
    int present = 0;
    for (const char* cls : {"*", "Directory", "Drive"}) {
      const std::string verb = std::string(cls) + "\\Shell\\TRAV.Scan";
      if (StoreValue(verb) == std::optional<std::string>(kShellCaption) &&
          StoreValue(verb + "\\Command") == "\"" + program.path() + "tarvenor\" %1")
        ++present;
    }
    for (const char* file :
         {"kio/servicemenus/tarvenor-scan.desktop", "nemo/actions/tarvenor-scan.nemo_action",
          "Thunar/sendto/tarvenor-scan.desktop"}) {
      if (std::filesystem::exists(DataFile(file))) ++present;
    }
    if (std::filesystem::exists(DataFile(std::string("nautilus/scripts/") + kShellCaption)))
      ++present;
    EXPECT_TRUE(present == 0 || present == 7) << present << " of the 7 parts present";
    return present == 7;
  }
  // Opens the dialog through the main window's link and runs body in it.
  bool OpenOptions(const std::function<void()>& body) {
    WhenModal script(&Options(), body);
    Click("OptionsShowBTN");
    return script.ran();
  }
};

// Which of the three small buttons each tab enables.
struct TabCase {
  const char* tab;
  std::vector<bool> buttons;
};
const TabCase kTabs[] = {{"TabSheet1", {true, true, true}},
                         {"TabSheet3", {true, true, false}},
                         {"TabSheet4", {false, false, false}},
                         {"TabSheet6", {false, false, false}},
                         {"TabSheet2", {false, false, false}}};

TEST_F(OptionsTest, OpensOnGeneralWithTheSmallButtonsDisabledAndEachTabSetsThem) {
  StartUp();
  ASSERT_TRUE(OpenOptions([this] {
    EXPECT_EQ(Options().windowTitle(), "Настройка");
    EXPECT_EQ(CurrentTab(), "TabSheet2");
    EXPECT_EQ(SmallButtons(), std::vector<bool>({false, false, false}));
    for (const TabCase& c : kTabs) {
      ShowTab(c.tab);
      EXPECT_EQ(SmallButtons(), c.buttons) << c.tab;
    }
    ShowTab("TabSheet1");  // left on the filter tab, with its buttons enabled
    ClickControl("CanselBTN");
  }));
  EXPECT_FALSE(Options().isVisible());
  ASSERT_TRUE(OpenOptions([this] {
    EXPECT_EQ(CurrentTab(), "TabSheet2");
    EXPECT_EQ(SmallButtons(), std::vector<bool>({false, false, false}));
  }));
}

TEST_F(OptionsTest, FilterEntriesAreAddedEditedAndDeletedLiveAndSavedAtApply) {
  StartUp();
  TSettings& settings = front->Settings();
  ASSERT_TRUE(OpenOptions([&] {
    ShowTab("TabSheet1");
    EXPECT_EQ(ListTexts("ExtList"), QStringList({"*.exe", "*.dll", "*.com", "*.scr", "*.bat"}));
    // Delete and Edit with nothing selected do nothing.
    Control<QListWidget>("ExtList")->clearSelection();
    ClickControl("DelBTN");
    ClickControl("EditBTN");
    EXPECT_EQ(Editor(), nullptr);
    EXPECT_EQ(settings.ExtList().size(), 5);

    ClickControl("AddBTN");
    TypeIntoEditor("*.txt");
    EXPECT_EQ(settings.ExtList().last(), "*.txt");  // live, before Apply
    ClickControl("AddBTN");
    TypeIntoEditor("");  // left empty: an empty entry stays
    SelectRow("ExtList", 1);
    ClickControl("EditBTN");
    TypeIntoEditor("*.DLL");  // no check of the text
    SelectRow("ExtList", 2);
    ClickControl("DelBTN");
    EXPECT_EQ(ListTexts("ExtList"), QStringList({"*.exe", "*.DLL", "*.scr", "*.bat", "*.txt", ""}));
    EXPECT_EQ(settings.ExtList(), ListTexts("ExtList"));
    ClickControl("ApplyBTN");
  }));
  EXPECT_FALSE(Options().isVisible());
  EXPECT_EQ(OptionsBytes(),
            "AUTOSAVEREPORT=OFF\r\nAUTOSAVEREPORTTO=TRReport.Log\r\nDISPLAYSCANFILES=OFF\r\n"
            "REGISTERSYSMENU=OFF\r\nEXT=*.exe\r\nEXT=*.DLL\r\nEXT=*.scr\r\nEXT=*.bat\r\n"
            "EXT=*.txt\r\nEXT=\r\n");
}

TEST_F(OptionsTest, PathsAreAddedThroughTheAddAreaDialogAndDeletedAtApply) {
  StartUp();
  const std::string first = work.MakeDir("first");
  const std::string second = work.MakeDir("second");
  const QString first_area = QString::fromStdString(first);
  auto area_captions = [this] {
    QStringList captions;
    for (const TAreaRow& row : front->Areas().Rows()) captions << row.caption;
    return captions;
  };
  ASSERT_TRUE(OpenOptions([&] {
    ShowTab("TabSheet3");
    for (const std::string& folder : {first, second}) {
      WhenModal add(&form->AddUserPathForm(), [&] {
        form->AddUserPathForm().SelectFolder(
            QString::fromStdString(folder.substr(0, folder.size() - 1)));
        QTest::mouseClick(Child<QWidget>(&form->AddUserPathForm(), "ApplyBTN"), Qt::LeftButton);
      });
      ClickControl("AddBTN");
      EXPECT_TRUE(add.ran());
    }
    // The add-area dialog wrote the file and rebuilt the area list at once.
    EXPECT_EQ(ListTexts("PathList"), QStringList({first_area, QString::fromStdString(second)}));
    EXPECT_NE(OptionsBytes().find("PATH=" + first + "\r\nPATH=" + second + "\r\n"),
              std::string::npos);
    EXPECT_TRUE(area_captions().contains(first_area));

    // Deleting changes the dialog's list and the store only; the file and the area list
    // follow at Apply.
    SelectRow("PathList", 0);
    ClickControl("DelBTN");
    EXPECT_EQ(ListTexts("PathList"), QStringList({QString::fromStdString(second)}));
    EXPECT_NE(OptionsBytes().find("PATH=" + first), std::string::npos);
    EXPECT_TRUE(area_captions().contains(first_area));
    ClickControl("ApplyBTN");
  }));
  EXPECT_EQ(OptionsBytes().find("PATH=" + first), std::string::npos);
  EXPECT_NE(OptionsBytes().find("PATH=" + second), std::string::npos);
  EXPECT_FALSE(area_captions().contains(first_area));
  EXPECT_TRUE(area_captions().contains(QString::fromStdString(second)));
}

TEST_F(OptionsTest, ApplySavesRebuildsTheAreaListAndRegistersOrRemoves) {
  StartUp();
  EXPECT_FALSE(Registered());
  ASSERT_TRUE(OpenOptions([this] {
    Control<QCheckBox>("RegisterSysMenu")->click();
    Control<QCheckBox>("DisplayScnFiles")->click();
    ClickControl("ApplyBTN");
  }));
  EXPECT_FALSE(Options().isVisible());
  EXPECT_NE(OptionsBytes().find("DISPLAYSCANFILES=ON\r\nREGISTERSYSMENU=ON\r\n"),
            std::string::npos);
  EXPECT_TRUE(Registered());

  ASSERT_TRUE(OpenOptions([this] {
    EXPECT_TRUE(Control<QCheckBox>("RegisterSysMenu")->isChecked());  // read back from the file
    Control<QCheckBox>("RegisterSysMenu")->click();
    ClickControl("ApplyBTN");
  }));
  EXPECT_FALSE(Registered());
  // The classes' shell keys stay behind, empty.
  KeyStore store(StoreFile());
  for (const char* cls : {"*", "Directory", "Drive"}) {
    EXPECT_TRUE(store.KeyExists(std::string(cls) + "\\shell")) << cls;
    EXPECT_TRUE(store.SubkeyNames(std::string(cls) + "\\shell").empty()) << cls;
  }
}

// "Проверять архивы" and "Проверять все файлы" are ARCHIVES and ALLFILES: written at Apply only
// when not default, read back into the boxes, and the next scan follows them. The default filter
// never reaches a ".7z"; all files does, and then only the look inside finds the member.
TEST_F(OptionsTest, ArchiveAndAllFilesBoxesRoundTripAndChangeTheScan) {
  StartUp();
  const std::string defaults = OptionsBytes();
  const std::string dir = work.MakeDir("packed");
  // The mark lies beyond 1 MiB of the member, so MAXSIZE=1 below stops short of it.
  work.Write("packed/pack.7z",
             BuildArchive("7z", "", {{"v.bin", std::string(2 << 20, '\0') + kVirusMark}}));
  const QString found = "[Заражен - " + QString(kVirusName) + " ] " + QString::fromStdString(dir) +
                        "pack.7z (в v.bin)";
  // After a scan ScanBTN leads back to the areas; Apply rebuilds the area list, so the folder
  // is selected again before each scan.
  bool results_shown = false;
  const auto scan = [&] {
    if (results_shown) Click("ScanBTN");
    results_shown = true;
    SelectArea(dir);
    Click("ScanBTN");
    EXPECT_TRUE(WaitForScanEnd());
    return Captions();
  };
  EXPECT_TRUE(scan().contains("Файлов проверено: 0"));

  ASSERT_TRUE(OpenOptions([this] {
    EXPECT_TRUE(Control<QCheckBox>("ScanArchives")->isChecked());
    EXPECT_FALSE(Control<QCheckBox>("ScanAllFiles")->isChecked());
    Control<QCheckBox>("ScanAllFiles")->click();
    ClickControl("ApplyBTN");
  }));
  EXPECT_EQ(OptionsBytes(), defaults + "ALLFILES=ON\r\n");
  EXPECT_TRUE(scan().contains(found)) << Captions().join('\n').toStdString();

  ASSERT_TRUE(OpenOptions([this] {
    EXPECT_TRUE(Control<QCheckBox>("ScanAllFiles")->isChecked());  // read back from the file
    Control<QCheckBox>("ScanArchives")->click();
    ClickControl("ApplyBTN");
  }));
  EXPECT_EQ(OptionsBytes(), defaults + "ARCHIVES=OFF\r\nALLFILES=ON\r\n");
  const QStringList closed = scan();
  EXPECT_FALSE(closed.contains(found));
  EXPECT_TRUE(closed.contains("Файлов заражено: 0")) << closed.join('\n').toStdString();
  EXPECT_TRUE(closed.contains("Файлов проверено: 1"));

  ASSERT_TRUE(OpenOptions([this] {
    EXPECT_FALSE(Control<QCheckBox>("ScanArchives")->isChecked());
    Control<QCheckBox>("ScanArchives")->click();
    Control<QCheckBox>("ScanAllFiles")->click();
    ClickControl("ApplyBTN");
  }));
  EXPECT_EQ(OptionsBytes(), defaults);

  // The limit keys of the file, read when the dialog reloads it, bound the next scan.
  program.Write("Options.ini", defaults + "ALLFILES=ON\r\nMAXSIZE=1\r\n");
  ASSERT_TRUE(OpenOptions([this] { ClickControl("CanselBTN"); }));
  EXPECT_TRUE(scan().contains("Проверен частично (предел объёма): " + QString::fromStdString(dir) +
                              "pack.7z"))
      << Captions().join('\n').toStdString();
}

// "Обнаруживать нежелательные программы" is DETECTPUA: off at first, written at Apply only when
// on, read back into the box, and the next scan reports the potentially unwanted program that
// the compiled database lists, which it passed over before.
TEST_F(OptionsTest, UnwantedProgramsBoxRoundTripsAndChangesTheScan) {
  sigsource::SignatureSetBuilder builder;
  sigsource::SourceReport report;
  sigsource::AddSource(builder, "pua.ndu",
                       "PUA.Test.Window:0:*:" + BodyOfBytes("UNWANTED-TOOL-MARK") + "\n", report);
  SignatureSet set = builder.Finish();
  WriteCompiledDatabaseFile(platform::FileSystem::Default(), program / "DataBases/pua.avc",
                            SerializeCompiledDatabase(set, nullptr, nullptr));
  StartUp();
  const std::string defaults = OptionsBytes();
  const std::string dir = work.MakeDir("unwanted");
  work.Write("unwanted/tool.exe", "MZ... UNWANTED-TOOL-MARK ...");
  const QString found = "[Заражен - PUA.Test.Window ] " + QString::fromStdString(dir) + "tool.exe";
  bool results_shown = false;
  const auto scan = [&] {
    if (results_shown) Click("ScanBTN");
    results_shown = true;
    SelectArea(dir);
    Click("ScanBTN");
    EXPECT_TRUE(WaitForScanEnd());
    return Captions();
  };
  const QStringList before = scan();
  EXPECT_FALSE(before.contains(found));
  EXPECT_TRUE(before.contains("Файлов проверено: 1")) << before.join('\n').toStdString();

  ASSERT_TRUE(OpenOptions([this] {
    EXPECT_FALSE(Control<QCheckBox>("DetectUnwanted")->isChecked());
    Control<QCheckBox>("DetectUnwanted")->click();
    ClickControl("ApplyBTN");
  }));
  EXPECT_EQ(OptionsBytes(), defaults + "DETECTPUA=ON\r\n");
  EXPECT_TRUE(scan().contains(found)) << Captions().join('\n').toStdString();

  ASSERT_TRUE(OpenOptions([this] {
    EXPECT_TRUE(Control<QCheckBox>("DetectUnwanted")->isChecked());  // read back from the file
    Control<QCheckBox>("DetectUnwanted")->click();
    ClickControl("ApplyBTN");
  }));
  EXPECT_EQ(OptionsBytes(), defaults);
  EXPECT_FALSE(scan().contains(found));
}

// "Проверять программы и архивы независимо от расширения" is CONTENTTYPES: on at first (the
// key absent), written at Apply only when off. On, a scan also examines the files the filter
// passes over whose first bytes show a program, a script or an archive; off, the filter alone
// decides. The totals count what was examined.
TEST_F(OptionsTest, ContentTypesBoxRoundTripsAndChangesWhatTheScanExamines) {
  StartUp();
  const std::string defaults = OptionsBytes();
  const std::string dir = work.MakeDir("content");
  std::string elf("\x7f" "ELF\x02\x01\x01", 7);
  elf.resize(64, '\0');
  const std::string mark = kVirusMark;
  work.Write("content/tool", elf + mark);                        // a program, no extension
  work.Write("content/run.txt", "#!/bin/sh\n# " + mark + "\n");  // a script, off the filter
  work.Write("content/bundle", BuildArchive("zip", "", {{"inner.bin", mark}}));
  work.Write("content/notes", "words " + mark);                  // text: never examined
  work.Write("content/virus.exe", mark);                         // on the filter
  const auto found = [&](const char* name) {
    return "[Заражен - " + QString(kVirusName) + " ] " + QString::fromStdString(dir) + name;
  };
  bool results_shown = false;
  const auto scan = [&] {
    if (results_shown) Click("ScanBTN");
    results_shown = true;
    SelectArea(dir);
    Click("ScanBTN");
    EXPECT_TRUE(WaitForScanEnd());
    return Captions();
  };
  QStringList on = scan();
  for (const QString& entry : {found("tool"), found("run.txt"), found("bundle") + " (в inner.bin)",
                               found("virus.exe")}) {
    EXPECT_TRUE(on.contains(entry)) << entry.toStdString() << "\n" << on.join('\n').toStdString();
  }
  EXPECT_FALSE(on.join('\n').contains(QStringLiteral("notes")));
  EXPECT_TRUE(on.contains("Файлов заражено: 4"));
  EXPECT_TRUE(on.contains("Файлов проверено: 0"));

  ASSERT_TRUE(OpenOptions([this] {
    EXPECT_TRUE(Control<QCheckBox>("ScanContentTypes")->isChecked());
    Control<QCheckBox>("ScanContentTypes")->click();
    ClickControl("ApplyBTN");
  }));
  EXPECT_EQ(OptionsBytes(), defaults + "CONTENTTYPES=OFF\r\n");
  const QStringList off = scan();
  EXPECT_TRUE(off.contains(found("virus.exe")));
  EXPECT_FALSE(off.contains(found("tool")));
  EXPECT_TRUE(off.contains("Файлов заражено: 1")) << off.join('\n').toStdString();

  ASSERT_TRUE(OpenOptions([this] {
    EXPECT_FALSE(Control<QCheckBox>("ScanContentTypes")->isChecked());  // read back
    Control<QCheckBox>("ScanContentTypes")->click();
    ClickControl("ApplyBTN");
  }));
  EXPECT_EQ(OptionsBytes(), defaults);
  EXPECT_TRUE(scan().contains("Файлов заражено: 4"));
}

// The language is stored for the next start (LANGUAGE= only when not automatic); the running
// window keeps its texts.
TEST_F(OptionsTest, LanguageChoiceIsStoredAtApplyAndReadBack) {
  StartUp();
  const std::string defaults = OptionsBytes();
  ASSERT_TRUE(OpenOptions([this] {
    auto* box = Control<QComboBox>("LanguageBox");
    EXPECT_EQ(box->currentText(), "Автоматически");
    EXPECT_EQ(box->count(), 3);
    box->setCurrentIndex(box->findText("English"));
    ClickControl("ApplyBTN");
  }));
  EXPECT_EQ(OptionsBytes(), defaults + "LANGUAGE=EN\r\n");
  EXPECT_EQ(Control<QPushButton>("ApplyBTN")->text(), "Принять");
  ASSERT_TRUE(OpenOptions([this] {
    auto* box = Control<QComboBox>("LanguageBox");
    EXPECT_EQ(box->currentText(), "English");  // read back from the file
    box->setCurrentIndex(box->findText("Русский"));
    ClickControl("ApplyBTN");
  }));
  EXPECT_EQ(OptionsBytes(), defaults + "LANGUAGE=RU\r\n");
  ASSERT_TRUE(OpenOptions([this] {
    auto* box = Control<QComboBox>("LanguageBox");
    box->setCurrentIndex(box->findText("Автоматически"));
    ClickControl("ApplyBTN");
  }));
  EXPECT_EQ(OptionsBytes(), defaults);
}

TEST_F(OptionsTest, ApplyThatCannotWriteTheFileShowsTheErrorAndChangesNothingElse) {
  StartUp();
  const std::string before = OptionsBytes();
  const std::string area = work.MakeDir("area");
  fs.FailWrites(program / "Options.ini");
  ASSERT_TRUE(OpenOptions([&] {
    Control<QCheckBox>("RegisterSysMenu")->click();
    front->Settings().AppendUserArea(QString::fromStdString(area));
    ClickControl("ApplyBTN");
    EXPECT_TRUE(Options().isVisible());  // stays open
    ClickControl("CanselBTN");
  }));
  ASSERT_EQ(prompts.messages.size(), 1u);
  EXPECT_EQ(prompts.messages[0].kind, TUserPrompts::Kind::Error);
  EXPECT_EQ(OptionsBytes(), before);
  EXPECT_FALSE(Registered());
  EXPECT_EQ(front->Areas().Rows().size(), 1);  // not rebuilt: the drive only
}

TEST_F(OptionsTest, CancelKeepsTheLiveChangesButWritesNothing) {
  StartUp();
  const std::string before = OptionsBytes();
  ASSERT_TRUE(OpenOptions([this] {
    Control<QCheckBox>("DisplayScnFiles")->click();
    Control<QCheckBox>("RegisterSysMenu")->click();
    Control<QLineEdit>("ReportSavePath")->setText("other.log");
    ShowTab("TabSheet1");
    ClickControl("AddBTN");
    TypeIntoEditor("*.txt");
    ClickControl("CanselBTN");
  }));
  EXPECT_FALSE(Options().isVisible());
  TSettings& settings = front->Settings();
  EXPECT_TRUE(settings.DisplayScnFiles());
  EXPECT_TRUE(settings.RegisterSysMenu());
  EXPECT_EQ(settings.ReportSavePath(), "other.log");
  EXPECT_EQ(settings.ExtList().last(), "*.txt");
  EXPECT_EQ(OptionsBytes(), before);
  EXPECT_FALSE(Registered());

  // A scan now lists the examined files, as the unapplied setting says.
  const std::string dir = work.MakeDir("listed");
  work.Write("listed/clean.exe", "clean");
  SelectArea(dir);
  Click("ScanBTN");
  ASSERT_TRUE(WaitForScanEnd());
  EXPECT_EQ(LogLines().filter("clean.exe").size(), 1) << LogLines().join('\n').toStdString();

  // The next opening reloads the file.
  ASSERT_TRUE(OpenOptions([this] {
    EXPECT_FALSE(Control<QCheckBox>("DisplayScnFiles")->isChecked());
    EXPECT_EQ(Control<QLineEdit>("ReportSavePath")->text(), "TRReport.Log");
  }));
  EXPECT_FALSE(settings.DisplayScnFiles());
  EXPECT_EQ(settings.ExtList().size(), 5);
}

// The dialog has no default button: Enter in the report path field is only typing.
TEST_F(OptionsTest, EnterInTheReportPathNeitherAppliesNorCloses) {
  StartUp();
  const std::string before = OptionsBytes();
  bool open_after_enter = false;
  ASSERT_TRUE(OpenOptions([&] {
    auto* path = Control<QLineEdit>("ReportSavePath");
    path->setFocus();
    path->setText("other.log");
    QTest::keyClick(path, Qt::Key_Return);
    QTest::keyClick(path, Qt::Key_Enter, Qt::KeypadModifier);
    open_after_enter = Options().isVisible();
  }));
  EXPECT_TRUE(open_after_enter);
  EXPECT_EQ(OptionsBytes(), before);
  EXPECT_EQ(front->Settings().ReportSavePath(), "other.log");
}

TEST_F(OptionsTest, OpeningDuringAScanDoesNothing) {
  StartUp();
  const std::string dir = work.MakeDir("long");
  work.Write("long/a.exe", "a");
  ASSERT_TRUE(StartHeldScan(dir));
  front->Settings().Set<&OptionsIni::display_scn_files>(
      true);  // not in the file: a reload would clear it
  EXPECT_FALSE(OpenOptions([] {}));
  EXPECT_FALSE(Options().isVisible());
  EXPECT_TRUE(front->Settings().DisplayScnFiles());
  hooks.Release();
  ASSERT_TRUE(WaitForScanEnd());
}

TEST_F(OptionsTest, OpeningWithAnUnreadableFileShowsTheErrorAndNotTheDialog) {
  StartUp();
  fs.MakeUnreadable(program / "Options.ini");
  EXPECT_FALSE(OpenOptions([] {}));
  ASSERT_EQ(prompts.messages.size(), 1u);
  EXPECT_EQ(prompts.messages[0].kind, TUserPrompts::Kind::Error);
  EXPECT_TRUE(front->Settings().ExtList().isEmpty());
  EXPECT_TRUE(front->Settings().PathList().isEmpty());
}

TEST_F(OptionsTest, SaveDialogPutsTheChosenFileIntoTheReportPathAndStartsWithIt) {
  StartUp();
  ASSERT_TRUE(OpenOptions([this] {
    prompts.save_file = QString::fromStdString(work / "reports/first.log");
    ClickControl("EditSaveReportBTN");
    EXPECT_EQ(Control<QLineEdit>("ReportSavePath")->text(), prompts.save_file);
    EXPECT_EQ(front->Settings().ReportSavePath(), prompts.save_file);
    prompts.save_file.clear();  // cancelled: unchanged
    ClickControl("EditSaveReportBTN");
    EXPECT_EQ(front->Settings().ReportSavePath(),
              QString::fromStdString(work / "reports/first.log"));
    prompts.save_file = QString::fromStdString(work / "日本.log");  // refused: not offered again
    ClickControl("EditSaveReportBTN");
    prompts.save_file.clear();
    ClickControl("EditSaveReportBTN");
  }));
  const QString first = QString::fromStdString(work / "reports/first.log");
  EXPECT_EQ(prompts.save_requests,
            QStringList({"TRA Report|Tarvenor AV отчет|*.log", first + "|Tarvenor AV отчет|*.log",
                         first + "|Tarvenor AV отчет|*.log", first + "|Tarvenor AV отчет|*.log"}));
}

// Every control whose text "Options.ini" stores takes Cyrillic, and refuses a text code page
// 1251 cannot hold with a message where it is entered; the control then shows the setting
// again, so nothing is ever saved as "?".
TEST_F(OptionsTest, TextsTheSettingsFileCannotHoldAreRefusedWhereTheyAreEntered) {
  StartUp();
  TSettings& settings = front->Settings();
  struct Case {
    const char* what;
    const char* subject;  // how the message names the text
    std::function<void(const QString& text)> enter;
    std::function<QString()> shown;
    std::function<QString()> stored;
    QString before;
  };
  auto report_path = [this] { return Control<QLineEdit>("ReportSavePath")->text(); };
  const Case cases[] = {
      {"report path typed", "Путь",
       [&](const QString& text) {
         Control<QLineEdit>("ReportSavePath")->selectAll();
         TypeText(Control<QLineEdit>("ReportSavePath"), text);
       },
       report_path, [&] { return settings.ReportSavePath(); }, "TRReport.Log"},
      {"report path chosen in the save dialog", "Путь",
       [&](const QString& text) {
         prompts.save_file = text;
         ClickControl("EditSaveReportBTN");
       },
       report_path, [&] { return settings.ReportSavePath(); }, "TRReport.Log"},
      {"filter entry added", "Фильтр",
       [&](const QString& text) {
         ShowTab("TabSheet1");
         ClickControl("AddBTN");
         TypeIntoEditor(text);
       },
       [&] { return ListTexts("ExtList").last(); }, [&] { return settings.ExtList().last(); }, ""},
      {"filter entry edited", "Фильтр",
       [&](const QString& text) {
         ShowTab("TabSheet1");
         SelectRow("ExtList", 0);
         ClickControl("EditBTN");
         TypeIntoEditor(text);
       },
       [&] { return ListTexts("ExtList").first(); }, [&] { return settings.ExtList().first(); },
       "*.exe"},
  };
  for (const Case& c : cases) {
    for (const auto& [text, refused] : {std::pair(QStringLiteral("отчет-日本.log"), true),
                                        std::pair(QStringLiteral("отчет.log"), false)}) {
      SCOPED_TRACE(std::string(c.what) + ": " + text.toStdString());
      prompts.messages.clear();
      // Cancel after each case: the next opening starts again from the file.
      ASSERT_TRUE(OpenOptions([&] {
        c.enter(text);
        EXPECT_EQ(c.shown(), refused ? c.before : text);
        EXPECT_EQ(c.stored(), refused ? c.before : text);
        EXPECT_EQ(OptionsIniBytes(settings.Values()).find('?'), std::string::npos);
        ClickControl("CanselBTN");
      }));
      if (!refused) {
        EXPECT_TRUE(prompts.messages.empty());
        continue;
      }
      ASSERT_EQ(prompts.messages.size(), 1u);
      EXPECT_EQ(prompts.messages[0].kind, TUserPrompts::Kind::Error);
      EXPECT_EQ(prompts.messages[0].text,
                QString::fromUtf8(c.subject) +
                    " содержит символы, которые нельзя сохранить в файле конфигурации!\n" + text);
    }
  }
}

class TwoPlugins : public TPluginSource {
 public:
  void InitPlugins() override {}
  void LoadPlugins(const std::string&) override {}
  int GetPluginHigh() const override { return 1; }
  std::string GetPluginName(int i) const override { return i == 0 ? "One" : "Two"; }
  std::string GetPluginAutor(int i) const override { return i == 0 ? "Ann" : "Bob"; }
  std::string GetPluginInfo(int i) const override {
    return i == 0 ? "first" : "\xC2\xF2\xEE\xF0\xEE\xE9\r\nline two";  // "Второй", code page 1251
  }
  std::string GetPluginPath(int i) const override {
    return i == 0 ? "/p/ModulesAPI/one.so" : "/p/ModulesAPI/two.dll";
  }
};

TEST_F(OptionsTest, PluginDetailsShowTheSelectedRowsFourFields) {
  TwoPlugins plugins;
  StartUp(&plugins);
  // Filled at start-up, before the dialog was ever opened.
  EXPECT_EQ(ListTexts("APIList"), QStringList({"One (one.so)", "Two (two.dll)"}));
  TPluginAPIForm& details = form->PluginAPIForm();
  ASSERT_TRUE(OpenOptions([&] {
    ShowTab("TabSheet4");
    {
      WhenModal never(&details, [] {});
      Control<QListWidget>("APIList")->clearSelection();
      Options().APIListDblClick();
      EXPECT_FALSE(never.ran());
    }
    SelectRow("APIList", 1);
    WhenModal check(&details, [&] {
      EXPECT_EQ(details.windowTitle(), "Информация о модуле");
      EXPECT_EQ(Child<QLineEdit>(&details, "NameEdit")->text(), "Two (two.dll)");
      EXPECT_EQ(Child<QLineEdit>(&details, "AutorEdit")->text(), "Bob");
      EXPECT_EQ(Child<QPlainTextEdit>(&details, "OtherMemo")->toPlainText(), "Второй\nline two");
      EXPECT_EQ(Child<QLineEdit>(&details, "PathEdit")->text(), "/p/ModulesAPI/two.dll");
      QTest::mouseClick(Child<QWidget>(&details, "OkBTN"), Qt::LeftButton);
    });
    auto* list = Control<QListWidget>("APIList");
    const QRect row = list->visualItemRect(list->item(1));
    int double_clicks = 0;
    QObject::connect(list, &QListWidget::itemDoubleClicked, [&] { ++double_clicks; });
    // A click, then a double click, each well apart from earlier input, as a user gives them.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.center(), 1000);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, row.center(), 1000);
    EXPECT_EQ(double_clicks, 1);
    EXPECT_TRUE(check.ran());
    EXPECT_FALSE(details.isVisible());
  }));
}

TEST_F(OptionsTest, AboutBoxShowsTheVersion) {
  StartUp();
  TAboutForm& about = form->AboutForm();
  WhenModal check(&about, [&] {
    EXPECT_EQ(about.windowTitle(), "О программе");
    EXPECT_EQ(Child<QLabel>(&about, "Label1")->text(), "v1.0 beta 2");
    QTest::mouseClick(Child<QWidget>(&about, "OkBTN"), Qt::LeftButton);
  });
  Click("AboutBTN");
  EXPECT_TRUE(check.ran());
  EXPECT_FALSE(about.isVisible());
}

TEST_F(OptionsTest, StartUpRegistersWhenTheSettingIsOnAndRemovesWhenOff) {
  program.Write("Options.ini", "REGISTERSYSMENU=ON\r\n");
  StartUp();
  EXPECT_TRUE(Registered());
  // An unrelated verb of a class is left alone by the removal.
  {
    KeyStore store(StoreFile());
    store.CreateKey(KeyStore::kRoot, "Directory\\shell\\Other");
  }
  form.reset();
  front.reset();
  program.Write("Options.ini", "REGISTERSYSMENU=OFF\r\n");
  StartUp();
  EXPECT_FALSE(Registered());
  EXPECT_TRUE(KeyStore(StoreFile()).KeyExists("Directory\\shell\\Other"));
}

TEST_F(OptionsTest, StartUpWithAnUnwritableKeyStoreOpensAsUsual) {
  program.Write("Options.ini", "REGISTERSYSMENU=ON\r\n");
  fs.FailWrites(StoreFile());
  StartUp();
  EXPECT_FALSE(Registered());
  EXPECT_TRUE(front->Settings().RegisterSysMenu());  // the setting is not changed by a failure
  EXPECT_EQ(LogLines().last(), "");
  EXPECT_EQ(LogLines().filter("При инициализации сканера произошла ошибка!").size(), 0);
  EXPECT_TRUE(prompts.messages.empty());
}

TEST_F(OptionsTest, StartUpRegistersEvenWhenAnEarlierStepFailed) {
  program.Write("Options.ini", "REGISTERSYSMENU=ON\r\n");
  work.Write("TRReport.Log", "unreadable\r\n");
  fs.MakeUnreadable("TRReport.Log");  // the first step, reading the report, fails: the settings
                                      // file is never read
  StartUp();
  EXPECT_TRUE(LogLines().contains("При инициализации сканера произошла ошибка!"));
  // The setting still holds its initial value, off: the step removes (nothing to remove).
  EXPECT_FALSE(Registered());
  EXPECT_TRUE(KeyStore(StoreFile()).KeyExists("Drive\\shell"));
}

// Every text of a window shown whole: each label and check box at least as wide and high as it
// asks to be, each button wide enough for its text, every tab caption unclipped, and every
// control inside its window. With TARVENOR_SCREENSHOT_DIR set, the window is also saved there
// as a picture (to look at under a real X server).
void ExpectTextsWhole(QWidget* window, const QString& name) {
  const QRect inside = window->rect();
  for (QWidget* w : window->findChildren<QWidget*>()) {
    if (!w->isVisibleTo(window) || w->window() != window) continue;
    const QString what = name + "/" + w->metaObject()->className() + " " + w->objectName();
    const QRect at(w->mapTo(window, QPoint(0, 0)), w->size());
    EXPECT_TRUE(inside.contains(at)) << what.toStdString() << " leaves its window";
    if (auto* label = qobject_cast<QLabel*>(w);
        label && !label->wordWrap() && label->pixmap().isNull() && !label->text().isEmpty()) {
      EXPECT_GE(label->width(), label->sizeHint().width())
          << (what + " " + label->text()).toStdString();
      EXPECT_GE(label->height(), label->fontMetrics().height()) << what.toStdString();
    } else if (auto* box = qobject_cast<QCheckBox*>(w)) {
      EXPECT_GE(box->width(), box->sizeHint().width()) << (what + " " + box->text()).toStdString();
    } else if (auto* button = qobject_cast<QPushButton*>(w)) {
      EXPECT_GE(button->width(), button->fontMetrics().horizontalAdvance(button->text()) + 8)
          << (what + " " + button->text()).toStdString();
    } else if (auto* tabs = qobject_cast<QTabBar*>(w)) {
      for (int i = 0; i < tabs->count(); ++i) {
        const QRect tab = tabs->tabRect(i);
        EXPECT_TRUE(tabs->rect().contains(tab)) << (what + " " + tabs->tabText(i)).toStdString();
        EXPECT_GE(tab.width(), tabs->fontMetrics().horizontalAdvance(tabs->tabText(i)))
            << (what + " " + tabs->tabText(i)).toStdString();
      }
    }
  }
  const QString dir = qEnvironmentVariable("TARVENOR_SCREENSHOT_DIR");
  if (!dir.isEmpty()) {
    EXPECT_TRUE(window->grab().save(dir + "/" + name + ".png")) << name.toStdString();
  }
}

TEST_F(OptionsTest, EveryWindowShowsItsTextsWhole) {
  TwoPlugins plugins;
  StartUp(&plugins);
  const std::string dir = MakeMixedFolder();
  SelectArea(dir);
  Click("ScanBTN");
  ASSERT_TRUE(WaitForScanEnd());
  ExpectTextsWhole(form.get(), "main-results");
  // The paths tab with one area present and one missing.
  program.Write("Options.ini", OptionsBytes() + "PATH=" + dir + "\r\nPATH=/nowhere/\r\n");
  ASSERT_TRUE(OpenOptions([&] {
    for (const char* tab : {"TabSheet2", "TabSheet1", "TabSheet3", "TabSheet4"}) {
      ShowTab(tab);
      ExpectTextsWhole(&Options(), QStringLiteral("options-") + tab);
    }
    SelectRow("APIList", 1);
    TPluginAPIForm& details = form->PluginAPIForm();
    WhenModal shot(&details, [&] { ExpectTextsWhole(&details, "plugin-details"); });
    Options().APIListDblClick();
    EXPECT_TRUE(shot.ran());
  }));
  TAboutForm& about = form->AboutForm();
  WhenModal about_shot(&about, [&] { ExpectTextsWhole(&about, "about"); });
  Click("AboutBTN");
  EXPECT_TRUE(about_shot.ran());
  WhenModal add_shot(&form->AddUserPathForm(),
                     [&] { ExpectTextsWhole(&form->AddUserPathForm(), "add-area"); });
  form->Addfolder1Click();
  EXPECT_TRUE(add_shot.ran());
}

// The schedule tab writes SCHEDULE, SCHEDULEPATH and SCHEDULEQUARANTINE; Apply brings the
// user units in line: written, enabled and handed to the service manager, or removed.
TEST_F(OptionsTest, ScheduleTabWritesTheSettingsAndApplyBringsTheUnitsInLine) {
  StartUp();
  const std::string units = xdg / "config/systemd/user/";
  EXPECT_TRUE(service_manager.calls.empty());  // off at start-up, nothing to remove
  const std::string area = work.MakeDir("area");
  SelectArea(area);
  service_manager.answers = true;
  ASSERT_TRUE(OpenOptions([&] {
    Control<QTabWidget>("OptionsPages")->setCurrentWidget(Control<QWidget>("TabSheet6"));
    Control<QComboBox>("ScheduleKindBox")->setCurrentIndex(2);
    Control<QComboBox>("ScheduleDayBox")->setCurrentIndex(6);
    Control<QTimeEdit>("ScheduleTimeEdit")->setTime(QTime(3, 5));
    auto* paths = Control<QListWidget>("SchedulePathList");
    const auto found = paths->findItems(QString::fromStdString(area), Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1);
    found[0]->setCheckState(Qt::Checked);
    Control<QCheckBox>("ScheduleQuarantine")->setChecked(true);
    // Said as the fields change, before Apply.
    EXPECT_TRUE(Control<QLabel>("ScheduleState")->text().startsWith("Следующая проверка: "));
    const QString shots = qEnvironmentVariable("TARVENOR_SCREENSHOT_DIR");
    if (!shots.isEmpty()) Options().grab().save(shots + "/schedule-tab.png");
    Control<QPushButton>("ApplyBTN")->click();
  }));
  EXPECT_NE(OptionsBytes().find("SCHEDULE=WEEKLY Sun 03:05\r\nSCHEDULEPATH=" + area +
                                "\r\nSCHEDULEQUARANTINE=ON\r\n"),
            std::string::npos)
      << OptionsBytes();
  EXPECT_NE(ReadBytes(units + "tarvenor-scan.service")
                .find("ExecStart=\"" + program.path() + "tarvenor-scan\" --scheduled\n"),
            std::string::npos);
  EXPECT_NE(ReadBytes(units + "tarvenor-scan.timer").find("OnCalendar=Sun *-*-* 03:05:00\n"),
            std::string::npos);
  EXPECT_TRUE(std::filesystem::is_symlink(units + "timers.target.wants/tarvenor-scan.timer"));
  EXPECT_EQ(service_manager.calls,
            (std::vector<std::string>{"daemon-reload", "restart tarvenor-scan.timer"}));
  EXPECT_EQ(front->ScheduleStateText(), "Расписание действует: таймер systemd запущен.");

  // No manager answers: the units stay for the next login, and the tab says so.
  service_manager.answers = false;
  front->ApplySchedule();
  EXPECT_EQ(front->ScheduleStateText(),
            "Расписание начнет действовать при следующем входе в систему.");

  ASSERT_TRUE(OpenOptions([&] {
    Control<QComboBox>("ScheduleKindBox")->setCurrentIndex(0);
    Control<QPushButton>("ApplyBTN")->click();
  }));
  EXPECT_EQ(OptionsBytes().find("SCHEDULE="), std::string::npos);
  for (const char* name :
       {"tarvenor-scan.service", "tarvenor-scan.timer", "timers.target.wants/tarvenor-scan.timer"})
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(units + name))) << name;
}

}  // namespace
}  // namespace tarvenor::testing
