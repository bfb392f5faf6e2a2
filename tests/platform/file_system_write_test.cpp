// The writing side of the real file system: replacing a file's content (through symbolic
// links, and in place where the folder takes no new file), creating folders, setting modes.

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "tests/support/temp_dir.h"

namespace tarvenor::platform {
namespace {

using tarvenor::testing::TempDir;
namespace fs = std::filesystem;

FileSystem& Fs() { return FileSystem::Default(); }

std::string Content(const std::string& path) {
  std::string content;
  std::error_code error;
  EXPECT_TRUE(Fs().ReadWholeFile(path, content, error)) << path << ": " << error.message();
  return content;
}

std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& item : fs::directory_iterator(folder)) {
    names.insert(item.path().filename().string());
  }
  return names;
}

unsigned Mode(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// A settings file kept elsewhere (a dotfiles folder) and reached from "home/Options.ini".
struct LinkCase {
  const char* name;
  // Links to make, in order: where (relative to the test folder) and the link's text, in
  // which "@" stands for the test folder (for absolute links).
  std::vector<std::pair<std::string, std::string>> links;
  // Where the content must end up, relative to the test folder.
  std::string target;
  bool target_exists;
};

const LinkCase kLinkCases[] = {
    {"plain file", {}, "home/Options.ini", true},
    {"absolute link to another folder",
     {{"home/Options.ini", "@dotfiles/Options.ini"}},
     "dotfiles/Options.ini",
     true},
    {"relative link to another folder",
     {{"home/Options.ini", "../dotfiles/Options.ini"}},
     "dotfiles/Options.ini",
     true},
    {"chain of links through a third folder",
     {{"home/Options.ini", "../middle/step"}, {"middle/step", "@dotfiles/Options.ini"}},
     "dotfiles/Options.ini",
     true},
    {"dangling link", {{"home/Options.ini", "../dotfiles/new.ini"}}, "dotfiles/new.ini", false},
};

TEST(WriteFileAtomically, WritesThroughLinksToTheFinalTargetAndKeepsTheLinks) {
  for (const LinkCase& c : kLinkCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.MakeDir("home");
    dir.MakeDir("middle");
    dir.MakeDir("dotfiles");
    const std::string target = dir / c.target;
    if (c.target_exists) {
      dir.Write(c.target, "old content, longer than the new one");
      ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    }
    for (const auto& [where, text] : c.links) {
      std::string resolved = text;
      if (resolved.front() == '@') resolved = dir.path() + resolved.substr(1);
      fs::create_symlink(resolved, dir / where);
    }

    std::error_code error;
    ASSERT_TRUE(Fs().WriteFileAtomically(dir / "home/Options.ini", "new\r\n", error))
        << error.message();

    EXPECT_EQ(Content(target), "new\r\n");
    if (c.target_exists) {
      EXPECT_EQ(Mode(target), 0640u);
    }
    for (const auto& [where, text] : c.links) {
      EXPECT_TRUE(fs::is_symlink(dir / where)) << where << " was replaced";
    }
    // No temporary is left in any folder, and nothing beyond what the case made.
    for (const char* folder : {"home", "middle", "dotfiles"}) {
      std::set<std::string> expected;
      for (const auto& [where, text] : c.links) {
        if (fs::path(where).parent_path() == folder) {
          expected.insert(fs::path(where).filename().string());
        }
      }
      if (fs::path(c.target).parent_path() == folder) {
        expected.insert(fs::path(c.target).filename().string());
      }
      EXPECT_EQ(Names(dir / folder), expected) << folder;
    }
  }
}

TEST(WriteFileAtomically, RefusesALinkLoopAndWhatIsNoRegularFile) {
  TempDir dir;
  fs::create_symlink("b", dir / "a");
  fs::create_symlink("a", dir / "b");
  std::error_code error;
  EXPECT_FALSE(Fs().WriteFileAtomically(dir / "a", "data", error));
  EXPECT_EQ(error, std::errc::too_many_symbolic_link_levels);
  EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"a", "b"}));

  // A FIFO (reached through a link) is neither fed nor replaced by a file.
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_symlink("fifo", dir / "to-fifo");
  EXPECT_FALSE(Fs().WriteFileAtomically(dir / "to-fifo", "data", error));
  EXPECT_TRUE(error);
  EXPECT_TRUE(fs::is_fifo(dir / "fifo"));
  EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"a", "b", "fifo", "to-fifo"}));
}

// Runs body as a user to whom folder permissions apply: this process when it is not root,
// else a child switched to "nobody". Returns body's outcome, or nullopt when root has no user
// to switch to.
std::optional<int> RunUnprivileged(const std::function<int()>& body) {
  if (geteuid() != 0) return body();
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) return std::nullopt;
  const uid_t uid = nobody->pw_uid;
  const gid_t gid = nobody->pw_gid;
  const pid_t child = fork();
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(126);
    _exit(body());
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The errno of a write as a process exit status (0: written).
int WriteOutcome(const std::string& path, const std::string& content) {
  std::error_code error;
  if (Fs().WriteFileAtomically(path, content, error)) return 0;
  return error.value() == 0 ? 255 : error.value() & 0xff;
}

