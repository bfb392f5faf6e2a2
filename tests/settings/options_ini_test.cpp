#include "settings/options_ini.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvenor {
namespace {

using Lines = std::vector<std::string>;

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
  options.ext_list = {"*.EXE", "", "*.js", "*.js"};
  options.path_list = {"/a=b/", "/нет/"};
  EXPECT_EQ(OptionLines(options),
            Lines({"AUTOSAVEREPORT=ON", "AUTOSAVEREPORTTO=/var/отчет.log", "DISPLAYSCANFILES=ON",
                   "REGISTERSYSMENU=ON", "EXT=*.EXE", "EXT=", "EXT=*.js", "EXT=*.js", "PATH=/a=b/",
                   "PATH=/нет/"}));
  const std::string bytes = OptionsIniBytes(options);
  EXPECT_NE(bytes.find("AUTOSAVEREPORTTO=/var/\xEE\xF2\xF7\xE5\xF2.log\r\n"), std::string::npos);
  OptionsIni loaded;
  ApplyOptionsIni(bytes, loaded);
  EXPECT_EQ(loaded, options);
}

// Each case reads a file into settings that start from the defaults.
TEST(OptionsIni, ReadingFollowsEveryParsingRule) {
  struct Case {
    const char* what;
    std::string file;
    bool auto_save, display, register_menu;
    std::string report_path;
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
  ApplyOptionsIni("EXT=*.a\r\n", options);
  EXPECT_TRUE(options.auto_save_report);
  EXPECT_EQ(options.report_save_path, "/tmp/r.log");
  EXPECT_EQ(options.ext_list, Lines({"*.a"}));
  EXPECT_TRUE(options.path_list.empty());
}

// LANGUAGE is a later key: written after the original format's lines, and only when it is not
// AUTO, so a file of defaults keeps its nine lines.
TEST(OptionsIni, LanguageIsWrittenLastAndOnlyWhenNotAuto) {
  const std::string defaults = OptionsIniBytes(OptionsIni{});
  struct Case {
    LanguageSetting language;
    std::string last_line;  // empty: nothing after the defaults' lines
  } cases[] = {
      {LanguageSetting::Auto, ""},
      {LanguageSetting::Russian, "LANGUAGE=RU\r\n"},
      {LanguageSetting::English, "LANGUAGE=EN\r\n"},
  };
  for (const Case& c : cases) {
    OptionsIni options;
    options.language = c.language;
    const std::string bytes = OptionsIniBytes(options);
    EXPECT_EQ(bytes, defaults + c.last_line);
    OptionsIni loaded;
    loaded.language = LanguageSetting::Russian;  // the file's value replaces it
    ApplyOptionsIni(bytes + "PATH=/after/\r\n", loaded);
    EXPECT_EQ(loaded.language, c.last_line.empty() ? LanguageSetting::Russian : c.language);
  }
  OptionsIni with_areas;
  with_areas.language = LanguageSetting::English;
  with_areas.path_list = {"/a/"};
  const Lines lines = OptionLines(with_areas);
  EXPECT_EQ(Lines(lines.end() - 2, lines.end()), Lines({"PATH=/a/", "LANGUAGE=EN"}));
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
    options.language = LanguageSetting::English;
    ApplyOptionsIni(c.file, options);
    EXPECT_EQ(options.language, c.expected) << c.file;
  }
}

// EXCLUDE and QUARANTINEDAYS are later keys too: after LANGUAGE, only when not default.
TEST(OptionsIni, ExclusionsAndQuarantineDaysAreWrittenLastAndOnlyWhenNotDefault) {
  const std::string defaults = OptionsIniBytes(OptionsIni{});
  OptionsIni options;
  options.language = LanguageSetting::English;
  options.exclude_list = {"/home/u/VMs", "node_modules", "/srv/**/cache"};
  options.quarantine_days = 7;
  const std::string bytes = OptionsIniBytes(options);
  EXPECT_EQ(bytes, defaults +
                       "LANGUAGE=EN\r\nEXCLUDE=/home/u/VMs\r\nEXCLUDE=node_modules\r\n"
                       "EXCLUDE=/srv/**/cache\r\nQUARANTINEDAYS=7\r\n");
  OptionsIni loaded;
  loaded.exclude_list = {"stale"};  // a load starts the list afresh
  ApplyOptionsIni(bytes, loaded);
  EXPECT_EQ(loaded, options);
  options.exclude_list.clear();
  options.language = LanguageSetting::Auto;
  options.quarantine_days = kDefaultQuarantineDays;
  EXPECT_EQ(OptionsIniBytes(options), defaults);
}

