/*
 * Turns the bytes of the settings file into an OptionsIni and back, driven by one table that ties
 * each key to a member of the struct. Reading and writing both visit the table's member pointers,
 * and the member's type picks how a value is parsed or printed, so the two sides have to stay each
 * other's inverse. Values are UTF-8 in memory; the code page is converted on the way in for each
 * value and on the way out for all lines together.
 */
#include "settings/options_ini.h"

#include <type_traits>
#include <variant>

#include "codec/cp1251.h"
#include "settings/text_lines.h"

namespace tarvenor {
namespace {

using Flag = bool OptionsIni::*;
using Text = std::string OptionsIni::*;
using List = std::vector<std::string> OptionsIni::*;
using Language = LanguageSetting OptionsIni::*;
using Number = int OptionsIni::*;
using ScheduleMember = Schedule OptionsIni::*;

enum class Written { Always, WhenNotDefault };

// One row of the table. The alternative held in setting fixes the value's kind, so a new kind
// needs a branch in both visitors below; the number range is read for int members only.
struct OptionKey {
  const char* name;
  std::variant<Flag, Text, List, Language, Number, ScheduleMember> setting;
  Written written = Written::Always;
  int min_number = 0;  // the range of a number
  int max_number = 0;
};

// Every key of the file, in the order the file is written. The first six are always written,
// as every reader of the format expects them. A key added later goes at the end and is written
// only when its value differs from its default, so a file of defaults stays the same nine
// lines; readers that do not know it skip it, so files still move both ways.
const OptionKey kKeys[] = {
    {"AUTOSAVEREPORT", &OptionsIni::auto_save_report},
    {"AUTOSAVEREPORTTO", &OptionsIni::report_save_path},
    {"DISPLAYSCANFILES", &OptionsIni::display_scn_files},
    {"REGISTERSYSMENU", &OptionsIni::register_sys_menu},
    {"EXT", &OptionsIni::ext_list},
    {"PATH", &OptionsIni::path_list},
    {"LANGUAGE", &OptionsIni::language, Written::WhenNotDefault},
    {"EXCLUDE", &OptionsIni::exclude_list, Written::WhenNotDefault},
    {"QUARANTINEDAYS", &OptionsIni::quarantine_days, Written::WhenNotDefault, kMinQuarantineDays,
     kMaxQuarantineDays},
    {"SCHEDULE", &OptionsIni::schedule, Written::WhenNotDefault},
    {"SCHEDULEPATH", &OptionsIni::schedule_paths, Written::WhenNotDefault},
    {"SCHEDULEQUARANTINE", &OptionsIni::schedule_quarantine, Written::WhenNotDefault},
    {"HISTORYMAX", &OptionsIni::history_max, Written::WhenNotDefault, 1, kMaxHistoryMax},
    {"HISTORYDAYS", &OptionsIni::history_days, Written::WhenNotDefault, 1, kMaxHistoryDays},
    {"ARCHIVES", &OptionsIni::archives, Written::WhenNotDefault},
    {"ALLFILES", &OptionsIni::all_files, Written::WhenNotDefault},
    {"MAXDEPTH", &OptionsIni::container_depth, Written::WhenNotDefault, 1, kMaxContainerDepth},
    {"MAXSIZE", &OptionsIni::container_size_mib, Written::WhenNotDefault, 1, kMaxContainerSizeMib},
    {"MAXFILES", &OptionsIni::container_files, Written::WhenNotDefault, 1, kMaxContainerFiles},
    {"MAXTIME", &OptionsIni::container_seconds, Written::WhenNotDefault, 1, kMaxContainerSeconds},
    {"DETECTPUA", &OptionsIni::detect_unwanted, Written::WhenNotDefault},
    {"CONTENTTYPES", &OptionsIni::content_types, Written::WhenNotDefault},
};

// The values of LANGUAGE, in the order of LanguageSetting.
constexpr const char* kLanguageWords[] = {"AUTO", "RU", "EN"};

// The index of the word is cast straight to the enum, so kLanguageWords and LanguageSetting must
// keep the same order: "EN" is at index 2, which is English.
LanguageSetting LanguageOf(const std::string& word) {
  for (int i = 0; i < 3; ++i)
    if (word == kLanguageWords[i]) return static_cast<LanguageSetting>(i);
  return OptionsIni{}.language;
}

// A number value: decimal digits alone, min_value to max_value; anything else fallback.
int NumberOf(const std::string& text, int min_value, int max_value, int fallback) {
  // Six digits at most keep the sum below far from int overflow and still reach the largest limit,
  // 999999. Length counts before value, so "0000007" falls back although 7 may be in range.
  if (text.empty() || text.size() > 6) return fallback;
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return fallback;
    value = value * 10 + (c - '0');
  }
  return value >= min_value && value <= max_value ? value : fallback;
}

const OptionKey* FindKey(std::string_view name) {
  for (const OptionKey& key : kKeys)
    if (name == key.name) return &key;
  return nullptr;
}

}  // namespace