TEST(WriteFileAtomically, AWritableFileInAFolderThatTakesNoNewFileIsWrittenInPlace) {
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);  // let "nobody" in
  const std::string folder = dir.MakeDir("read-only");
  const std::string file = dir.Write("read-only/report.txt", "the previous report, long");
  ASSERT_EQ(chmod(file.c_str(), 0666), 0);
  fs::create_symlink(file, dir / "link-to-report");
  ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
  struct stat before {};
  ASSERT_EQ(stat(file.c_str(), &before), 0);

  // Shorter than before: the old tail must go. Then longer, through a link.
  const std::optional<int> shorter = RunUnprivileged([&] { return WriteOutcome(file, "new"); });
  if (!shorter) GTEST_SKIP() << "running as root without a user to switch to";
  EXPECT_EQ(*shorter, 0) << std::error_code(*shorter, std::generic_category()).message();
  EXPECT_EQ(Content(file), "new");
  const std::string longer(100000, 'x');
  EXPECT_EQ(RunUnprivileged([&] { return WriteOutcome(dir / "link-to-report", longer); }), 0);
  EXPECT_EQ(Content(file), longer);
  EXPECT_TRUE(fs::is_symlink(dir / "link-to-report"));

  // The same file, written into: same inode, same mode, nothing else in the folder.
  struct stat after {};
  ASSERT_EQ(stat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode & 07777, 0666u);
  EXPECT_EQ(Names(folder), std::set<std::string>{"report.txt"});

  // A new file cannot be made there, and a file that may not be written stays refused.
  EXPECT_EQ(RunUnprivileged([&] { return WriteOutcome(folder + "new.txt", "x"); }), EACCES);
  ASSERT_EQ(chmod(file.c_str(), 0644), 0);
  EXPECT_EQ(RunUnprivileged([&] { return WriteOutcome(file, "refused"); }), EACCES);
  EXPECT_EQ(Content(file), longer);
  EXPECT_EQ(Names(folder), std::set<std::string>{"report.txt"});
  chmod(folder.c_str(), 0755);  // so the folder can be removed by a non-root run
}

TEST(CreateFolders, CreatesTheChainAndRefusesAFileOrAnEmptyPath) {
  TempDir dir;
  std::error_code error;
  const std::string deep = dir / "one/two/three";
  EXPECT_TRUE(Fs().CreateFolders(deep, error)) << error.message();
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_EQ(Mode(dir / "one"), 0700u);
  EXPECT_TRUE(Fs().CreateFolders(deep + "/", error)) << "already there, trailing slash";
  dir.Write("plain", "x");
  EXPECT_FALSE(Fs().CreateFolders(dir / "plain", error));
  EXPECT_EQ(error, std::errc::not_a_directory);
  EXPECT_FALSE(Fs().CreateFolders(dir / "plain/below", error));
  EXPECT_TRUE(error);
  EXPECT_FALSE(Fs().CreateFolders("", error));
  EXPECT_EQ(error, std::errc::invalid_argument);
}

TEST(SetFileMode, SetsTheBitsOfTheLinkTarget) {
  TempDir dir;
  const std::string file = dir.Write("script", "#!/bin/sh\n");
  fs::create_symlink(file, dir / "link");
  std::error_code error;
  ASSERT_TRUE(Fs().SetFileMode(dir / "link", 0750, error)) << error.message();
  EXPECT_EQ(Mode(file), 0750u);
  EXPECT_FALSE(Fs().SetFileMode(dir / "missing", 0644, error));
  EXPECT_EQ(error, std::errc::no_such_file_or_directory);
}

}  // namespace
TEST(CanWriteFolder, FollowsThePermissionsOfTheUserThatRuns) {
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);  // let "nobody" in
  const std::string open_folder = dir.MakeDir("open");
  ASSERT_EQ(chmod(open_folder.c_str(), 0777), 0);
  const std::string read_only = dir.MakeDir("read-only");
  ASSERT_EQ(chmod(read_only.c_str(), 0555), 0);
  const std::string file = dir.Write("file", "x");
  const auto writable = [](const std::string& path) {
    return RunUnprivileged([&] { return Fs().CanWriteFolder(path) ? 1 : 0; });
  };
  if (!writable(open_folder)) GTEST_SKIP() << "running as root without a user to switch to";
  EXPECT_EQ(writable(open_folder), 1);
  EXPECT_EQ(writable(read_only), 0);
  EXPECT_EQ(writable(file), 0);  // not a folder
  EXPECT_EQ(writable(dir / "missing"), 0);
}

}  // namespace tarvenor::platform
