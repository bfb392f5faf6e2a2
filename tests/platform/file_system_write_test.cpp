// The writing side of the real file system: creating folders, setting modes.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "platform/file_system.h"
#include "tests/support/temp_dir.h"

namespace tarvenor::platform {
namespace {

using tarvenor::testing::TempDir;
namespace fs = std::filesystem;

FileSystem& Fs() { return FileSystem::Default(); }

unsigned Mode(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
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
}  // namespace tarvenor::platform
