#include "ui/language.h"

#include <QCoreApplication>
#include <system_error>

namespace tarvenor {
namespace {

TLanguage active_language = TLanguage::Russian;

std::string EnvValue(const char* name) { return qEnvironmentVariable(name).toStdString(); }

// The language part of a locale name: the text before its territory, code set or modifier.
std::string LanguagePart(const std::string& locale) {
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

TTranslation::TTranslation(TLanguage wanted, const QString& translations_folder) {
  if (wanted == TLanguage::English &&
      translator_.load(QStringLiteral("tarvenor_en.qm"), translations_folder) &&
      QCoreApplication::installTranslator(&translator_)) {
    language_ = TLanguage::English;
  }
  active_language = language_;
}

TTranslation::~TTranslation() {
  if (language_ != TLanguage::Russian) QCoreApplication::removeTranslator(&translator_);
  active_language = TLanguage::Russian;
}

TLanguage ActiveLanguage() { return active_language; }

}  // namespace tarvenor
