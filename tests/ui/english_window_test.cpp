// The window in English: no text of the program's own, in the main window, any dialog, menu,
// message box, report line or results-list caption, is left in Russian, and the English texts
// fit their controls. Texts that are data (paths, settings-file contents, plug-in and
// signature names, the report of earlier runs) are not the program's and are left out.

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTimer>
#include <QtTest/QTest>
#include <optional>

#include "tests/ui/window_fixture.h"
#include "ui/forms/options_form.h"
#include "ui/language.h"

namespace tarvenor::testing {
namespace {

struct ShownText {
  QString where;
  QString text;
};

void Add(QVector<ShownText>& texts, const QObject* owner, const char* what, const QString& text) {
  if (text.isEmpty()) return;
  texts.push_back({owner->objectName() + QLatin1Char('/') +
                       QLatin1String(owner->metaObject()->className()) + QLatin1Char(' ') +
                       QLatin1String(what),
                   text});
}

// The program's own texts that top and every widget inside it show: titles, tips, labels,
// buttons, tab titles, combo items, menus and their actions. Edit fields, text views and lists
// are left out: what they hold is data (paths, the filter, plug-ins, the report).
QVector<ShownText> ProgramTexts(QWidget* top) {
  QVector<ShownText> texts;
  QList<QWidget*> widgets = top->findChildren<QWidget*>();
  widgets.prepend(top);
  for (const QWidget* w : widgets) {
    Add(texts, w, "title", w->windowTitle());
    Add(texts, w, "tooltip", w->toolTip());
    Add(texts, w, "status tip", w->statusTip());
    Add(texts, w, "what's this", w->whatsThis());
    if (auto* label = qobject_cast<const QLabel*>(w)) Add(texts, w, "text", label->text());
    if (auto* button = qobject_cast<const QAbstractButton*>(w))
      Add(texts, w, "text", button->text());
    if (auto* tabs = qobject_cast<const QTabWidget*>(w)) {
      for (int i = 0; i < tabs->count(); ++i) {
        Add(texts, w, "tab", tabs->tabText(i));
        Add(texts, w, "tab tip", tabs->tabToolTip(i));
      }
    }
    if (auto* combo = qobject_cast<const QComboBox*>(w))
      for (int i = 0; i < combo->count(); ++i) Add(texts, w, "item", combo->itemText(i));
    if (auto* menu = qobject_cast<const QMenu*>(w)) Add(texts, w, "menu title", menu->title());
    for (const QAction* action : w->actions()) {
      Add(texts, action, "action", action->text());
      Add(texts, action, "action tip", action->toolTip());
    }
  }
  return texts;
}

bool HasCyrillic(const QString& text) {
  static const QRegularExpression cyrillic(QStringLiteral("[\\x{0400}-\\x{04FF}]"));
  return text.contains(cyrillic);
}

QStringList Cyrillic(const QVector<ShownText>& texts) {
  QStringList found;
  for (const ShownText& t : texts)
    if (HasCyrillic(t.text)) found << t.where + ": " + t.text;
  return found;
}

QStringList CyrillicLines(const QStringList& lines) {
  QStringList found;
  for (const QString& line : lines)
    if (HasCyrillic(line)) found << line;
  return found;
}

class EnglishWindowTest : public WindowTest {
 protected:
  ~EnglishWindowTest() override {
    form.reset();
    english_.reset();
  }
  void StartInEnglish() {
    english_.emplace(TLanguage::English, QStringLiteral(TARVENOR_TRANSLATIONS_DIR));
    ASSERT_EQ(english_->Language(), TLanguage::English) << "no translation built";
    StartUp();
  }
  // Shows every dialog without its modal loop, so each is laid out as the user sees it.
  QList<QDialog*> ShowDialogs() {
    QList<QDialog*> dialogs = form->findChildren<QDialog*>();
    for (QDialog* dialog : dialogs) {
      dialog->show();
      EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog)) << dialog->objectName().toStdString();
    }
    return dialogs;
  }
  // Opens the settings dialog as the user does and runs body inside its modal loop.
  void WithOptionsOpen(const std::function<void()>& body) {
    QDialog* dialog = &form->OptionsForm();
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
    form->OptionsShowBTNClick();
    EXPECT_TRUE(ran);
  }
  // Saves a picture of widget when TARVENOR_SCREENSHOT_DIR names a folder (for looking at
  // the window by eye; the test does not depend on it).
  static void MaybeSave(QWidget* widget, const QString& name) {
    const QString folder = qEnvironmentVariable("TARVENOR_SCREENSHOT_DIR");
    if (!folder.isEmpty()) widget->grab().save(folder + QLatin1Char('/') + name + ".png");
  }

 private:
  std::optional<TTranslation> english_;
};

