#pragma once
// The language of the window's texts. The source texts are Russian; English comes from the
// translation file "tarvenor_en.qm" in the program folder's translations/. The choice is made
// once, before the window is made: from the LANGUAGE setting, else from the locale.

#include <QString>
#include <QTranslator>
#include <string>

#include "platform/file_system.h"
#include "settings/options_ini.h"

namespace tarvenor {

enum class TLanguage { Russian, English };

// The locale variables that name the language of messages, as the C library reads them.
struct TLocaleEnv {
  std::string lc_all;
  std::string lc_messages;
  std::string lang;
};
TLocaleEnv LocaleEnvOfProcess();

// A fixed setting wins. With Auto the locale decides: the first non-empty of LC_ALL,
// LC_MESSAGES and LANG; a locale whose language is Russian ("ru", "ru_RU.UTF-8", ...), no
// locale at all, "C", "C.UTF-8" and "POSIX" keep the Russian texts; any other language
// ("en_US.UTF-8", "de_DE.UTF-8", "uk_UA", ...) gets English.
TLanguage ChooseLanguage(LanguageSetting setting, const TLocaleEnv& env);

// The LANGUAGE setting of the settings file; Auto when the file cannot be read.
LanguageSetting ReadLanguageSetting(platform::FileSystem& fs, const QString& options_file);

// The help file of a language, beside the program: "Help.htm" or "Help.en.htm".
QString HelpFileName(TLanguage language);

// Puts a language's texts in effect for the application while it lives (one at a time).
// Russian needs nothing. English loads translations_folder + "tarvenor_en.qm"; when that file
// cannot be loaded the texts stay Russian, and Language() says so.
class TTranslation {
 public:
  TTranslation(TLanguage wanted, const QString& translations_folder);
  ~TTranslation();
  TTranslation(const TTranslation&) = delete;
  TTranslation& operator=(const TTranslation&) = delete;

  TLanguage Language() const { return language_; }

 private:
  QTranslator translator_;
  TLanguage language_ = TLanguage::Russian;
};

// The language whose texts are in effect: that of the living TTranslation, Russian without one.
TLanguage ActiveLanguage();

}  // namespace tarvenor
