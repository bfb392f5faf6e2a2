#pragma once
// "Options.ini", the settings file in the program's folder: the settings it holds with their
// defaults, and its text format. The window reads and writes it, tarvenor-scan reads its
// filter. No Qt and no file access: callers read and write the bytes themselves.

#include <string>
#include <string_view>
#include <vector>

#include "settings/schedule.h"

namespace tarvenor {

inline constexpr const char* kOptionsFileName = "Options.ini";

// The language of the window's texts (key LANGUAGE): from the locale, or fixed. It takes effect
// from the next start, as the texts are chosen before the window is made.
enum class LanguageSetting { Auto, Russian, English };

// The default of QUARANTINEDAYS, and the values it takes: at least a day (0 would empty the
// quarantine at every start of the window), at most about 100 years.
inline constexpr int kDefaultQuarantineDays = 30;
inline constexpr int kMinQuarantineDays = 1;
inline constexpr int kMaxQuarantineDays = 36500;

// The defaults and ranges of HISTORYMAX (scans kept in the history) and HISTORYDAYS (days a
// scan is kept).
inline constexpr int kDefaultHistoryMax = 100;
inline constexpr int kMaxHistoryMax = 100000;
inline constexpr int kDefaultHistoryDays = 90;
inline constexpr int kMaxHistoryDays = 36500;

// The defaults and ranges of the limits on a look inside one file's containers: nesting depth
// (MAXDEPTH), decoded size in MiB (MAXSIZE), members (MAXFILES) and seconds (MAXTIME).
inline constexpr int kDefaultContainerDepth = 8;
inline constexpr int kMaxContainerDepth = 1000;
inline constexpr int kDefaultContainerSizeMib = 1024;
inline constexpr int kMaxContainerSizeMib = 999999;
inline constexpr int kDefaultContainerFiles = 100000;
inline constexpr int kMaxContainerFiles = 999999;
inline constexpr int kDefaultContainerSeconds = 60;
inline constexpr int kMaxContainerSeconds = 86400;

// The settings the file holds; texts are UTF-8 here and code page 1251 in the file. The initial
// values are the defaults of a first start. A new setting is a member here and a row of the key
// table in options_ini.cpp.
struct OptionsIni {
  bool auto_save_report = false;
  std::string report_save_path = "TRReport.Log";
  bool display_scn_files = false;
  bool register_sys_menu = false;
  std::vector<std::string> ext_list = {"*.exe", "*.dll", "*.com", "*.scr", "*.bat"};
  std::vector<std::string> path_list;
  LanguageSetting language = LanguageSetting::Auto;
  // Paths scans pass over (key EXCLUDE, one line per entry; see settings/exclusions.h).
  std::vector<std::string> exclude_list;
  // Quarantine entries older than this many days are purged (key QUARANTINEDAYS).
  int quarantine_days = kDefaultQuarantineDays;
  // The scheduled scan (key SCHEDULE), its areas (SCHEDULEPATH, one line per area) and whether
  // it quarantines what it finds (SCHEDULEQUARANTINE).
  Schedule schedule;
  std::vector<std::string> schedule_paths;
  bool schedule_quarantine = false;
  // The history keeps at most this many scans (HISTORYMAX), none older than HISTORYDAYS days.
  int history_max = kDefaultHistoryMax;
  int history_days = kDefaultHistoryDays;
  // Look inside containers (key ARCHIVES).
  bool archives = true;
  // Walks examine every file whatever the filter (key ALLFILES).
  bool all_files = false;
  // The limits of a look inside one file's containers, all nesting levels together (keys
  // MAXDEPTH, MAXSIZE in MiB, MAXFILES, MAXTIME in seconds).
  int container_depth = kDefaultContainerDepth;
  int container_size_mib = kDefaultContainerSizeMib;
  int container_files = kDefaultContainerFiles;
  int container_seconds = kDefaultContainerSeconds;
  // Report potentially unwanted programs too (key DETECTPUA): the records compiled from the
  // open-source scanner's .hdu, .ndu and kin.
  bool detect_unwanted = false;
  // Walks a person starts also examine programs, scripts and containers the filter passes
  // over, told by their first bytes (key CONTENTTYPES).
  bool content_types = true;
  bool operator==(const OptionsIni&) const = default;
};

// The text of a line before its first "=" (the whole line when it holds none).
std::string GetOptName(std::string_view line);
// The text of a line after its first "=", possibly empty (empty when it holds none).
std::string GetOptValue(std::string_view line);

// Empties every list setting. A load does so before it opens the file, so a file that cannot
// be read leaves the lists empty and the other settings as they were.
void ClearOptionLists(OptionsIni& options);

// Applies the lines of a settings file (code page 1251 bytes; lines end at CR LF, a lone CR or
// a lone LF) to options. Every list is emptied first; then, in file order, each line with a
// known key sets its setting or adds to its list: a flag is on only for the exact value "ON",
// a text takes the whole value (further "=" included), a choice takes the choice its value
// names exactly ("AUTO", "RU", "EN" for LANGUAGE; ParseSchedule's forms for SCHEDULE) and its
// default for any other value, a number takes its value when it is decimal digits alone within
// its range, else its default. Keys compare
// exactly (case and blanks count); lines without "=" and unknown keys are skipped. Settings the
// file does not name keep the values they had.
void ApplyOptionsIni(std::string_view bytes, OptionsIni& options);

// The file's lines in file order, UTF-8, without line ends: the four single settings, one
// "EXT=" line per filter entry and one "PATH=" line per area, then each later key whose value
// differs from its default ("LANGUAGE=RU", one "EXCLUDE=" line per exclusion,
// "QUARANTINEDAYS=7", "SCHEDULE=DAILY 03:00", one "SCHEDULEPATH=" line per scheduled area,
// "SCHEDULEQUARANTINE=ON", "HISTORYMAX=20", "HISTORYDAYS=7", "ARCHIVES=OFF", "ALLFILES=ON",
// "MAXDEPTH=4", "MAXSIZE=256", "MAXFILES=5000", "MAXTIME=30", "DETECTPUA=ON",
// "CONTENTTYPES=OFF"). For the defaults these are the nine lines of a first start.
std::vector<std::string> OptionLines(const OptionsIni& options);

// The whole file: OptionLines in code page 1251 with CR LF after every line. A character code
// page 1251 cannot hold becomes "?"; texts are refused where they are entered so none arrive.
std::string OptionsIniBytes(const OptionsIni& options);

}  // namespace tarvenor
