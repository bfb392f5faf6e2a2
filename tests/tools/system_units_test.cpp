// The packaged system units that recompile the downloaded ClamAV signatures: systemd's own
// check on them, run against the built trav-sigtool.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/tools/run_program.h"

namespace tarvenor::testing {
namespace {

const std::string kSigtool = TRAV_SIGTOOL_BIN;
const std::string kPackaging = PACKAGING_DIR;
// The path as the packaged service spells it: one test swaps it for the built program, the other
// expects it unchanged in ExecStart.
const std::string kInstalledSigtool = "/usr/lib/tarvenor/trav-sigtool";

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  // The search resumes behind the inserted text, so a replacement that itself contains the
  // searched text is not replaced again. An empty search text would match forever.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Gives the value from the first line that begins with the key and "=", whatever section it stands
// in, or an empty string when no line does. Including the "=" keeps a longer key with the same
// beginning from matching.
std::string Setting(const std::string& unit, const std::string& key) {
  for (const auto& line : Lines(unit))
    if (line.starts_with(key + "=")) return line.substr(key.size() + 1);
  return "";
}

TEST(SystemUnits, CompileUnitsPassSystemdAnalyzeVerify) {
  std::string analyze = "/usr/bin/systemd-analyze";
  if (!std::filesystem::exists(analyze)) analyze = "/bin/systemd-analyze";
  if (!std::filesystem::exists(analyze)) GTEST_SKIP() << "systemd-analyze is not installed";
  TempDir dir;
  std::vector<std::string> units;
  for (const char* name : {"tarvenor-clamav-compile.path", "tarvenor-clamav-compile.service"}) {
    const std::string text = ReadFile(kPackaging + "/" + name);
    // The verifier checks that the command in ExecStart exists and can be executed, which the
    // installed path need not be on a build machine. The copies keep their file names because the
    // path unit refers to the service by name.
    units.push_back(dir.Write(name, Replace(text, kInstalledSigtool, kSigtool)));
  }
  const RunResult verify = RunProgram({analyze, "verify", "--man=no", units[0], units[1]});
  EXPECT_EQ(verify.exit_code, 0) << verify.out << verify.err;
  // The verifier can print a warning and still exit with 0, so silence is required as well.
  EXPECT_EQ(verify.out + verify.err, "");
}

// The service may write only the signature folder, gains no privilege and compiles exactly
// the folder the path unit watches.
TEST(SystemUnits, ServiceWritesOnlyTheSignatureFolder) {
  const std::string path = ReadFile(kPackaging + "/tarvenor-clamav-compile.path");
  const std::string service = ReadFile(kPackaging + "/tarvenor-clamav-compile.service");
  EXPECT_EQ(Setting(path, "PathChanged"), "/var/lib/clamav/");
  EXPECT_EQ(Setting(path, "Unit"), "tarvenor-clamav-compile.service");
  EXPECT_EQ(Setting(service, "ExecStart"), kInstalledSigtool +
                                               " compile /var/lib/tarvenor/databases/clamav.avc "
                                               "/var/lib/clamav/");
  EXPECT_EQ(Setting(service, "ProtectSystem"), "strict");
  // With "strict" the file system is read-only to the service, so this folder has to cover the
  // clamav.avc that ExecStart writes.
  EXPECT_EQ(Setting(service, "ReadWritePaths"), "/var/lib/tarvenor/databases/");
  EXPECT_EQ(Setting(service, "NoNewPrivileges"), "yes");
  EXPECT_EQ(Setting(service, "CapabilityBoundingSet"), "");
}

}  // namespace
}  // namespace tarvenor::testing