TEST_F(EnglishWindowTest, NoWindowOrDialogShowsRussian) {
  StartInEnglish();
  const QList<QDialog*> dialogs = ShowDialogs();
  ASSERT_EQ(dialogs.size(), 7);
  const QVector<ShownText> texts = ProgramTexts(form.get());
  EXPECT_EQ(Cyrillic(texts), QStringList());
  // The walk saw the texts it is meant to see.
  auto text_of = [this](const char* name) {
    return form->findChild<QAbstractButton*>(QLatin1String(name))->text();
  };
  EXPECT_EQ(text_of("ScanBTN"), "Scan");
  EXPECT_EQ(text_of("RegisterSysMenu"), "Add Tarvenor AV to the file managers' context menu");
  auto* tabs = form->OptionsForm().findChild<QTabWidget*>(QStringLiteral("OptionsPages"));
  EXPECT_EQ(tabs->tabText(0), "General");
  auto* language = form->OptionsForm().findChild<QComboBox*>(QStringLiteral("LanguageBox"));
  EXPECT_EQ(language->itemText(1), "Russian");
  for (const ShownText& t : texts)
    EXPECT_FALSE(t.text.contains("Windows")) << t.where.toStdString();

  // Every English text fits its control: nothing is cut off in the fixed-size windows.
  QList<QWidget*> widgets = form->findChildren<QWidget*>();
  for (QWidget* w : widgets) {
    const bool has_text = qobject_cast<QLabel*>(w) || qobject_cast<QAbstractButton*>(w) ||
                          qobject_cast<QComboBox*>(w);
    // ScanFile elides the file name it shows to its width.
    if (!has_text || !w->isVisible() || w->objectName() == "ScanFile") continue;
    EXPECT_GE(w->width(), w->minimumSizeHint().width())
        << w->objectName().toStdString() << " " << w->metaObject()->className();
  }
  MaybeSave(form.get(), "window-en-areas");
  for (QDialog* dialog : dialogs) {
    MaybeSave(dialog, dialog->objectName() + "-en");
    dialog->hide();
  }

  // The settings dialog opened as the user opens it, showing the settings.
  WithOptionsOpen([&] {
    EXPECT_EQ(Cyrillic(ProgramTexts(&form->OptionsForm())), QStringList());
    for (int tab = 0; tab < tabs->count(); ++tab) {
      tabs->setCurrentIndex(tab);
      QCoreApplication::processEvents();
      MaybeSave(&form->OptionsForm(), "settings-en-" + QString::number(tab));
    }
  });
}

// The same walk under Russian finds the Russian texts in the main window and in every
// dialog: the English check above is not passing because it sees nothing.
TEST_F(WindowTest, WalkOfTheWindowsTextsReachesEveryDialog) {
  StartUp();
  const QVector<ShownText> main_texts = ProgramTexts(form.get());
  EXPECT_GE(Cyrillic(main_texts).size(), 40);
  for (QDialog* dialog : form->findChildren<QDialog*>())
    EXPECT_FALSE(Cyrillic(ProgramTexts(dialog)).isEmpty()) << dialog->objectName().toStdString();
}

TEST_F(EnglishWindowTest, ReportResultsAndMessageBoxesAreEnglishAndTheReportFileAscii) {
  StartInEnglish();
  const std::string report = work / "report.log";
  front->Settings().Set<&OptionsIni::auto_save_report>(true);
  front->Settings().Set<&OptionsIni::report_save_path>(QString::fromStdString(report));
  const std::string dir = MakeMixedFolder();
  fs.FailRemove(dir + "virus.exe");
  const int row = ScanForFirstDetection(dir);
  ASSERT_GE(row, 0);
  EXPECT_TRUE(Captions().contains("[Infected - Trojan.Test ] " + QString::fromStdString(dir) +
                                  "virus.exe"));
  EXPECT_TRUE(Captions().contains("[Skipped] " + QString::fromStdString(dir) + "locked.exe"));
  EXPECT_TRUE(Captions().contains("Files infected: 1"));
  EXPECT_TRUE(LogLines().contains("Initializing the scanner..."));
  MaybeSave(form.get(), "window-en");

  // Every message box and question the window can raise from here.
  auto* list = form->findChild<QListView*>(QStringLiteral("ScanList"));
  list->setCurrentIndex(list->model()->index(row, 0));
  form->DelClick();         // question, then the failure warning
  form->QuarantineClick();  // question, then the failure warning (the file cannot be removed)
  form->SaveBTNClick();     // the save dialog's file type
  Click("ScanBTN");         // back to the areas
  const QString no_area;
  front->Scan().StartOrStop(&no_area);                                 // no area selected
  EXPECT_FALSE(front->AddUserArea(QString::fromUtf8("/tmp/\u2713")));  // path not storable
  Click("HelpBTN");  // no Help.en.htm in the program folder
  TellNotStorable(QCoreApplication::translate("tarvenor::TOptionsForm", "Фильтр"), "*.\u2713",
                  prompts);
  QStringList shown = prompts.questions + prompts.save_requests;
  for (const FakePrompts::Shown& message : prompts.messages) shown << message.text;
  EXPECT_EQ(prompts.messages.size(), 6u) << shown.join("\n").toStdString();
  EXPECT_EQ(CyrillicLines(shown), QStringList()) << shown.join("\n").toStdString();
  EXPECT_TRUE(shown.contains("Help file not found!"));
  EXPECT_TRUE(shown.contains("TRA Report|Tarvenor AV report|*.log"));

  EXPECT_EQ(CyrillicLines(front->Log().Lines()), QStringList());
  EXPECT_EQ(CyrillicLines(front->Results().Captions()), QStringList());
  // The report file: code page 1251 with CR LF, and English lines are plain ASCII in it.
  const std::string bytes = ReadBytes(report);
  ASSERT_FALSE(bytes.empty());
  for (unsigned char c : bytes) ASSERT_LT(c, 0x80) << bytes;
  EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n");
  EXPECT_EQ(bytes.find("\r\n" + std::string(79, '=') + "\r\n") != std::string::npos, true);
}

TEST_F(EnglishWindowTest, HelpIsTheEnglishFile) {
  StartInEnglish();
  EXPECT_EQ(front->HelpFile(), QString::fromStdString(program.path()) + "Help.en.htm");
}

}  // namespace
}  // namespace tarvenor::testing