std::string GetOptName(std::string_view line) {
  // Without "=" find gives npos, and substr then takes the whole line.
  return std::string(line.substr(0, line.find('=')));
}

std::string GetOptValue(std::string_view line) {
  const std::size_t eq = line.find('=');
  return eq == std::string_view::npos ? std::string() : std::string(line.substr(eq + 1));
}

void ClearOptionLists(OptionsIni& options) {
  // get_if gives null for rows of another kind. It points at the stored member pointer, hence the
  // two stars: one reaches the member pointer, the other applies it to options.
  for (const OptionKey& key : kKeys)
    if (const List* list = std::get_if<List>(&key.setting)) (options.**list).clear();
}

void ApplyOptionsIni(std::string_view bytes, OptionsIni& options) {
  static const OptionsIni kDefaults;
  // Lists are appended to below, so without this a second load would add to the entries of the
  // first. It also drops the default filter: a file without EXT lines leaves ext_list empty.
  ClearOptionLists(options);
  for (const std::string& line : SplitLines(bytes)) {
    if (line.find('=') == std::string::npos) continue;
    const OptionKey* key = FindKey(GetOptName(line));
    if (key == nullptr) continue;
    // Only the value is converted; the key was compared as raw bytes.
    const std::string value = Cp1251ToUtf8(GetOptValue(line));
    std::visit(
        [&](auto member) {
          auto& setting = options.*member;
          using Setting = std::decay_t<decltype(setting)>;
          if constexpr (std::is_same_v<Setting, bool>) {
            setting = value == "ON";
          } else if constexpr (std::is_same_v<Setting, std::string>) {
            setting = value;
          } else if constexpr (std::is_same_v<Setting, LanguageSetting>) {
            setting = LanguageOf(value);
          } else if constexpr (std::is_same_v<Setting, int>) {
            // A bad number gives the default, not the value options held before: "HISTORYMAX=0" is
            // below the minimum of 1 and sets 100, even when 20 was set.
            setting = NumberOf(value, key->min_number, key->max_number, kDefaults.*member);
          } else if constexpr (std::is_same_v<Setting, Schedule>) {
            setting = ParseSchedule(value).value_or(kDefaults.*member);
          } else {
            // Lists take one entry per line, in file order, with repeated and empty values kept.
            // For the other kinds a repeated key overwrites, so its last line wins.
            setting.push_back(value);
          }
        },
        key->setting);
  }
}

std::vector<std::string> OptionLines(const OptionsIni& options) {
  static const OptionsIni kDefaults;
  std::vector<std::string> lines;
  for (const OptionKey& key : kKeys) {
    const std::string prefix = std::string(key.name) + "=";
    std::visit(
        [&](auto member) {
          const auto& setting = options.*member;
          using Setting = std::decay_t<decltype(setting)>;
          // This return leaves only the lambda; the loop goes on with the next key. Lists are
          // compared whole, so one changed entry writes them all.
          if (key.written == Written::WhenNotDefault && setting == kDefaults.*member) return;
          if constexpr (std::is_same_v<Setting, bool>) {
            lines.push_back(prefix + (setting ? "ON" : "OFF"));
          } else if constexpr (std::is_same_v<Setting, std::string>) {
            lines.push_back(prefix + setting);
          } else if constexpr (std::is_same_v<Setting, LanguageSetting>) {
            lines.push_back(prefix + kLanguageWords[static_cast<int>(setting)]);
          } else if constexpr (std::is_same_v<Setting, int>) {
            lines.push_back(prefix + std::to_string(setting));
          } else if constexpr (std::is_same_v<Setting, Schedule>) {
            lines.push_back(prefix + ScheduleText(setting));
          } else {
            // An empty list writes no line, and it reads back as empty because a load clears the
            // lists first.
            for (const std::string& entry : setting) lines.push_back(prefix + entry);
          }
        },
        key.setting);
  }
  return lines;
}

std::string OptionsIniBytes(const OptionsIni& options) { return Cp1251Lines(OptionLines(options)); }

}  // namespace tarvenor
