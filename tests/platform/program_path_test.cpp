#include "platform/program_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "platform/current_job.h"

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

TEST(CurrentThreadJob, IsPerThread) {
  int mine = 0;
  int theirs = 0;
  SetCurrentThreadJob(&mine);
  void* seen_before = &mine;
  void* seen_after = nullptr;
  std::thread other([&] {
    seen_before = CurrentThreadJob();  // a new thread starts with no job
    SetCurrentThreadJob(&theirs);
    seen_after = CurrentThreadJob();
  });
  other.join();
  EXPECT_EQ(seen_before, nullptr);
  EXPECT_EQ(seen_after, &theirs);
  EXPECT_EQ(CurrentThreadJob(), &mine);
  SetCurrentThreadJob(nullptr);
  EXPECT_EQ(CurrentThreadJob(), nullptr);
}

}  // namespace
}  // namespace tarvenor::platform
