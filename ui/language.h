#pragma once
// The language of the window's texts. The source texts are Russian; English comes from the
// translation file "tarvenor_en.qm" in the program folder's translations/. The choice is made
// once, before the window is made: from the LANGUAGE setting, else from the locale.

#include <QLocale>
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

// The locale dates and numbers are written in: the user's (system) locale, except that a
// locale without a language ("C", "POSIX") writes them as the texts' language does.
QLocale FormattingLocale(TLanguage language, const QLocale& system);
// FormattingLocale of the texts in effect and the process's locale.
QLocale DisplayLocale();
// A count or a size as DisplayLocale writes it ("12 345", "12,345").
QString NumberText(qint64 number);
// A local date and time as DisplayLocale writes it, short ("17.12.2026 14:05", "12/17/26 2:05 PM").
QString DateTimeText(qint64 seconds_since_epoch);

// Qt's own translations of its standard texts (the buttons of message boxes and dialogs) in
// the language: "qtbase_ru" from Qt's translations folder for Russian; English is Qt's own.
// False when the file is not there (the standard texts then stay English).
bool LoadQtTranslation(QTranslator& translator, TLanguage language,
                       const QString& qt_translations_folder);

// Puts a language's texts in effect for the application while it lives (one at a time): ours
// and Qt's own. English loads translations_folder + "tarvenor_en.qm"; when that file cannot be
// loaded the texts stay Russian, and Language() says so. Qt's standard texts follow the
// language chosen (LoadQtTranslation from qt_translations_folder, by default Qt's own).
class TTranslation {
 public:
  TTranslation(TLanguage wanted, const QString& translations_folder,
               const QString& qt_translations_folder = QtTranslationsFolder());
  ~TTranslation();
  TTranslation(const TTranslation&) = delete;
  TTranslation& operator=(const TTranslation&) = delete;

  TLanguage Language() const { return language_; }
  // Qt's translations folder as Qt was built (Debian: /usr/share/qt6/translations).
  static QString QtTranslationsFolder();

 private:
  QTranslator translator_;
  QTranslator qt_translator_;
  bool qt_installed_ = false;
  TLanguage language_ = TLanguage::Russian;
};

// The language whose texts are in effect: that of the living TTranslation, Russian without one.
TLanguage ActiveLanguage();

}  // namespace tarvenor
