// Texts that follow the session (Qt's own buttons, dates, the file managers' entry) and the
// smaller controls: the exclusions tab's entries and folder chooser, the schedule's next run on
// its tab and on the main page, the add-folder button beside the scan areas.

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTimeEdit>
#include <QTimer>
#include <QtTest/QTest>
#include <filesystem>
#include <functional>

#include "tests/ui/window_fixture.h"
#include "ui/forms/add_user_path_form.h"
#include "ui/forms/message_boxes.h"
#include "ui/forms/options_form.h"
#include "ui/language.h"
#include "ui/quarantine_control.h"
#include "ui/schedule_text.h"

namespace tarvenor::testing {
namespace {

// The texts of a modal message box's standard buttons, read while it is open; it is then
// cancelled.
struct ButtonTexts {
  QString yes;
  QString cancel;
};
ButtonTexts AskedButtons(TQtPrompts& prompts) {
  ButtonTexts texts;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    poll.stop();
    texts.yes = box->button(QMessageBox::Yes)->text().remove(QLatin1Char('&'));
    texts.cancel = box->button(QMessageBox::Cancel)->text().remove(QLatin1Char('&'));
    box->button(QMessageBox::Cancel)->click();
  });
  poll.start(5);
  EXPECT_FALSE(prompts.AskYesCancel(QStringLiteral("?")));
  return texts;
}

TEST(SessionTexts, StandardButtonsAreInTheWindowsLanguage) {
  struct Case {
    TLanguage language;
    const char* yes;
    const char* cancel;
  } const cases[] = {{TLanguage::Russian, "Да", "Отмена"}, {TLanguage::English, "Yes", "Cancel"}};
  for (const Case& c : cases) {
    const TTranslation translation(c.language, QStringLiteral(TARVENOR_TRANSLATIONS_DIR));
    ASSERT_EQ(translation.Language(), c.language);
    TQtPrompts prompts;
    const ButtonTexts texts = AskedButtons(prompts);
    EXPECT_EQ(texts.yes, QString::fromUtf8(c.yes));
    EXPECT_EQ(texts.cancel, QString::fromUtf8(c.cancel));
  }
  // Without Qt's translation folder a Russian window keeps Qt's own English.
  const TTranslation russian(TLanguage::Russian, QStringLiteral(TARVENOR_TRANSLATIONS_DIR),
                             QStringLiteral("/nonexistent/"));
  TQtPrompts prompts;
  EXPECT_EQ(AskedButtons(prompts).cancel, "Cancel");
}

// 17 December 2026, 14:05 local time.
QDateTime Moment() { return QDateTime(QDate(2026, 12, 17), QTime(14, 5)); }

TEST(SessionTexts, DatesAndNumbersFollowTheLocaleAndALocaleWithoutLanguageTheTexts) {
  struct Case {
    TLanguage language;
    const char* system;  // the user's locale
    const char* date;    // the date part of the short form
    const char* number;  // 1234567
  } const cases[] = {
      {TLanguage::Russian, "C", "17.12.2026", "1\u00a0234\u00a0567"},
      {TLanguage::English, "C", "12/17/26", "1,234,567"},
      {TLanguage::English, "ru_RU", "17.12.2026", "1\u00a0234\u00a0567"},
      {TLanguage::Russian, "en_US", "12/17/26", "1,234,567"},
      {TLanguage::English, "de_DE", "17.12.26", "1.234.567"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.system);
    const QLocale locale = FormattingLocale(c.language, QLocale(QString::fromLatin1(c.system)));
    EXPECT_TRUE(
        locale.toString(Moment(), QLocale::ShortFormat).startsWith(QString::fromUtf8(c.date)))
        << locale.toString(Moment(), QLocale::ShortFormat).toStdString();
    EXPECT_EQ(locale.toString(qlonglong(1234567)), QString::fromUtf8(c.number));
  }
  // The dialogs' dates: an English window in a session without a locale is not given the
  // Russian order (the tests run under C.UTF-8).
  ASSERT_EQ(QLocale::system().language(), QLocale::C);
  const qint64 seconds = Moment().toSecsSinceEpoch();
  EXPECT_TRUE(QuarantineDateText(seconds).startsWith("17.12.2026"))
      << QuarantineDateText(seconds).toStdString();
  const TTranslation english(TLanguage::English, QStringLiteral(TARVENOR_TRANSLATIONS_DIR));
  EXPECT_TRUE(QuarantineDateText(seconds).startsWith("12/17/26"))
      << QuarantineDateText(seconds).toStdString();
  EXPECT_EQ(NumberText(1234567), "1,234,567");
}

