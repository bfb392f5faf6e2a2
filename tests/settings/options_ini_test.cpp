/*
 * Checks how settings become the bytes of an options file and how such bytes are read back.
 * OptionLines gives the text lines and OptionsIniBytes the encoded file, while ApplyOptionsIni
 * reads a file into settings that already hold values, so the tests vary both the file and what
 * was held before. Round trips compare whole OptionsIni objects, and tables of short files pin the
 * rules for flags, lists, numbers, the language and the schedule.
 */
#include "settings/options_ini.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tarvenor {
namespace {

using Lines = std::vector<std::string>;

// Neither half is trimmed, and only the first '=' divides: "KEY ==x" gives the name "KEY " with
// its space and the value "=x". A line that starts with '=' has an empty name.
TEST(OptLine, NameAndValueSplitAtTheFirstEquals) {
  struct Case {
    std::string line, name, value;
  } cases[] = {
      {"EXT=*.exe", "EXT", "*.exe"},
      {"PATH=/data/a=b/", "PATH", "/data/a=b/"},
      {"AUTOSAVEREPORTTO=", "AUTOSAVEREPORTTO", ""},
      {"=value", "", "value"},
      {"KEY ==x", "KEY ", "=x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetOptName(c.line), c.name) << c.line;
    EXPECT_EQ(GetOptValue(c.line), c.value) << c.line;
  }
}

// Compared as bytes, so the CRLF after the last line counts as well. The default masks take one
// EXT line each, and there is no PATH line.
TEST(OptionsIni, DefaultsAreTheNineLinesOfAFirstStart) {
  EXPECT_EQ(OptionsIniBytes(OptionsIni{}),
            "AUTOSAVEREPORT=OFF\r\nAUTOSAVEREPORTTO=TRReport.Log\r\nDISPLAYSCANFILES=OFF\r\n"
            "REGISTERSYSMENU=OFF\r\nEXT=*.exe\r\nEXT=*.dll\r\nEXT=*.com\r\nEXT=*.scr\r\n"
            "EXT=*.bat\r\n");
}

TEST(OptionsIni, EverySettingIsWrittenInFileOrderAndReadsBack) {
  OptionsIni options;
  options.auto_save_report = true;
  options.report_save_path = "/var/отчет.log";
  options.display_scn_files = true;
  options.register_sys_menu = true;
  // An empty mask and a repeated one are real entries: four entries must give four EXT lines,
  // neither dropped nor merged.
  options.ext_list = {"*.EXE", "", "*.js", "*.js"};
  // The '=' inside the first path survives the read because only the first '=' of "PATH=/a=b/"
  // ends the key.
  options.path_list = {"/a=b/", "/нет/"};
  EXPECT_EQ(OptionLines(options),
            Lines({"AUTOSAVEREPORT=ON", "AUTOSAVEREPORTTO=/var/отчет.log", "DISPLAYSCANFILES=ON",
                   "REGISTERSYSMENU=ON", "EXT=*.EXE", "EXT=", "EXT=*.js", "EXT=*.js", "PATH=/a=b/",
                   "PATH=/нет/"}));
  const std::string bytes = OptionsIniBytes(options);
  // OptionLines keeps UTF-8, but the file is in code page 1251, so the five Cyrillic letters of
  // the name take one byte each.
  EXPECT_NE(bytes.find("AUTOSAVEREPORTTO=/var/\xEE\xF2\xF7\xE5\xF2.log\r\n"), std::string::npos);
  OptionsIni loaded;
  ApplyOptionsIni(bytes, loaded);
  // The loaded object began with the default masks, so equality also shows that reading replaces a
  // list instead of adding to it.
  EXPECT_EQ(loaded, options);
}

// Each case reads a file into settings that start from the defaults.
TEST(OptionsIni, ReadingFollowsEveryParsingRule) {
  // A case states all six settings, also those its file does not name: flags then stay off and the
  // report path stays "TRReport.Log", but both lists are expected empty, because a load clears
  // even the default masks.
  struct Case {
    const char* what;
    std::string file;
    bool auto_save, display, register_menu;
    std::string report_path;
    // {""} and {} differ: a line "EXT=" adds one empty mask, while a file without EXT lines leaves
    // no mask.
    Lines exts;
    Lines paths;
  } cases[] = {
      {"only exact ON is on",
       "AUTOSAVEREPORT=ON\r\nDISPLAYSCANFILES=on\r\nREGISTERSYSMENU=ON \r\n",
       true,
       false,
       false,
       "TRReport.Log",
       {},
       {}},
      {"On and empty are off",
       "AUTOSAVEREPORT=On\nDISPLAYSCANFILES=\n",
       false,
       false,
       false,
       "TRReport.Log",
       {},
       {}},
      {"keys are case-sensitive and untrimmed",
       "autosavereport=ON\r\nAUTOSAVEREPORT =ON\r\n EXT=*.a\r\next=*.b\r\nEXT=*.c\r\n",
       false,
       false,
       false,
       "TRReport.Log",
       {"*.c"},
       {}},
      {"later flag lines win, list lines add up",
       "AUTOSAVEREPORT=ON\r\nAUTOSAVEREPORT=OFF\r\nAUTOSAVEREPORTTO=a.log\r\n"
       "AUTOSAVEREPORTTO=b.log\r\nEXT=*.x\r\nEXT=*.x\r\nPATH=/p/\r\nPATH=/p/\r\n",
       false,
       false,
       false,
       "b.log",
       {"*.x", "*.x"},
       {"/p/", "/p/"}},
      {"empty values", "EXT=\r\nAUTOSAVEREPORTTO=\r\n", false, false, false, "", {""}, {}},
      {"a path keeps every later '='",
       "PATH=/srv/a=b=c/\r\n",
       false,
       false,
       false,
       "TRReport.Log",
       {},
       {"/srv/a=b=c/"}},
      {"lone CR, lone LF and a last line without end",
       "EXT=*.1\rEXT=*.2\nEXT=*.3\r\nDISPLAYSCANFILES=ON",
       false,
       true,
       false,
       "TRReport.Log",
       {"*.1", "*.2", "*.3"},
       {}},
      {"blank lines, lines without '=' and unknown keys are skipped",
       "\r\n\r\njunk\r\nOTHER=1\r\nEXT=*.ok\r\n\r\n",
       false,
       false,
       false,
       "TRReport.Log",
       {"*.ok"},
       {}},
      {"code page 1251 text",
       "PATH=/\xE4\xE0\xED\xED\xFB\xE5/\r\nEXT=*.\xF2\xE5\xF1\xF2\r\n",
       false,
       false,
       false,
       "TRReport.Log",
       {"*.тест"},
       {"/данные/"}},
  };
  for (const Case& c : cases) {
    OptionsIni options;
    // CR, LF and CRLF each end a line, so "EXT=*.1\rEXT=*.2\nEXT=*.3\r\n" gives three masks, and
    // text after the last line end is still read as a line.
    ApplyOptionsIni(c.file, options);
    SCOPED_TRACE(c.what);
    EXPECT_EQ(options.auto_save_report, c.auto_save);
    EXPECT_EQ(options.display_scn_files, c.display);
    EXPECT_EQ(options.register_sys_menu, c.register_menu);
    EXPECT_EQ(options.report_save_path, c.report_path);
    EXPECT_EQ(options.ext_list, c.exts);
    EXPECT_EQ(options.path_list, c.paths);
  }
}

TEST(OptionsIni, SettingsTheFileDoesNotNameKeepTheirValuesButListsStartEmpty) {
  OptionsIni options;
  options.auto_save_report = true;
  options.report_save_path = "/tmp/r.log";
  options.path_list = {"/x/"};
  // The file has one EXT line and nothing else. The flag and report path set above must survive,
  // the default masks must give way to "*.a", and the path list must become empty although no PATH
  // line is present.
  ApplyOptionsIni("EXT=*.a\r\n", options);
  EXPECT_TRUE(options.auto_save_report);
  EXPECT_EQ(options.report_save_path, "/tmp/r.log");
  EXPECT_EQ(options.ext_list, Lines({"*.a"}));
  EXPECT_TRUE(options.path_list.empty());
}

// The keys added after the original format, in the order the file writes them: each with a
// value other than its default and the lines that value writes. A key added to the file gets a
// row here.
struct LaterKey {
  // Only labels a failed expectation; the key that is really compared is the one spelled in lines.
  const char* name;
  // A lambda without captures converts to this plain pointer, so one setter can run both on fresh
  // settings and on the settings that collect every row.
  void (*set)(OptionsIni&);
  // The exact bytes expected, line ends included; a list setting needs one line per entry.
  std::string lines;
};
// Row order is part of the check, since the rows' lines are joined in this order and compared with
// the whole file.
const LaterKey kLaterKeys[] = {
    {"LANGUAGE", [](OptionsIni& o) { o.language = LanguageSetting::English; }, "LANGUAGE=EN\r\n"},
    {"EXCLUDE",
     [](OptionsIni& o) {
       o.exclude_list = {"/home/u/VMs", "node_modules", "/srv/**/cache"};
     },
     "EXCLUDE=/home/u/VMs\r\nEXCLUDE=node_modules\r\nEXCLUDE=/srv/**/cache\r\n"},
    {"QUARANTINEDAYS", [](OptionsIni& o) { o.quarantine_days = 7; }, "QUARANTINEDAYS=7\r\n"},
    {"SCHEDULE",
     [](OptionsIni& o) {
       // The numbers are weekday, hour and minute. Weekdays count from Monday as 0, so 6, 3, 5 is
       // written as "Sun 03:05".
       o.schedule = {Schedule::Kind::Weekly, 6, 3, 5};
     },
     "SCHEDULE=WEEKLY Sun 03:05\r\n"},
    {"SCHEDULEPATH",
     [](OptionsIni& o) {
       // The folder name is UTF-8 here and one byte per letter in the expected line, so this row
       // also covers the encoding of a later key.
       o.schedule_paths = {"/home/u/", "/mnt/Данные/"};
     },
     "SCHEDULEPATH=/home/u/\r\nSCHEDULEPATH=/mnt/\xC4\xE0\xED\xED\xFB\xE5/\r\n"},
    {"SCHEDULEQUARANTINE", [](OptionsIni& o) { o.schedule_quarantine = true; },
     "SCHEDULEQUARANTINE=ON\r\n"},
    {"HISTORYMAX", [](OptionsIni& o) { o.history_max = 20; }, "HISTORYMAX=20\r\n"},
    {"HISTORYDAYS", [](OptionsIni& o) { o.history_days = 365; }, "HISTORYDAYS=365\r\n"},
    {"ARCHIVES", [](OptionsIni& o) { o.archives = false; }, "ARCHIVES=OFF\r\n"},
    {"ALLFILES", [](OptionsIni& o) { o.all_files = true; }, "ALLFILES=ON\r\n"},
    {"MAXDEPTH", [](OptionsIni& o) { o.container_depth = 3; }, "MAXDEPTH=3\r\n"},
    {"MAXSIZE", [](OptionsIni& o) { o.container_size_mib = 256; }, "MAXSIZE=256\r\n"},
    {"MAXFILES", [](OptionsIni& o) { o.container_files = 5000; }, "MAXFILES=5000\r\n"},
    {"MAXTIME", [](OptionsIni& o) { o.container_seconds = 30; }, "MAXTIME=30\r\n"},
    {"DETECTPUA", [](OptionsIni& o) { o.detect_unwanted = true; }, "DETECTPUA=ON\r\n"},
    {"CONTENTTYPES", [](OptionsIni& o) { o.content_types = false; }, "CONTENTTYPES=OFF\r\n"},
};

// A later key is written after the original format's lines, and only when its value differs
// from its default, so a file of defaults keeps its nine lines; each reads back as written.
TEST(OptionsIni, LaterKeysAreWrittenLastInKeyOrderAndOnlyWhenNotDefault) {
  const std::string defaults = OptionsIniBytes(OptionsIni{});
  OptionsIni all;
  std::string all_lines;
  for (const LaterKey& key : kLaterKeys) {
    // Each alone, so none is written because another differs.
    OptionsIni one;
    key.set(one);
    const std::string bytes = OptionsIniBytes(one);
    // Because the row's lines must follow the unchanged default bytes, a setter that chose the
    // default value would fail here: nothing would be written for it.
    EXPECT_EQ(bytes, defaults + key.lines) << key.name;
    // A load starts every list afresh, and the file's value replaces the one held.
    OptionsIni loaded;
    // If a load kept old entries, "stale" would remain in the result and the comparison with the
    // written settings would fail, also for rows that set neither list.
    loaded.exclude_list = {"stale"};
    loaded.schedule_paths = {"stale"};
    ApplyOptionsIni(bytes, loaded);
    EXPECT_EQ(loaded, one) << key.name;
    // The setters change different settings, so this object ends up with every row's value at
    // once.
    key.set(all);
    all_lines += key.lines;
  }
  const std::string bytes = OptionsIniBytes(all);
  EXPECT_EQ(bytes, defaults + all_lines);
  OptionsIni loaded;
  ApplyOptionsIni(bytes, loaded);
  EXPECT_EQ(loaded, all);
  // After the areas too.
  all.path_list = {"/a/"};
  const Lines lines = OptionLines(all);
  // The areas were empty in the comparisons above, so one is added here: the line right after it
  // must be LANGUAGE, the first of the later keys.
  EXPECT_EQ(std::find(lines.begin(), lines.end(), "PATH=/a/") + 1,
            std::find(lines.begin(), lines.end(), "LANGUAGE=EN"));
}

TEST(OptionsIni, LanguageTakesOnlyItsThreeExactValues) {
  struct Case {
    std::string file;
    LanguageSetting expected;
  } cases[] = {
      {"LANGUAGE=AUTO\r\n", LanguageSetting::Auto},
      {"LANGUAGE=RU\r\n", LanguageSetting::Russian},
      {"LANGUAGE=EN\r\n", LanguageSetting::English},
      {"LANGUAGE=en\r\n", LanguageSetting::Auto},
      {"LANGUAGE=EN \r\n", LanguageSetting::Auto},
      {"LANGUAGE=DE\r\n", LanguageSetting::Auto},
      {"LANGUAGE=\r\n", LanguageSetting::Auto},
      {"LANGUAGE=EN\r\nLANGUAGE=RU\r\n", LanguageSetting::Russian},
      {"language=EN\r\n", LanguageSetting::English},  // unknown key: the value stays
  };
  for (const Case& c : cases) {
    OptionsIni options;
    // Starting from English separates a bad value from an unknown key: "LANGUAGE=DE" resets the
    // setting to Auto, while "language=EN" leaves it untouched.
    options.language = LanguageSetting::English;
    ApplyOptionsIni(c.file, options);
    EXPECT_EQ(options.language, c.expected) << c.file;
  }
}

// The number keys: decimal digits alone within the key's own range; any other value gives the
// key's default, also over an earlier valid line of the same key.
TEST(OptionsIni, NumbersTakeOnlyDecimalDigitsWithinTheirOwnRange) {
  struct NumberKey {
    const char* name;
    // A pointer to member lets one loop read a different int setting for each key.
    int OptionsIni::*setting;
    // Both bounds are themselves valid; fallback is the value expected for anything outside them
    // or malformed.
    int min, max, fallback;
  } keys[] = {
      {"QUARANTINEDAYS", &OptionsIni::quarantine_days, kMinQuarantineDays, kMaxQuarantineDays,
       kDefaultQuarantineDays},
      {"HISTORYMAX", &OptionsIni::history_max, 1, kMaxHistoryMax, kDefaultHistoryMax},
      {"HISTORYDAYS", &OptionsIni::history_days, 1, kMaxHistoryDays, kDefaultHistoryDays},
      {"MAXDEPTH", &OptionsIni::container_depth, 1, kMaxContainerDepth, kDefaultContainerDepth},
      {"MAXSIZE", &OptionsIni::container_size_mib, 1, kMaxContainerSizeMib,
       kDefaultContainerSizeMib},
      {"MAXFILES", &OptionsIni::container_files, 1, kMaxContainerFiles, kDefaultContainerFiles},
      {"MAXTIME", &OptionsIni::container_seconds, 1, kMaxContainerSeconds,
       kDefaultContainerSeconds},
  };
  for (const NumberKey& key : keys) {
    // The cases are built from the key's own bounds. With a minimum of 1, "1" and "0002" are
    // accepted, leading zeros included, while "0" gives the default. A value past the maximum also
    // gives the default and is not cut down to the maximum, and "99999999999" does the same
    // although it does not fit a 32-bit int.
    const struct {
      std::string value;
      int expected;
    } cases[] = {
        {std::to_string(key.min), key.min},
        {std::to_string(key.max), key.max},
        {"000" + std::to_string(key.min + 1), key.min + 1},
        {std::to_string(key.min - 1), key.fallback},
        {std::to_string(key.max + 1), key.fallback},
        {"-1", key.fallback},
        {"", key.fallback},
        {" 2", key.fallback},
        {"2 ", key.fallback},
        {"2d", key.fallback},
        {"1G", key.fallback},
        {"99999999999", key.fallback},
    };
    for (const auto& c : cases) {
      OptionsIni options;
      // The valid first line shows that a bad value is not merely skipped: skipping "2d" would
      // leave 2 in place, but the key's default is expected.
      ApplyOptionsIni(std::string(key.name) + "=2\r\n" + key.name + "=" + c.value + "\r\n",
                      options);
      EXPECT_EQ(options.*key.setting, c.expected) << key.name << "=" << c.value;
    }
  }
}

TEST(OptionsIni, ScheduleValuesOutsideItsFormsGiveTheDefault) {
  struct Case {
    std::string line;
    // {} is the default schedule, also the result for "SCHEDULE=OFF". Hours need two digits, so
    // "9:00" is refused, and the words and day names must match in case.
    Schedule schedule;  // expected
  } cases[] = {
      {"SCHEDULE=OFF", {}},
      {"SCHEDULE=DAILY 00:00", {Schedule::Kind::Daily, 0, 0, 0}},
      {"SCHEDULE=DAILY 23:59", {Schedule::Kind::Daily, 0, 23, 59}},
      {"SCHEDULE=WEEKLY Mon 12:30", {Schedule::Kind::Weekly, 0, 12, 30}},
      {"SCHEDULE=DAILY 24:00", {}},
      {"SCHEDULE=DAILY 9:00", {}},
      {"SCHEDULE=daily 09:00", {}},
      {"SCHEDULE=WEEKLY mon 09:00", {}},
      {"SCHEDULE=WEEKLY Mon 09:60", {}},
      {"SCHEDULE=WEEKLY Mon", {}},
      {"SCHEDULE=DAILY 09:00 ", {}},
  };
  for (const Case& c : cases) {
    // An earlier valid line of the key is overridden by the later one, valid or not.
    OptionsIni options;
    // If a bad line were skipped, Tuesday 01:02 would remain and the cases that expect {} would
    // fail.
    ApplyOptionsIni("SCHEDULE=WEEKLY Tue 01:02\r\n" + c.line, options);
    EXPECT_EQ(options.schedule, c.schedule) << c.line;
  }
}

}  // namespace
}  // namespace tarvenor
