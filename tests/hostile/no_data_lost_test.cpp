// No data lost: the three files the program writes ("Options.ini", the report file, a saved
// results list) survive a write that fails at any point, and deleting from the results list
// never reaches through a link.
//  - Through the window logic with a FileSystem double whose write fails: the previous file
//    stays byte for byte and the user is told (or, for the area removal, nothing is said).
//  - Through the real platform with the process's file-size limit cut, so the write of the
//    temporary file fails part-way (as a full disk would): the previous file stays and no
//    temporary file is left beside it.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/kernel.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/fake_prompts.h"
#include "ui/front_end.h"

namespace tarvenor {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::set<std::string> Listing(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

// Cuts the process's file-size limit for its lifetime; a write past it fails with EFBIG
// (SIGXFSZ ignored) instead of killing the process.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit saved_{};
  sighandler_t old_handler_;
};

class NoDataLost : public ::testing::Test {
 protected:
  NoDataLost()
      : kernel_(fs_),
        front_(kernel_, prompts_,
               TFrontEndConfig{program_.path(), program_.path() + "tarvenor",
                               [] { return std::vector<platform::Drive>{}; },
                               [] { return std::string("/"); }, ""}) {}

  // The three files, each with earlier content on disk, and the action that rewrites it.
  struct Written {
    const char* what;
    std::string path;
    std::function<void()> rewrite;
    bool user_told;  // the failure reaches the user in a message box
  };

  std::vector<Written> ThreeFiles() {
    const std::string options = front_.OptionsFile().toStdString();
    const std::string report = program_.path() + "TRReport.Log";
    const std::string saved = program_.path() + "saved-list.log";
    front_.Settings().Set<&OptionsIni::auto_save_report>(true);
    front_.Settings().Set<&OptionsIni::report_save_path>(QString::fromStdString(report));
    // Enough text that a write cut at a few bytes is cut part-way.
    for (int i = 0; i < 200; ++i) front_.Log().AddLine(QStringLiteral("report line %1").arg(i));
    for (int i = 0; i < 200; ++i)
      front_.Results().Append({QStringLiteral("entry %1").arg(i), 0, {}});
    const std::string folder = program_.MakeDir("area");
    prompts_.save_file = QString::fromStdString(saved);
    return {
        {"Options.ini on adding an area", options,
         [this, folder] { front_.AddUserArea(QString::fromStdString(folder)); }, true},
        {"Options.ini on removing an area", options, [this] { front_.RemoveUserArea(0); }, false},
        {"the report file on closing", report, [this] { front_.SaveOnClose(); }, true},
        {"the saved results list", saved, [this] { front_.SaveResults(); }, true},
    };
  }

  testing::TempDir program_;
  testing::FaultyFileSystem fs_;
  testing::FakePrompts prompts_;
  Kernel kernel_;
  TFrontEnd front_;
};

TEST_F(NoDataLost, FailedWriteThroughThePlatformLeavesEachPreviousFileWhole) {
  for (const Written& file : ThreeFiles()) {
    SCOPED_TRACE(file.what);
    const std::string previous = "previous content\r\nof " + std::string(file.what) + "\r\n";
    program_.Write(std::filesystem::path(file.path).filename().string(), previous);
    prompts_.messages.clear();
    fs_.FailWrites(file.path);
    file.rewrite();
    EXPECT_EQ(ReadFile(file.path), previous);
    EXPECT_EQ(prompts_.messages.size(), file.user_told ? 1u : 0u);
  }
}

TEST_F(NoDataLost, WriteCutPartWayByTheDiskLeavesEachPreviousFileWholeAndNoTemporary) {
  for (const Written& file : ThreeFiles()) {
    for (const rlim_t cut : {rlim_t{0}, rlim_t{1}, rlim_t{100}}) {
      SCOPED_TRACE(std::string(file.what) + ", cut after " + std::to_string(cut) + " bytes");
      const std::string previous = "previous\r\n";
      program_.Write(std::filesystem::path(file.path).filename().string(), previous);
      const std::set<std::string> before = Listing(program_.path());
      {
        const FileSizeLimit limit(cut);
        file.rewrite();
      }
      EXPECT_EQ(ReadFile(file.path), previous);
      EXPECT_EQ(Listing(program_.path()), before);
    }
    // Without the limit the same action does replace the file.
    file.rewrite();
    EXPECT_NE(ReadFile(file.path), "previous\r\n") << file.what;
  }
}

TEST_F(NoDataLost, DeletingFromTheResultsListNeverReachesThroughALink) {
  const std::string target = program_.Write("target.exe", "the file behind the link");
  const std::string folder = program_.MakeDir("folder");
  program_.Write("folder/inside.exe", "inside");
  struct Case {
    const char* what;
    std::string stored_path;
    bool removed;  // the entry itself is gone afterwards
  };
  const std::string link_to_file = program_.path() + "link-to-file.exe";
  const std::string link_to_folder = program_.path() + "link-to-folder";
  const std::string dangling = program_.path() + "dangling.exe";
  ASSERT_EQ(symlink(target.c_str(), link_to_file.c_str()), 0);
  ASSERT_EQ(symlink(folder.c_str(), link_to_folder.c_str()), 0);
  ASSERT_EQ(symlink("nowhere", dangling.c_str()), 0);
  const std::vector<Case> cases = {
      {"a link to a file", link_to_file, true},
      {"a link to a folder", link_to_folder, true},
      {"a dangling link", dangling, true},
      {"a folder", folder, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    front_.Results().Clear();
    front_.Results().Append(
        {QStringLiteral("[Заражен - X ] ") + QString::fromStdString(c.stored_path), kIconInfected,
         c.stored_path});
    prompts_.answer_yes = true;
    prompts_.messages.clear();
    front_.DeleteDetectedFile(0);
    struct stat info {};
    EXPECT_EQ(lstat(c.stored_path.c_str(), &info) != 0, c.removed);
    EXPECT_EQ(front_.Results().Entries()[0].icon, c.removed ? kIconDeleted : kIconInfected);
    EXPECT_EQ(prompts_.messages.size(), c.removed ? 0u : 1u);
    // Whatever the entry was, what lay behind it is untouched.
    EXPECT_EQ(ReadFile(target), "the file behind the link");
    EXPECT_EQ(ReadFile(folder + "inside.exe"), "inside");
  }
}

}  // namespace
}  // namespace tarvenor