TEST(ScheduleText, NextRunIsTheFirstScheduledMomentAfterNow) {
  const auto daily = [](int h, int m) { return Schedule{Schedule::Kind::Daily, 0, h, m}; };
  const auto weekly = [](int day, int h, int m) {
    return Schedule{Schedule::Kind::Weekly, day, h, m};
  };
  // Moment() is a Thursday (day 3), 14:05.
  struct Case {
    Schedule schedule;
    QDateTime next;
  } const cases[] = {
      {daily(15, 0), QDateTime(QDate(2026, 12, 17), QTime(15, 0))},
      {daily(14, 5), QDateTime(QDate(2026, 12, 18), QTime(14, 5))},  // now is not after now
      {daily(3, 0), QDateTime(QDate(2026, 12, 18), QTime(3, 0))},
      {weekly(6, 3, 5), QDateTime(QDate(2026, 12, 20), QTime(3, 5))},
      {weekly(3, 14, 6), QDateTime(QDate(2026, 12, 17), QTime(14, 6))},
      {weekly(3, 14, 0), QDateTime(QDate(2026, 12, 24), QTime(14, 0))},
      {weekly(0, 0, 0), QDateTime(QDate(2026, 12, 21), QTime(0, 0))},
      {Schedule{}, QDateTime()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ScheduleText(c.schedule));
    EXPECT_EQ(TScheduleText::NextRun(c.schedule, Moment()), c.next);
  }
}

TEST(ScheduleText, SaysTheDateInTheLocaleAndWhenNothingWillRun) {
  const Schedule sunday{Schedule::Kind::Weekly, 6, 3, 5};
  EXPECT_EQ(TScheduleText::NextRunText(sunday, true, Moment()),
            "Следующая проверка: воскресенье, 20 декабря 2026 г., 03:05.");
  EXPECT_EQ(TScheduleText::NextRunText(sunday, false, Moment()),
            "Проверка воскресенье, 20 декабря 2026 г., 03:05 не будет выполнена: не выбрано ни "
            "одной области.");
  EXPECT_EQ(TScheduleText::NextRunText(Schedule{}, true, Moment()),
            "Сканирование по расписанию выключено.");
  const TTranslation english(TLanguage::English, QStringLiteral(TARVENOR_TRANSLATIONS_DIR));
  EXPECT_TRUE(TScheduleText::NextRunText(sunday, true, Moment())
                  .startsWith("Next scan: Sunday, December 20, 2026, 3:05"))
      << TScheduleText::NextRunText(sunday, true, Moment()).toStdString();
}

class TabsTest : public WindowTest {
 protected:
  TOptionsForm& Options() { return form->OptionsForm(); }
  template <typename T>
  T* Control(const char* name) {
    T* child = Options().findChild<T*>(QLatin1String(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
  }
  QListWidget* Exclusions() { return Control<QListWidget>("ExcludeList"); }
  void ShowTab(const char* name) {
    Control<QTabWidget>("OptionsPages")->setCurrentWidget(Control<QWidget>(name));
  }
  QStringList Rows() {
    QStringList rows;
    for (int row = 0; row < Exclusions()->count(); ++row) rows << Exclusions()->item(row)->text();
    return rows;
  }
  std::string OptionsBytes() { return ReadBytes(front->OptionsFile().toStdString()); }
  // Opens the dialog as its link does (it reloads the settings and fills its tabs) and runs body
  // in it; the dialog is closed after body when still open. False when it never opened.
  bool InOptions(const std::function<void()>& body) {
    bool ran = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (QApplication::activeModalWidget() != &Options()) return;
      poll.stop();
      ran = true;
      body();
      if (Options().isVisible()) Options().reject();
    });
    poll.start(5);
    Options().Open();
    return ran;
  }
};

