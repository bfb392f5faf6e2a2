// tarvenor-scan, run as the real program with a failing plug-in loaded: a scan job that the
// plug-in ends before its first file is an error with its reason, never a clean scan.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "kernel/match/signature_db.h"
#include "tests/tools/run_program.h"

namespace tarvenor::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(TarvenorScanJobFailure, JobStartNoticeThatFailsIsAnErrorWithItsReason) {
  TempDir dir;
  const TSignatureRecord record =
      TSignatureRecord::Make("Trojan.X", kSigKindHexPattern, "4556494C");  // EVIL
  dir.Write("db/main.av",
            std::string(reinterpret_cast<const char*>(record.bytes), kSignatureRecordSize));
  dir.Write("tree/infected.exe", "xxEVILxx");
  std::filesystem::create_directories(dir / "mods");
  std::filesystem::copy_file(std::string(TARVENOR_FAILING_DIR) + "failing_throw_on_scan_start.so",
                             dir / "mods/failing.so");

  const RunResult run = RunProgram({TARVENOR_SCAN_BIN, "--database", dir / "db", "--plugins",
                                    dir / "mods", "--ext", "*.exe", dir / "tree"});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_THAT(run.err, HasSubstr("tarvenor-scan: " + dir / "tree" +
                                 ": the scan ended without finishing: a plug-in's job-start "
                                 "notice failed (APIPlugInitOnScan)\n"));
  EXPECT_THAT(run.out, HasSubstr("Scanned files: 0\n"));
  EXPECT_THAT(run.out, Not(HasSubstr(": OK")));
}

}  // namespace
}  // namespace tarvenor::testing