TEST(OptionsIni, QuarantineDaysTakesOnlyDecimalNumbersInRange) {
  struct Case {
    std::string value;
    int expected;
  } cases[] = {
      {"0", 30}, {"1", 1},   {"7", 7},   {"36500", 36500},    {"36501", 30}, {"-1", 30},
      {"", 30},  {" 7", 30}, {"7d", 30}, {"99999999999", 30}, {"0007", 7},
  };
  for (const Case& c : cases) {
    OptionsIni options;
    options.quarantine_days = 12;
    ApplyOptionsIni("QUARANTINEDAYS=" + c.value + "\r\n", options);
    EXPECT_EQ(options.quarantine_days, c.expected) << c.value;
  }
}

// The schedule and history keys follow QUARANTINEDAYS, each only when not default.
TEST(OptionsIni, ScheduleAndHistoryKeysAreWrittenLastAndOnlyWhenNotDefault) {
  const std::string defaults = OptionsIniBytes(OptionsIni{});
  OptionsIni options;
  options.quarantine_days = 7;
  options.schedule = {Schedule::Kind::Weekly, 6, 3, 5};
  options.schedule_paths = {"/home/u/", "/mnt/Данные/"};
  options.schedule_quarantine = true;
  options.history_max = 20;
  options.history_days = 365;
  const std::string bytes = OptionsIniBytes(options);
  EXPECT_EQ(bytes, defaults +
                       "QUARANTINEDAYS=7\r\nSCHEDULE=WEEKLY Sun 03:05\r\n"
                       "SCHEDULEPATH=/home/u/\r\nSCHEDULEPATH=/mnt/\xC4\xE0\xED\xED\xFB\xE5/\r\n"
                       "SCHEDULEQUARANTINE=ON\r\nHISTORYMAX=20\r\nHISTORYDAYS=365\r\n");
  OptionsIni loaded;
  loaded.schedule_paths = {"stale"};
  ApplyOptionsIni(bytes, loaded);
  EXPECT_EQ(loaded, options);
  EXPECT_EQ(OptionsIniBytes(OptionsIni{}), defaults);
}

TEST(OptionsIni, ScheduleAndHistoryValuesOutsideTheirFormsGiveTheDefaults) {
  struct Case {
    std::string line;
    Schedule schedule;  // expected
    int history_max;
    int history_days;
  } cases[] = {
      {"SCHEDULE=OFF", {}, 100, 90},
      {"SCHEDULE=DAILY 00:00", {Schedule::Kind::Daily, 0, 0, 0}, 100, 90},
      {"SCHEDULE=DAILY 23:59", {Schedule::Kind::Daily, 0, 23, 59}, 100, 90},
      {"SCHEDULE=WEEKLY Mon 12:30", {Schedule::Kind::Weekly, 0, 12, 30}, 100, 90},
      {"SCHEDULE=DAILY 24:00", {}, 100, 90},
      {"SCHEDULE=DAILY 9:00", {}, 100, 90},
      {"SCHEDULE=daily 09:00", {}, 100, 90},
      {"SCHEDULE=WEEKLY mon 09:00", {}, 100, 90},
      {"SCHEDULE=WEEKLY Mon 09:60", {}, 100, 90},
      {"SCHEDULE=WEEKLY Mon", {}, 100, 90},
      {"SCHEDULE=DAILY 09:00 ", {}, 100, 90},
      {"HISTORYMAX=1", {}, 1, 90},
      {"HISTORYMAX=100000", {}, 100000, 90},
      {"HISTORYMAX=0", {}, 100, 90},
      {"HISTORYMAX=100001", {}, 100, 90},
      {"HISTORYDAYS=36500", {}, 100, 36500},
      {"HISTORYDAYS=0", {}, 100, 90},
      {"HISTORYDAYS=x", {}, 100, 90},
  };
  for (const Case& c : cases) {
    // An earlier valid line of the same key is overridden by the later one, valid or not.
    OptionsIni options;
    ApplyOptionsIni(
        "SCHEDULE=WEEKLY Tue 01:02\r\nHISTORYMAX=3\r\nHISTORYDAYS=4\r\n"
        "SCHEDULE=OFF\r\nHISTORYMAX=100\r\nHISTORYDAYS=90\r\n" +
            c.line,
        options);
    EXPECT_EQ(options.schedule, c.schedule) << c.line;
    EXPECT_EQ(options.history_max, c.history_max) << c.line;
    EXPECT_EQ(options.history_days, c.history_days) << c.line;
  }
}

