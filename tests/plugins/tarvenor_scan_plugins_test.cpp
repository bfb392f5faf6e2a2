// tarvenor-scan as a plug-in host, run as the real program from the staged program folder,
// whose ModulesAPI/ holds the example plug-in.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "kernel/match/signature_db.h"
#include "tests/tools/run_program.h"

namespace tarvenor::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

const std::string kScan = TARVENOR_SCAN_BIN;
const std::string kExampleName = "Фильтр скриптов";  // the example's cp1251 name, in UTF-8

std::string Canonical(const std::string& path) { return std::filesystem::canonical(path).string(); }

// A signature folder whose one record finds files holding "EVIL".
std::string WriteDatabase(const TempDir& dir) {
  const TSignatureRecord record =
      TSignatureRecord::Make("Script.Evil", kSigKindHexPattern, "4556494C");
  dir.Write("db/main.av",
            std::string(reinterpret_cast<const char*>(record.bytes), kSignatureRecordSize));
  return dir / "db";
}

// The outcome lines of a scan, without the summary, sorted.
std::vector<std::string> Outcomes(const std::string& out) {
  std::vector<std::string> lines;
  for (const std::string& line : Lines(out)) {
    if (line.starts_with("-----")) break;
    lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

TEST(TarvenorScanPlugins, ListsTheStagedExamplePlugin) {
  const RunResult listed = RunProgram({kScan, "--list-plugins"});
  EXPECT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_EQ(listed.out,
            kExampleName + "\tTarvenor AV\t1000\t" + Canonical(STAGED_EXAMPLE_PLUGIN) + "\n");

  const RunResult none = RunProgram({kScan, "--list-plugins", "--no-plugins"});
  EXPECT_EQ(none.exit_code, 0) << none.err;
  EXPECT_EQ(none.out, "");
}

TEST(TarvenorScanPlugins, PluginsOptionNamesAnotherFolder) {
  TempDir dir;
  const std::string mods = dir / "mods";
  std::filesystem::create_directories(mods + "/sub");
  std::filesystem::copy_file(STAGED_EXAMPLE_PLUGIN, mods + "/a.dll");
  std::filesystem::copy_file(TOOL_HOST_PLUGIN, mods + "/sub/B.SO");

  const RunResult listed = RunProgram({kScan, "--list-plugins", "--plugins", mods});
  EXPECT_EQ(listed.exit_code, 0) << listed.err;
  std::vector<std::string> lines = Lines(listed.out);
  std::sort(lines.begin(), lines.end());
  EXPECT_THAT(lines, ElementsAre("Tool host fixture\tTests\t1001\t" + mods + "/sub/B.SO",
                                 kExampleName + "\tTarvenor AV\t1000\t" + mods + "/a.dll"));

  const RunResult missing = RunProgram({kScan, "--list-plugins", "--plugins", dir / "none"});
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_THAT(missing.err, HasSubstr("no such folder"));
}

TEST(TarvenorScanPlugins, FolderScanExaminesShellScriptsBecauseOfTheExample) {
  TempDir dir;
  const std::string db = WriteDatabase(dir);
  const std::string scripts = dir.Write("scan/run.sh", "#!/bin/sh\necho EVIL\n");
  const std::string program = dir.Write("scan/a.exe", "harmless");
  dir.Write("scan/notes.txt", "EVIL");  // on no filter list

  const RunResult with = RunProgram({kScan, "--database", db, "--ext", "*.exe", dir / "scan"});
  EXPECT_EQ(with.exit_code, 1) << with.err;
  EXPECT_THAT(Outcomes(with.out), ElementsAre(program + ": OK", scripts + ": Script.Evil FOUND"));

  // Without the plug-in only the filter decides (the content rule would take in the script).
  const RunResult without = RunProgram({kScan, "--no-plugins", "--no-content-types", "--database",
                                        db, "--ext", "*.exe", dir / "scan"});
  EXPECT_EQ(without.exit_code, 0) << without.err;
  EXPECT_THAT(Outcomes(without.out), ElementsAre(program + ": OK"));
}

TEST(TarvenorScanPlugins, PluginLogLinesGoToStandardErrorAndItsScanRequestsWait) {
  TempDir dir;
  const std::string db = WriteDatabase(dir);
  std::filesystem::create_directories(dir / "mods");
  std::filesystem::copy_file(TOOL_HOST_PLUGIN, dir / "mods/host.so");
  const std::string a = dir.Write("scan/a.exe", "harmless");
  const std::string b = dir.Write("scan/sub/b.exe", "EVIL");

  const RunResult run = RunProgram(
      {kScan, "--plugins", dir / "mods", "--database", db, "--ext", "*.exe", dir / "scan"});

  EXPECT_EQ(run.exit_code, 1) << run.err;
  const std::vector<std::string> err = Lines(run.err);
  EXPECT_THAT(err, Contains("plugin: Проверка a.exe"));
  EXPECT_THAT(err, Contains("plugin: Проверка b.exe"));
  // Each consult asked for a scan of the file's folder as a job of its own: refused while
  // the tool's scan runs, so every file is reported once.
  EXPECT_EQ(std::count(err.begin(), err.end(),
                       "tarvenor-scan: a plug-in's scan request was refused: another scan is "
                       "running"),
            2);
  EXPECT_THAT(Outcomes(run.out), ElementsAre(a + ": OK", b + ": Script.Evil FOUND"));
}

}  // namespace
}  // namespace tarvenor::testing
