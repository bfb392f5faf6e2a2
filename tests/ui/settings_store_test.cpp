#include "ui/settings_store.h"

#include <gtest/gtest.h>

#include <system_error>

#include "platform/file_system.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/temp_dir.h"

namespace tarvenor {
namespace {

using testing::FaultyFileSystem;
using testing::TempDir;

std::string ReadBytes(const std::string& path) {
  std::string bytes;
  std::error_code error;
  EXPECT_TRUE(platform::FileSystem::Default().ReadWholeFile(path, bytes, error)) << path;
  return bytes;
}

TEST(OptLine, NameAndValueSplitAtTheFirstEquals) {
  struct Case {
    QString line, name, value;
  } cases[] = {
      {"EXT=*.exe", "EXT", "*.exe"},
      {"PATH=/data/a=b/", "PATH", "/data/a=b/"},
      {"AUTOSAVEREPORTTO=", "AUTOSAVEREPORTTO", ""},
      {"=value", "", "value"},
      {"KEY ==x", "KEY ", "=x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetOptName(c.line), c.name) << c.line.toStdString();
    EXPECT_EQ(GetOptValue(c.line), c.value) << c.line.toStdString();
  }
}

TEST(FilterEntry, ExtensionIsTheTextFromTheLastDotAfterTheLastSlash) {
  struct Case {
    QString entry, ext;
  } cases[] = {{"*.exe", ".exe"}, {"*.EXE", ".EXE"},         {"exe", ""},         {"", ""},
               {"a.b/c", ""},     {"dir.x/*.tar.gz", ".gz"}, {"c:*.com", ".com"}, {"*.", "."}};
  for (const Case& c : cases)
    EXPECT_EQ(FilterEntryExtension(c.entry), c.ext) << c.entry.toStdString();
}

TEST(SettingsFile, FirstSaveWritesTheNineDefaultLinesWithCrLf) {
  TempDir dir;
  TSettings settings(platform::FileSystem::Default());
  settings.SaveOptions(QString::fromStdString(dir / "Options.ini"));
  EXPECT_EQ(ReadBytes(dir / "Options.ini"),
            "AUTOSAVEREPORT=OFF\r\nAUTOSAVEREPORTTO=TRReport.Log\r\nDISPLAYSCANFILES=OFF\r\n"
            "REGISTERSYSMENU=OFF\r\nEXT=*.exe\r\nEXT=*.dll\r\nEXT=*.com\r\nEXT=*.scr\r\n"
            "EXT=*.bat\r\n");
}

// Each case loads a file into settings that start from the defaults.
TEST(SettingsFile, LoadingFollowsEveryParsingRule) {
  struct Case {
    const char* what;
    std::string file;
    bool auto_save, display, register_menu;
    QString report_path;
    QStringList exts;
    QStringList paths;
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
       "PATH=/\xE4\xE0\xED\xED\xFB\xE5/\r\n",
       false,
       false,
       false,
       "TRReport.Log",
       {},
       {QStringLiteral("/данные/")}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string file = dir.Write("Options.ini", c.file);
    TSettings settings(platform::FileSystem::Default());
    settings.LoadOptions(QString::fromStdString(file));
    SCOPED_TRACE(c.what);
    EXPECT_EQ(settings.AutoSaveReport(), c.auto_save);
    EXPECT_EQ(settings.DisplayScnFiles(), c.display);
    EXPECT_EQ(settings.RegisterSysMenu(), c.register_menu);
    EXPECT_EQ(settings.ReportSavePath(), c.report_path);
    EXPECT_EQ(settings.ExtList(), c.exts);
    QStringList paths;
    for (const TUserArea& area : settings.PathList()) paths << area.path;
    EXPECT_EQ(paths, c.paths);
  }
}

TEST(SettingsFile, FlagsMissingFromTheFileKeepTheirValuesOfTheRun) {
  TempDir dir;
  const std::string file = dir.Write("Options.ini", "EXT=*.a\r\n");
  TSettings settings(platform::FileSystem::Default());
  settings.SetAutoSaveReport(true);
  settings.SetReportSavePath("/tmp/r.log");
  settings.LoadOptions(QString::fromStdString(file));
  EXPECT_TRUE(settings.AutoSaveReport());
  EXPECT_EQ(settings.ReportSavePath(), "/tmp/r.log");
}

TEST(SettingsFile, UserAreaMarksAreDecidedAtLoad) {
  TempDir dir;
  const std::string there = dir.MakeDir("there");
  const std::string file =
      dir.Write("Options.ini", "PATH=" + there + "\r\nPATH=" + dir.path() + "gone/\r\n");
  TSettings settings(platform::FileSystem::Default());
  settings.LoadOptions(QString::fromStdString(file));
  ASSERT_EQ(settings.PathList().size(), 2);
  EXPECT_EQ(settings.PathList()[0].mark, kAreaExists);
  EXPECT_EQ(settings.PathList()[1].mark, kAreaMissing);
  // A missing folder is still written back.
  settings.SaveOptions(QString::fromStdString(file));
  EXPECT_NE(ReadBytes(file).find("PATH=" + dir.path() + "gone/\r\n"), std::string::npos);
}

TEST(SettingsFile, SaveThenLoadGivesTheSameSettings) {
  TempDir dir;
  const QString file = QString::fromStdString(dir / "Options.ini");
  TSettings saved(platform::FileSystem::Default());
  saved.SetAutoSaveReport(true);
  saved.SetDisplayScnFiles(true);
  saved.SetRegisterSysMenu(true);
  saved.SetReportSavePath(QStringLiteral("/var/отчет.log"));
  saved.SetExtList({"*.EXE", "", "*.js", "*.js"});
  saved.AppendUserArea(QString::fromStdString(dir.path()));
  saved.AppendUserArea(QStringLiteral("/нет/такой/"));
  saved.SaveOptions(file);
  EXPECT_NE(
      ReadBytes(dir / "Options.ini").find("AUTOSAVEREPORTTO=/var/\xEE\xF2\xF7\xE5\xF2.log\r\n"),
      std::string::npos);

  TSettings loaded(platform::FileSystem::Default());
  loaded.LoadOptions(file);
  EXPECT_EQ(loaded.OptionLines(), saved.OptionLines());
  EXPECT_EQ(loaded.PathList(), saved.PathList());
}

TEST(SettingsFile, UnreadableFileEmptiesTheListsAndThrows) {
  TempDir dir;
  TSettings settings(platform::FileSystem::Default());
  settings.AppendUserArea("/x/");
  settings.SetDisplayScnFiles(true);
  EXPECT_THROW(settings.LoadOptions(QString::fromStdString(dir / "missing.ini")),
               std::system_error);
  EXPECT_TRUE(settings.ExtList().isEmpty());
  EXPECT_TRUE(settings.PathList().isEmpty());
  EXPECT_TRUE(settings.DisplayScnFiles());
}

TEST(SettingsFile, FailedWriteKeepsThePreviousFileWhole) {
  TempDir dir;
  const std::string file = dir.Write("Options.ini", "EXT=*.old\r\n");
  FaultyFileSystem fs;
  fs.FailWrites(file);
  TSettings settings(fs);
  EXPECT_THROW(settings.SaveOptions(QString::fromStdString(file)), std::system_error);
  EXPECT_EQ(ReadBytes(file), "EXT=*.old\r\n");
}

TEST(SplitLines, LineEndsOfEveryKind) {
  EXPECT_EQ(SplitLines("a\r\nb\rc\nd"), QStringList({"a", "b", "c", "d"}));
  EXPECT_EQ(SplitLines("a\r\n"), QStringList({"a"}));
  EXPECT_EQ(SplitLines("\r\n\r\n"), QStringList({"", ""}));
  EXPECT_EQ(SplitLines(""), QStringList());
  EXPECT_EQ(SplitLines("a\n\rb"), QStringList({"a", "", "b"}));
}

}  // namespace
}  // namespace tarvenor
