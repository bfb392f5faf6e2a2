/*
 * Checks how a program folder is judged installed or self-contained and which paths follow from
 * that. LocateProgramFiles chooses the paths, PrepareUserFiles then creates what an installed
 * program's user needs, and OptionsFileToRead picks the options file to load. The fixture supplies
 * temporary program and home folders and points the XDG variables into the latter.
 */
#include "settings/program_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <set>
#include <system_error>

#include "tests/support/faulty_file_system.h"
#include "tests/support/temp_dir.h"

namespace tarvenor {
namespace {

// The real file system, with folders that this process is told it may not write.
class ReadOnlyFoldersFileSystem : public testing::FaultyFileSystem {
 public:
  // Matched as exact strings, so a folder must be spelled here just as it is passed to
  // CanWriteFolder.
  std::set<std::string> read_only;
  bool CanWriteFolder(const std::string& path) override {
    // A listed folder is refused without asking the base class. Permission bits would not do,
    // since they do not stop a test run as root.
    return read_only.count(path) == 0 && FaultyFileSystem::CanWriteFolder(path);
  }
};

class ProgramFilesTest : public ::testing::Test {
 protected:
  ProgramFilesTest() {
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_STATE_HOME"}) {
      const char* value = std::getenv(name);
      // The value is copied because setenv below may invalidate the pointer from getenv; nullopt
      // keeps an unset variable apart from an empty one.
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("XDG_STATE_HOME", (home / "state").c_str(), 1);
  }
  ~ProgramFilesTest() override {
    for (const auto& [name, value] : saved_) {
      // The environment belongs to the whole process, so a variable that was unset must be removed
      // again, not set to "".
      value ? setenv(name, value->c_str(), 1) : unsetenv(name);
    }
  }

  testing::TempDir program;
  testing::TempDir home;
  ReadOnlyFoldersFileSystem fs;

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST_F(ProgramFilesTest, TheMarkerOrAFolderTheUserCannotWriteMakeItInstalled) {
  struct Case {
    bool marker, writable, installed;
  } cases[] = {
      {false, true, false},
      {true, true, true},  // root running the package's folder
      {false, false, true},
      {true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "marker " << c.marker << ", writable " << c.writable);
    // The cases share one folder, so the marker and the refusals of the previous round are cleared
    // first. The error is ignored because the marker may not exist.
    std::error_code ignored;
    fs.RemoveFile(program / kInstalledMarkerName, ignored);
    if (c.marker) program.Write(kInstalledMarkerName, "installed\n");
    fs.read_only.clear();
    if (!c.writable) fs.read_only.insert(program.path());

    const ProgramFiles files = LocateProgramFiles(fs, program.path(), "/var/lib/sigs/");
    EXPECT_EQ(files.installed, c.installed);
    if (c.installed) {
      EXPECT_EQ(files.options_file, home / "config/tarvenor/Options.ini");
      EXPECT_EQ(files.options_seed, program / "Options.ini");
      EXPECT_EQ(files.report_folder, home / "state/tarvenor/");
    } else {
      EXPECT_EQ(files.options_file, program / "Options.ini");
      EXPECT_EQ(files.report_folder, "");
    }
    // The same for both kinds of folder, and in this order: the program's own databases come
    // first. An empty extra folder adds no entry, as checked after the loop.
    EXPECT_EQ(files.database_folders,
              (std::vector<std::string>{program / "DataBases/", "/var/lib/sigs/"}));
    EXPECT_EQ(files.plugin_folder, program / "ModulesAPI/");
  }
  EXPECT_EQ(LocateProgramFiles(fs, program.path(), "").database_folders,
            std::vector<std::string>{program / "DataBases/"});
}

TEST_F(ProgramFilesTest, AUsersFilesStartAsACopyOfTheProgramFoldersAndStayTheirOwn) {
  program.Write(kInstalledMarkerName, "installed\n");
  const ProgramFiles files = LocateProgramFiles(fs, program.path(), "");
  EXPECT_EQ(OptionsFileToRead(fs, files), "");  // nothing yet: the defaults

  program.Write("Options.ini", "EXT=*.txt\r\n");
  EXPECT_EQ(OptionsFileToRead(fs, files), program / "Options.ini");
  // Before this call the program folder's file was only a fallback for reading; now its copy
  // becomes the user's own file and is preferred.
  PrepareUserFiles(fs, files);
  std::string content;
  std::error_code error;
  ASSERT_TRUE(fs.ReadWholeFile(files.options_file, content, error));
  EXPECT_EQ(content, "EXT=*.txt\r\n");
  EXPECT_TRUE(fs.DirectoryExists(files.report_folder));
  EXPECT_EQ(OptionsFileToRead(fs, files), files.options_file);

  // Once the user has a file, the program folder's no longer replaces it.
  ASSERT_TRUE(fs.WriteFileAtomically(files.options_file, "EXT=*.doc\r\n", error));
  // The two files now differ, so a second copy would show up as "*.txt".
  PrepareUserFiles(fs, files);
  ASSERT_TRUE(fs.ReadWholeFile(files.options_file, content, error));
  EXPECT_EQ(content, "EXT=*.doc\r\n");
}

TEST_F(ProgramFilesTest, ASelfContainedFolderNeedsNothingPreparedAndAFailureNamesItsPath) {
  const ProgramFiles own = LocateProgramFiles(fs, program.path(), "");
  PrepareUserFiles(fs, own);
  EXPECT_FALSE(fs.DirectoryExists(home / "config"));
  EXPECT_FALSE(fs.DirectoryExists(home / "state"));

  // The marker is written only now, so the first lookup saw a self-contained folder and this one
  // sees an installed program.
  program.Write(kInstalledMarkerName, "installed\n");
  const ProgramFiles installed = LocateProgramFiles(fs, program.path(), "");
  fs.FailCreateFolders(home / "state/tarvenor/");
  try {
    PrepareUserFiles(fs, installed);
    ADD_FAILURE() << "no failure";
  } catch (const std::system_error& e) {
    // The error text must contain the folder that could not be created.
    EXPECT_NE(std::string(e.what()).find(home / "state/tarvenor/"), std::string::npos) << e.what();
  }
}

TEST(ReportFileOf, ARelativePathIsTakenFromTheReportFolder) {
  EXPECT_EQ(ReportFileOf("/home/u/.local/state/tarvenor/", "TRReport.Log"),
            "/home/u/.local/state/tarvenor/TRReport.Log");
  EXPECT_EQ(ReportFileOf("/s/", "logs/r.log"), "/s/logs/r.log");
  EXPECT_EQ(ReportFileOf("/s/", "/var/r.log"), "/var/r.log");
  EXPECT_EQ(ReportFileOf("", "TRReport.Log"), "TRReport.Log");  // the current folder
  // An empty report path stays empty and does not turn into the folder itself.
  EXPECT_EQ(ReportFileOf("/s/", ""), "");
}

}  // namespace
}  // namespace tarvenor