// The container keys come last, each only when not default, and read back the same.
TEST(OptionsIni, ContainerKeysAreWrittenLastAndOnlyWhenNotDefault) {
  const std::string defaults = OptionsIniBytes(OptionsIni{});
  OptionsIni options;
  options.history_days = 7;
  options.archives = false;
  options.all_files = true;
  options.container_depth = 3;
  options.container_size_mib = 256;
  options.container_files = 5000;
  options.container_seconds = 30;
  const std::string bytes = OptionsIniBytes(options);
  EXPECT_EQ(bytes, defaults +
                       "HISTORYDAYS=7\r\nARCHIVES=OFF\r\nALLFILES=ON\r\nMAXDEPTH=3\r\n"
                       "MAXSIZE=256\r\nMAXFILES=5000\r\nMAXTIME=30\r\n");
  OptionsIni loaded;
  ApplyOptionsIni(bytes, loaded);
  EXPECT_EQ(loaded, options);
  // Each alone, so none is written because another differs.
  OptionsIni one;
  one.container_files = 7;
  EXPECT_EQ(OptionsIniBytes(one), defaults + "MAXFILES=7\r\n");
}

TEST(OptionsIni, ContainerLimitsTakeOnlyNumbersInTheirOwnRange) {
  struct Case {
    std::string line;
    int OptionsIni::*setting;
    int expected;
  } cases[] = {
      {"MAXDEPTH=1", &OptionsIni::container_depth, 1},
      {"MAXDEPTH=1000", &OptionsIni::container_depth, 1000},
      {"MAXDEPTH=0", &OptionsIni::container_depth, 8},
      {"MAXDEPTH=1001", &OptionsIni::container_depth, 8},
      {"MAXSIZE=1", &OptionsIni::container_size_mib, 1},
      {"MAXSIZE=999999", &OptionsIni::container_size_mib, 999999},
      {"MAXSIZE=0", &OptionsIni::container_size_mib, 1024},
      {"MAXSIZE=1G", &OptionsIni::container_size_mib, 1024},
      {"MAXFILES=999999", &OptionsIni::container_files, 999999},
      {"MAXFILES=1000000", &OptionsIni::container_files, 100000},
      {"MAXFILES=-5", &OptionsIni::container_files, 100000},
      {"MAXTIME=86400", &OptionsIni::container_seconds, 86400},
      {"MAXTIME=86401", &OptionsIni::container_seconds, 60},
      {"MAXTIME=0", &OptionsIni::container_seconds, 60},
      {"MAXTIME= 5", &OptionsIni::container_seconds, 60},
  };
  for (const Case& c : cases) {
    OptionsIni options;
    ApplyOptionsIni("MAXDEPTH=2\r\nMAXSIZE=2\r\nMAXFILES=2\r\nMAXTIME=2\r\n" + c.line, options);
    EXPECT_EQ(options.*c.setting, c.expected) << c.line;
  }
}

}  // namespace
}  // namespace tarvenor
