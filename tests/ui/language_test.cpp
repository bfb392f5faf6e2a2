// The choice of the texts' language from the LANGUAGE setting and the locale, and putting the
// English translation built into the program folder in effect.

#include "ui/language.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <string>

#include "tests/support/faulty_file_system.h"
#include "tests/support/temp_dir.h"

namespace tarvenor {
namespace {

using testing::FaultyFileSystem;
using testing::TempDir;

// Checks how the program settles on Russian or English: the setting is read from the options file,
// combined with the locale, and the result put in effect by a TTranslation object. That object
// changes state shared by the whole process, which ActiveLanguage and Qt's translate then reflect.
// The tests therefore keep it in an inner scope, so that the next check starts from Russian again.
constexpr TLanguage kRu = TLanguage::Russian;
constexpr TLanguage kEn = TLanguage::English;

// The first non-empty variable decides alone: with LC_MESSAGES "ru_RU.UTF-8" and LANG
// "en_GB.UTF-8", LANG is not considered and the result is Russian. No locale, C and POSIX also
// give Russian. The code before "_", "." or "@" must be exactly "ru", so "ru_UA@euro" is Russian
// and "rus" is English.
TEST(Language, AutoFollowsTheLocaleAndAFixedSettingWins) {
  struct Case {
    TLocaleEnv env;  // LC_ALL, LC_MESSAGES, LANG
    TLanguage automatic;
  } cases[] = {
      {{"", "", ""}, kRu},
      {{"", "", "C"}, kRu},
      {{"", "", "C.UTF-8"}, kRu},
      {{"", "", "POSIX"}, kRu},
      {{"", "", "ru_RU.UTF-8"}, kRu},
      {{"", "", "ru"}, kRu},
      {{"", "", "ru_UA@euro"}, kRu},
      {{"", "", "en_US.UTF-8"}, kEn},
      {{"", "", "de_DE.UTF-8"}, kEn},
      {{"", "", "uk_UA.UTF-8"}, kEn},
      {{"", "", "rus"}, kEn},  // not the code of Russian
      // LC_ALL before LC_MESSAGES before LANG; an empty one does not count.
      {{"C", "en_US.UTF-8", "en_US.UTF-8"}, kRu},
      {{"", "ru_RU.UTF-8", "en_GB.UTF-8"}, kRu},
      {{"", "fr_FR.UTF-8", "ru_RU.UTF-8"}, kEn},
      {{"de_DE.UTF-8", "ru_RU.UTF-8", "ru_RU.UTF-8"}, kEn},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env.lc_all + "|" + c.env.lc_messages + "|" + c.env.lang);
    EXPECT_EQ(ChooseLanguage(LanguageSetting::Auto, c.env), c.automatic);
    // A fixed setting is tried with all the rows, including those where the locale alone would
    // give the other language.
    EXPECT_EQ(ChooseLanguage(LanguageSetting::Russian, c.env), kRu);
    EXPECT_EQ(ChooseLanguage(LanguageSetting::English, c.env), kEn);
  }
}

TEST(Language, SettingIsReadFromTheSettingsFileAndIsAutoWhenItCannotBe) {
  TempDir dir;
  FaultyFileSystem fs;
  const std::string english = dir.Write("en.ini", "EXT=*.exe\r\nLANGUAGE=EN\r\n");
  const std::string russian = dir.Write("ru.ini", "LANGUAGE=RU\r\n");
  const std::string plain = dir.Write("plain.ini", "AUTOSAVEREPORT=ON\r\n");
  // The file does say EN, so Auto can only come from the failed read and not from its content.
  const std::string locked = dir.Write("locked.ini", "LANGUAGE=EN\r\n");
  fs.MakeUnreadable(locked);
  EXPECT_EQ(ReadLanguageSetting(fs, QString::fromStdString(english)), LanguageSetting::English);
  EXPECT_EQ(ReadLanguageSetting(fs, QString::fromStdString(russian)), LanguageSetting::Russian);
  EXPECT_EQ(ReadLanguageSetting(fs, QString::fromStdString(plain)), LanguageSetting::Auto);
  EXPECT_EQ(ReadLanguageSetting(fs, QString::fromStdString(locked)), LanguageSetting::Auto);
  EXPECT_EQ(ReadLanguageSetting(fs, QString::fromStdString(dir.path() + "none.ini")),
            LanguageSetting::Auto);
}

// Qt returns the source text itself when no installed translation has this context and text, so
// the Russian caption shows that none applies.
QString ScanCaptionText() {
  return QCoreApplication::translate("tarvenor::TScanControl", "Сканировать");
}

TEST(Language, EnglishTranslationIsInEffectWhileItLives) {
  EXPECT_EQ(ActiveLanguage(), kRu);
  {
    // Must be a named object: a temporary would be destroyed at the end of this statement and take
    // the translation with it.
    const TTranslation english(kEn, QStringLiteral(TARVENOR_TRANSLATIONS_DIR));
    EXPECT_EQ(english.Language(), kEn);
    EXPECT_EQ(ActiveLanguage(), kEn);
    EXPECT_EQ(ScanCaptionText(), QStringLiteral("Scan"));
    EXPECT_EQ(HelpFileName(ActiveLanguage()), QStringLiteral("Help.en.htm"));
  }
  EXPECT_EQ(ActiveLanguage(), kRu);
  EXPECT_EQ(ScanCaptionText(), QStringLiteral("Сканировать"));
  EXPECT_EQ(HelpFileName(ActiveLanguage()), QStringLiteral("Help.htm"));
}

// Language() tells what is in effect, not what was asked for: English wanted from an empty folder
// reports Russian.
TEST(Language, RussianOrAMissingTranslationKeepsTheSourceTexts) {
  TempDir empty;
  for (const auto& [wanted, folder] : {std::pair{kRu, QStringLiteral(TARVENOR_TRANSLATIONS_DIR)},
                                       std::pair{kEn, QString::fromStdString(empty.path())}}) {
    const TTranslation translation(wanted, folder);
    EXPECT_EQ(translation.Language(), kRu);
    EXPECT_EQ(ActiveLanguage(), kRu);
    EXPECT_EQ(ScanCaptionText(), QStringLiteral("Сканировать"));
  }
}

}  // namespace
}  // namespace tarvenor