// However an added entry ends up empty, neither the list nor the file keeps it.
TEST_F(TabsTest, TheExclusionsTabNeverKeepsAnEmptyEntry) {
  StartUp();
  ShowTab("TabSheet5");
  const QString kept = QString::fromStdString(work / "kept");
  Options().AddBTNClick();
  Exclusions()->item(0)->setText(kept);
  QCoreApplication::processEvents();

  struct Case {
    const char* what;
    QString typed;  // null: the entry is added and left as it is
    bool answer_yes = true;
  } const cases[] = {
      {"left empty", QString()},
      {"committed empty", QStringLiteral("")},
      {"a path that could never match", QStringLiteral("relative/path")},
      {"a text the file cannot hold", QString::fromUtf8("*.\u2713")},
      {"the home folder, not confirmed", QDir::homePath(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    prompts.answer_yes = c.answer_yes;
    Options().AddBTNClick();
    if (!c.typed.isNull()) {
      // An empty text on an empty row changes nothing: the editor's commit is what happens.
      Exclusions()->item(1)->setText(c.typed.isEmpty() ? QStringLiteral("x") : c.typed);
      if (c.typed.isEmpty()) Exclusions()->item(1)->setText(c.typed);
      QCoreApplication::processEvents();
      QCoreApplication::processEvents();
      EXPECT_EQ(Rows(), QStringList{kept});
    }
    Options().ApplyBTNClick();
    EXPECT_EQ(Rows(), QStringList{kept});
    EXPECT_EQ(front->Settings().ExcludeList(), QStringList{kept});
    EXPECT_NE(OptionsBytes().find("EXCLUDE=" + kept.toStdString() + "\r\n"), std::string::npos);
    EXPECT_EQ(OptionsBytes().find("EXCLUDE=\r\n"), std::string::npos) << OptionsBytes();
  }
}

TEST_F(TabsTest, TheExclusionsTabHasAFolderChooserAndAHint) {
  StartUp();
  ShowTab("TabSheet5");
  EXPECT_TRUE(Control<QLabel>("ExcludeHint")->text().contains("Пример: /home/user/Видео"));
  // Cancelled: nothing added.
  Control<QPushButton>("ExcludeFolderBTN")->click();
  EXPECT_EQ(prompts.folder_requests.size(), 1);
  EXPECT_TRUE(Rows().isEmpty());
  // Chosen: added as a typed entry is, normalised and checked.
  prompts.folder = QString::fromStdString(work.MakeDir("videos") + "/./");
  Control<QPushButton>("ExcludeFolderBTN")->click();
  const QString videos = QString::fromStdString(work / "videos/");
  EXPECT_EQ(Rows(), QStringList{videos});
  EXPECT_EQ(front->Settings().ExcludeList(), QStringList{videos});
  // The home folder asks first; declined, it leaves no row.
  prompts.answer_yes = false;
  prompts.folder = QDir::homePath();
  Control<QPushButton>("ExcludeFolderBTN")->click();
  EXPECT_EQ(prompts.questions.size(), 1);
  EXPECT_EQ(Rows(), QStringList{videos});
  EXPECT_EQ(front->Settings().ExcludeList(), QStringList{videos});
}

TEST_F(TabsTest, TheScheduleTabAndTheMainPageSayTheNextRun) {
  StartUp();
  auto* main_label = form->findChild<QLabel*>(QStringLiteral("ScheduleLabel"));
  ASSERT_NE(main_label, nullptr);
  EXPECT_TRUE(main_label->isHidden());  // off
  const std::string area = work.MakeDir("area");
  SelectArea(area);
  front->Settings().SaveOptions(front->OptionsFile());
  QString when;
  ASSERT_TRUE(InOptions([&] {
    ShowTab("TabSheet6");
    auto* state = Control<QLabel>("ScheduleState");
    Control<QComboBox>("ScheduleKindBox")->setCurrentIndex(2);  // weekly
    Control<QComboBox>("ScheduleDayBox")->setCurrentIndex(6);   // Sunday
    Control<QTimeEdit>("ScheduleTimeEdit")->setTime(QTime(3, 5));
    when = TScheduleText::NextRunText(front->Settings().Values().schedule, true,
                                      QDateTime::currentDateTime());
    // No area yet: the run is said not to take place; the change waits for Apply.
    EXPECT_TRUE(state->text().contains("воскресенье")) << state->text().toStdString();
    EXPECT_TRUE(state->text().contains("не будет выполнена")) << state->text().toStdString();
    EXPECT_TRUE(state->text().contains("после нажатия «Принять»")) << state->text().toStdString();
    const auto found = Control<QListWidget>("SchedulePathList")
                           ->findItems(QString::fromStdString(area), Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1);
    found[0]->setCheckState(Qt::Checked);
    EXPECT_TRUE(state->text().startsWith(when)) << state->text().toStdString();
    Control<QComboBox>("ScheduleDayBox")->setCurrentIndex(0);  // Monday
    EXPECT_TRUE(state->text().contains("понедельник")) << state->text().toStdString();
    Control<QComboBox>("ScheduleDayBox")->setCurrentIndex(6);
    Control<QPushButton>("ApplyBTN")->click();
  }));
  // Applied: the main page shows the next run, and the tab the units' state beside it.
  EXPECT_FALSE(main_label->isHidden());
  EXPECT_EQ(main_label->text(), when);
  const QString shots = qEnvironmentVariable("TARVENOR_SCREENSHOT_DIR");
  if (!shots.isEmpty()) form->grab().save(shots + "/main-schedule.png");
  ASSERT_TRUE(InOptions([&] {
    EXPECT_EQ(Control<QLabel>("ScheduleState")->text(), when + "\n" + front->ScheduleStateText());
    // Off again: the main page no longer shows it.
    Control<QComboBox>("ScheduleKindBox")->setCurrentIndex(0);
    EXPECT_TRUE(Control<QLabel>("ScheduleState")
                    ->text()
                    .startsWith("Сканирование по расписанию выключено."));
    Control<QPushButton>("ApplyBTN")->click();
  }));
  EXPECT_TRUE(main_label->isHidden());
}

TEST_F(TabsTest, AddFolderBesideTheScanAreasOpensTheAddAreaDialog) {
  StartUp();
  auto* button = form->findChild<QPushButton*>(QStringLiteral("AddFolderBTN"));
  ASSERT_NE(button, nullptr);
  EXPECT_TRUE(button->isVisible());
  EXPECT_EQ(button->text(), "Добавить папку…");
  bool shown = false;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (QApplication::activeModalWidget() != &form->AddUserPathForm()) return;
    poll.stop();
    shown = true;
    form->AddUserPathForm().reject();
  });
  poll.start(5);
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_TRUE(shown);
}

// The window's registration step names the Nautilus script in the language the settings
// choose, and renames it when that choice changes.
TEST_F(TabsTest, TheNautilusScriptFollowsTheLanguageSetting) {
  StartUp();
  front->Settings().Set<&OptionsIni::register_sys_menu>(true);
  const std::string scripts = xdg / "data/nautilus/scripts/";
  struct Step {
    LanguageSetting setting;
    const char* present;
    const char* absent;
  } const steps[] = {
      {LanguageSetting::English, "Scan in Tarvenor...", "Сканировать в Tarvenor..."},
      {LanguageSetting::Auto, "Сканировать в Tarvenor...", "Scan in Tarvenor..."},  // C.UTF-8
  };
  for (const Step& step : steps) {
    front->Settings().Set<&OptionsIni::language>(step.setting);
    ASSERT_TRUE(front->ApplyOptions());
    EXPECT_TRUE(std::filesystem::is_regular_file(scripts + step.present)) << step.present;
    EXPECT_FALSE(std::filesystem::exists(scripts + step.absent)) << step.absent;
  }
}

}  // namespace
}  // namespace tarvenor::testing
