/*
 * Decides whether the window speaks Russian or English and installs the matching translators.
 * ChooseLanguage works out the wanted language from the setting and the locale variables, and
 * TTranslation tries to put it in effect. What it achieved is kept in active_language, which
 * DisplayLocale reads to format numbers and dates.
 */
#include "ui/language.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLibraryInfo>
#include <system_error>

namespace tarvenor {
namespace {

// Written only by TTranslation's constructor and destructor.
TLanguage active_language = TLanguage::Russian;

std::string EnvValue(const char* name) { return qEnvironmentVariable(name).toStdString(); }

// The language part of a locale name: the text before its territory, code set or modifier.
std::string LanguagePart(const std::string& locale) {
  // "ru_RU.UTF-8" gives "ru" and "C.UTF-8" gives "C"; without a separator the search returns npos
  // and the whole name is kept.
  return locale.substr(0, locale.find_first_of("_.@"));
}

}  // namespace

TLocaleEnv LocaleEnvOfProcess() {
  return {EnvValue("LC_ALL"), EnvValue("LC_MESSAGES"), EnvValue("LANG")};
}

TLanguage ChooseLanguage(LanguageSetting setting, const TLocaleEnv& env) {
  if (setting == LanguageSetting::Russian) return TLanguage::Russian;
  if (setting == LanguageSetting::English) return TLanguage::English;
  std::string locale = env.lc_all;
  if (locale.empty()) locale = env.lc_messages;
  if (locale.empty()) locale = env.lang;
  const std::string language = LanguagePart(locale);
  if (language.empty() || language == "C" || language == "POSIX" || language == "ru")
    return TLanguage::Russian;
  return TLanguage::English;
}

// When the read fails, nothing is applied and the default of a fresh OptionsIni is returned.
LanguageSetting ReadLanguageSetting(platform::FileSystem& fs, const QString& options_file) {
  OptionsIni options;
  std::string bytes;
  std::error_code error;
  if (fs.ReadWholeFile(options_file.toStdString(), bytes, error)) ApplyOptionsIni(bytes, options);
  return options.language;
}

QString HelpFileName(TLanguage language) {
  return language == TLanguage::English ? QStringLiteral("Help.en.htm")
                                        : QStringLiteral("Help.htm");
}

QLocale FormattingLocale(TLanguage language, const QLocale& system) {
  // A real system locale wins over the texts' language: English texts under a German locale still
  // get German dates and numbers.
  if (system.language() != QLocale::C) return system;
  return language == TLanguage::English ? QLocale(QLocale::English, QLocale::UnitedStates)
                                        : QLocale(QLocale::Russian, QLocale::Russia);
}

QLocale DisplayLocale() { return FormattingLocale(active_language, QLocale::system()); }

QString NumberText(qint64 number) { return DisplayLocale().toString(number); }

QString DateTimeText(qint64 seconds_since_epoch) {
  return DisplayLocale().toString(QDateTime::fromSecsSinceEpoch(seconds_since_epoch),
                                  QLocale::ShortFormat);
}

bool LoadQtTranslation(QTranslator& translator, TLanguage language,
                       const QString& qt_translations_folder) {
  if (language != TLanguage::Russian) return false;
  return translator.load(QStringLiteral("qtbase_ru"), qt_translations_folder);
}

QString TTranslation::QtTranslationsFolder() {
  return QLibraryInfo::path(QLibraryInfo::TranslationsPath);
}

TTranslation::TTranslation(TLanguage wanted, const QString& translations_folder,
                           const QString& qt_translations_folder) {
  // The order matters: the translator is installed only once its file has loaded, and language_
  // leaves Russian only when both succeed.
  if (wanted == TLanguage::English &&
      translator_.load(QStringLiteral("tarvenor_en.qm"), translations_folder) &&
      QCoreApplication::installTranslator(&translator_)) {
    language_ = TLanguage::English;
  }
  // Qt's texts in the language ours are in, so a Russian window has no English buttons.
  qt_installed_ = LoadQtTranslation(qt_translator_, language_, qt_translations_folder) &&
                  QCoreApplication::installTranslator(&qt_translator_);
  active_language = language_;
}

TTranslation::~TTranslation() {
  // language_ is other than Russian exactly when translator_ was installed, so it serves as that
  // translator's flag; qt_installed_ does the same for Qt's.
  if (language_ != TLanguage::Russian) QCoreApplication::removeTranslator(&translator_);
  if (qt_installed_) QCoreApplication::removeTranslator(&qt_translator_);
  active_language = TLanguage::Russian;
}

TLanguage ActiveLanguage() { return active_language; }

}  // namespace tarvenor
