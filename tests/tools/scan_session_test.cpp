// tarvenor-scan's scan of its PATH arguments against a kernel of the test's own, for what the
// real program cannot be made to meet on demand: a job thread that cannot be created.

#include "tools/tarvenor_scan/scan_session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "kernel/kernel.h"
#include "tests/support/failing_thread_starter.h"
#include "tests/tools/run_program.h"

namespace tarvenor::testing {
namespace {

// A stream whose text is read back once it is closed.
class MemoryStream {
 public:
  MemoryStream() : file_(open_memstream(&text_, &size_)) {}
  ~MemoryStream() {
    Close();
    std::free(text_);
  }
  MemoryStream(const MemoryStream&) = delete;
  MemoryStream& operator=(const MemoryStream&) = delete;
  std::FILE* file() { return file_; }
  std::string Text() {
    Close();
    return std::string(text_, size_);
  }

 private:
  void Close() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
  }
  char* text_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* file_;
};

TEST(TarvenorScanJobFailure, PathWhoseThreadCannotStartIsReportedAndTheOthersScanned) {
  TempDir dir;
  const std::string first = dir / "first";
  const std::string second = dir / "second";
  dir.Write("first/a.exe", "a");
  dir.Write("second/b.exe", "b");
  MemoryStream out, messages;
  tools::ScanReport report(out.file(), messages.file(), nullptr, 0, false);
  tools::JobEndSignal signal;
  tools::PluginScanGate gate;
  FailingThreadStarter one_thread(1);  // the first job's thread only
  Kernel kernel;
  kernel.SetThreadStarter(one_thread);
  kernel.SetExaminationThreads(1);
  kernel.InitExtLists();
  kernel.AddUserExt(".exe");
  kernel.SetKernelCallbacks(tools::MakeScanCallbacks(kernel, report, signal, gate));

  const tools::ScanPathsResult result =
      tools::ScanPaths(kernel, report, signal, gate, {first, second, first}, [] { return false; });
  EXPECT_TRUE(result.job_failed);
  EXPECT_FALSE(result.interrupted);
  EXPECT_EQ(report.Totals().scanned, 1);
  EXPECT_EQ(Lines(out.Text()), (std::vector<std::string>{first + "/a.exe: OK"}));
  // Each PATH whose job could not start says so; the kernel keeps nothing of those jobs.
  const std::string cause =
      ": the scan ended without finishing: the scan thread could not be "
      "started (thread start refused by the test: ";
  const std::vector<std::string> lines = Lines(messages.Text());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("tarvenor-scan: " + second + cause, 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("tarvenor-scan: " + first + cause, 0), 0u) << lines[1];
  EXPECT_EQ(kernel.HeldJobs(), 1u);
  EXPECT_FALSE(kernel.AnyJobRunning());
}

}  // namespace
}  // namespace tarvenor::testing
