/*
 * Checks the settings store against real files in a temporary folder: how the options file is
 * loaded and saved, what survives a failed load or save, and how scan areas get their exists or
 * missing marks. Two pure helpers, the filter entry's extension and the folder an exclusion would
 * cover, are checked from case tables. Each settings test builds its own TSettings over a file
 * system passed in, which lets one of them swap in a file system whose writes fail. File contents
 * are compared as raw bytes, so line ends and encoding count.
 */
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

// Reads through the default file system, not the one a test gave its TSettings, so an injected
// fault cannot affect the check. A failed read is recorded, but the test goes on.
std::string ReadBytes(const std::string& path) {
  std::string bytes;
  std::error_code error;
  EXPECT_TRUE(platform::FileSystem::Default().ReadWholeFile(path, bytes, error)) << path;
  return bytes;
}

TEST(FilterEntry, ExtensionIsTheTextFromTheLastDotAfterTheLastSlash) {
  struct Case {
    QString entry, ext;
  } cases[] = {{"*.exe", ".exe"}, {"*.EXE", ".EXE"},         {"exe", ""},         {"", ""},
               {"a.b/c", ""},     {"dir.x/*.tar.gz", ".gz"}, {"c:*.com", ".com"}, {"*.", "."}};
  for (const Case& c : cases)
    EXPECT_EQ(FilterEntryExtension(c.entry), c.ext) << c.entry.toStdString();
}

TEST(SettingsFile, UserAreaMarksAreDecidedAtLoad) {
  TempDir dir;
  const std::string there = dir.MakeDir("there");
  const std::string file =
      dir.Write("Options.ini", "PATH=" + there + "\r\nPATH=" + dir.path() + "gone/\r\n");
  TSettings settings(platform::FileSystem::Default());
  settings.LoadOptions(QString::fromStdString(file));
  // An assertion that stops the test, because the next lines index both elements.
  ASSERT_EQ(settings.PathList().size(), 2);
  EXPECT_EQ(settings.PathList()[0].mark, kAreaExists);
  EXPECT_EQ(settings.PathList()[1].mark, kAreaMissing);
  // A mark leaves with its area.
  settings.RemoveUserArea(0);
  // Removal shifts "gone/" to index 0 with its missing mark; the appended folder gets its own mark
  // without another load.
  settings.AppendUserArea(QString::fromStdString(there));
  EXPECT_EQ(settings.PathList(),
            QVector<TUserArea>({{QString::fromStdString(dir.path() + "gone/"), kAreaMissing},
                                {QString::fromStdString(there), kAreaExists}}));
  // A missing folder is still written back.
  settings.SaveOptions(QString::fromStdString(file));
  EXPECT_NE(ReadBytes(file).find("PATH=" + dir.path() + "gone/\r\n"), std::string::npos);
}

TEST(SettingsFile, SaveThenLoadGivesTheSameSettings) {
  TempDir dir;
  const QString file = QString::fromStdString(dir / "Options.ini");
  TSettings saved(platform::FileSystem::Default());
  saved.Set<&OptionsIni::auto_save_report>(true);
  saved.Set<&OptionsIni::display_scn_files>(true);
  saved.Set<&OptionsIni::register_sys_menu>(true);
  saved.Set<&OptionsIni::report_save_path>(QStringLiteral("/var/отчет.log"));
  // The empty and repeated entries must survive the round trip: a loader that skipped or merged
  // them would fail the comparison below.
  saved.Set<&OptionsIni::ext_list>({"*.EXE", "", "*.js", "*.js"});
  saved.AppendUserArea(QString::fromStdString(dir.path()));
  saved.AppendUserArea(QStringLiteral("/нет/такой/"));
  saved.SaveOptions(file);
  // The Cyrillic name is stored as Windows-1251, one byte per letter: "отчет" becomes EE F2 F7 E5
  // F2.
  EXPECT_NE(
      ReadBytes(dir / "Options.ini").find("AUTOSAVEREPORTTO=/var/\xEE\xF2\xF7\xE5\xF2.log\r\n"),
      std::string::npos);

  TSettings loaded(platform::FileSystem::Default());
  loaded.LoadOptions(file);
  EXPECT_EQ(loaded.Values(), saved.Values());
  EXPECT_EQ(loaded.PathList(), saved.PathList());
}

TEST(SettingsFile, UnreadableFileEmptiesTheListsAndThrows) {
  TempDir dir;
  TSettings settings(platform::FileSystem::Default());
  settings.AppendUserArea("/x/");
  settings.Set<&OptionsIni::display_scn_files>(true);
  EXPECT_THROW(settings.LoadOptions(QString::fromStdString(dir / "missing.ini")),
               std::system_error);
  // A failed load clears the lists, yet the flag set above keeps its value.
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

}  // namespace
}  // namespace tarvenor

namespace tarvenor {
namespace {

// An exclusion entered on the settings dialog asks first when it would leave out the home
// folder or a scan area itself; entries below them, or elsewhere, do not.
TEST(ExclusionConfirmation, NamesTheHomeFolderOrTheScanAreaAnEntryExcludes) {
  // The home folder wins over the areas: "/" is itself a listed area, yet that entry reports
  // "/home/anna". The answer keeps the listed spelling, so "/media/usb" yields "/media/usb/".
  const QString home = "/home/anna";
  const QStringList areas = {"/", "/media/usb/", "/home/anna/Проекты/"};
  struct Case {
    const char* entry;
    const char* covered;  // empty: no question
  } const cases[] = {
      {"/home", "/home/anna"},
      {"/home/anna/", "/home/anna"},
      {"/home/*", "/home/anna"},
      {"**/anna", "/home/anna"},
      {"anna", "/home/anna"},
      {"*", "/home/anna"},
      {"/", "/home/anna"},
      {"/media/usb", "/media/usb/"},
      {"/media/**", "/media/usb/"},
      {"Проекты", "/home/anna/Проекты/"},
      {"/home/anna/Видео", ""},
      {"/home/anna/*.iso", ""},
      {"node_modules", ""},
      {"/media/usb/backup", ""},
      {"/home/Anna", ""},  // case counts
      {"home/anna", ""},   // could never match
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FolderExcludedBy(QString::fromUtf8(c.entry), home, areas),
              QString::fromUtf8(c.covered))
        << c.entry;
  }
}

}  // namespace
}  // namespace tarvenor
