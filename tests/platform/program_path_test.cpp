#include "platform/program_path.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace tarvenor::platform {
namespace {

TEST(ProgramPath, IsThisTestProgramAndItsFolder) {
  const std::string path = ProgramPath();
  EXPECT_EQ(path, std::filesystem::canonical("/proc/self/exe").string());
  const std::string folder = ProgramFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), '/');
  EXPECT_EQ(path.rfind(folder, 0), 0u);  // the folder is a prefix of the path
  EXPECT_EQ(path.find('/', folder.size()), std::string::npos);
}

}  // namespace
}  // namespace tarvenor::platform
