#pragma once
// Helpers for the shell tests: a private XDG_CONFIG_HOME / XDG_DATA_HOME per test, and a file
// system whose writes can be made to fail.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "platform/file_system.h"
#include "tests/support/forwarding_file_system.h"

namespace tarvenor::testing {

// Sets XDG_CONFIG_HOME and XDG_DATA_HOME to fresh folders below a temporary folder, and
// restores the environment and removes the folder afterwards.
class XdgHomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarvenor-shell-XXXXXX");
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "HOME"}) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    config_home_ = root_ / "config";
    data_home_ = root_ / "data";
    setenv("XDG_CONFIG_HOME", config_home_.c_str(), 1);
    setenv("XDG_DATA_HOME", data_home_.c_str(), 1);
  }

  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  std::string StoreFile() const { return (config_home_ / "tarvenor/classes-root.reg").string(); }

  static std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  static void WriteFile(const std::filesystem::path& path, const std::string& content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }

  std::filesystem::path root_;
  std::filesystem::path config_home_;
  std::filesystem::path data_home_;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The real file system, except that WriteFileAtomically fails once `allowed_writes` writes have
// succeeded; it counts every attempt.
class FailingWritesFileSystem : public ForwardingFileSystem {
 public:
  explicit FailingWritesFileSystem(int allowed_writes) : allowed_writes_(allowed_writes) {}

  int attempts() const { return attempts_; }

  bool WriteFileAtomically(const std::string& path, const std::string& content,
                           std::error_code& error) override {
    ++attempts_;
    if (attempts_ > allowed_writes_) {
      error = std::make_error_code(std::errc::no_space_on_device);
      return false;
    }
    return real_.WriteFileAtomically(path, content, error);
  }

 private:
  int allowed_writes_;
  int attempts_ = 0;
};

}  // namespace tarvenor::testing
