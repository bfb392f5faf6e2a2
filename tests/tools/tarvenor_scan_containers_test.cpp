// tarvenor-scan looking inside containers: the member note, the partly scanned line and its
// count, the limit options and --no-archives, run as the real program.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "kernel/match/signature_db.h"
#include "tests/kernel/archive_builder.h"
#include "tests/tools/run_program.h"

namespace tarvenor::testing {
namespace {

using ::testing::Contains;
using ::testing::Not;
using ::testing::UnorderedElementsAreArray;

std::string Record(const std::string& name, int kind, const std::string& signature) {
  const auto record = TSignatureRecord::Make(name, kind, signature);
  return std::string(reinterpret_cast<const char*>(record.bytes), kSignatureRecordSize);
}

class ScanContainers : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.Write("main.av", Record("AV-Test-File", kSigKindFingerprint,
                                std::string(kStandardTestFileMd5) + ":68"));
    dir_ = files_.path().string();
    const std::string inner = BuildArchive("tar", "gzip", {{"x.exe", StandardTestFile()}});
    files_.Write("a.zip", BuildArchive("zip", "", {{"readme", "hello"}, {"docs/b.tar.gz", inner}}));
    files_.Write("ctl.7z", BuildArchive("7z", "", {{"bad\x01name", StandardTestFile()}}));
    files_.Write("crypt.zip", BuildArchive("zip-encrypted", "", {{"e", StandardTestFile()}}));
    files_.Write("big.gz", BuildArchive("raw", "gzip", {{"data", std::string(3 << 20, 'z')}}));
    files_.Write("plain.bin", "nothing inside");
  }

  RunResult Scan(std::vector<std::string> args) {
    args.insert(args.begin(),
                {TARVENOR_SCAN_BIN, "-d", db_.path().string(), "--no-plugins", "--all-files"});
    return RunProgram(args);
  }

  TempDir db_;
  TempDir files_;
  std::string dir_;
};

TEST_F(ScanContainers, MembersAndPartlyScannedFiles) {
  const RunResult run = Scan({"--show-members", "--max-size", "1M", dir_});
  EXPECT_EQ(run.exit_code, 1) << run.err;
  std::vector<std::string> outcomes;
  for (const std::string& line : Lines(run.out)) {
    if (line.starts_with("-----")) break;
    outcomes.push_back(line);
  }
  EXPECT_THAT(outcomes, UnorderedElementsAreArray({
                            dir_ + "/a.zip: AV-Test-File FOUND (in docs/b.tar.gz//x.exe)",
                            dir_ + "/ctl.7z: AV-Test-File FOUND (in bad\\001name)",
                            dir_ + "/crypt.zip: OK (partly scanned: encrypted member)",
                            dir_ + "/big.gz: OK (partly scanned: size limit)",
                            dir_ + "/plain.bin: OK",
                        }));
  EXPECT_THAT(Lines(run.out), Contains("Partly scanned files: 2"));
  EXPECT_THAT(Lines(run.out), Contains("Scanned files: 5"));
}

TEST_F(ScanContainers, OptionsChangeTheLook) {
  struct Case {
    std::vector<std::string> args;
    std::string line;  // expected among the outcomes
    int exit_code;
  } const cases[] = {
      // Without --show-members the line is the plain one; -i still prints partly scanned.
      {{"-i", "--max-size=1M"}, "/a.zip: AV-Test-File FOUND", 1},
      {{"-i", "--max-size=1M"}, "/big.gz: OK (partly scanned: size limit)", 1},
      {{"--max-depth", "1"}, "/a.zip: OK (partly scanned: nesting depth limit)", 1},
      {{"--max-files", "1"}, "/a.zip: OK (partly scanned: member count limit)", 1},
      {{"--no-archives"}, "/a.zip: OK", 0},
      {{"--no-archives"}, "/crypt.zip: OK", 0},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back(dir_);
    const RunResult run = Scan(args);
    SCOPED_TRACE(c.line);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    EXPECT_THAT(Lines(run.out), Contains(dir_ + c.line)) << run.out;
  }
  EXPECT_THAT(Lines(Scan({"--no-archives", dir_}).out),
              Not(Contains(::testing::StartsWith("Partly"))));
  const RunResult bad = Scan({"--max-files", "0", dir_});
  EXPECT_EQ(bad.exit_code, 2);
}

// The limits and the look itself come from the program folder's Options.ini, and the options
// override the keys: the test runs a copy of the program from a folder of its own.
TEST_F(ScanContainers, OptionsIniKeysSetTheLookAndOptionsOverrideThem) {
  struct Case {
    const char* options_ini;  // lines after the defaults
    std::vector<std::string> args;
    std::string line;  // expected among the outcomes
  } const cases[] = {
      {"MAXDEPTH=1\r\n", {}, "/a.zip: OK (partly scanned: nesting depth limit)"},
      {"MAXDEPTH=1\r\n", {"--max-depth", "2"}, "/a.zip: AV-Test-File FOUND"},
      {"MAXFILES=1\r\n", {}, "/a.zip: OK (partly scanned: member count limit)"},
      {"MAXFILES=1\r\n", {"--max-files=10"}, "/a.zip: AV-Test-File FOUND"},
      {"MAXSIZE=1\r\n", {}, "/big.gz: OK (partly scanned: size limit)"},
      {"MAXSIZE=1\r\n", {"--max-size=4M"}, "/big.gz: OK"},
      {"ARCHIVES=OFF\r\n", {}, "/a.zip: OK"},
      // Without --all-files the default filter never reaches a.zip; ALLFILES does.
      {"ALLFILES=ON\r\n", {}, "/a.zip: AV-Test-File FOUND"},
  };
  TempDir program;
  std::filesystem::copy_file(TARVENOR_SCAN_BIN, program / "tarvenor-scan");
  const std::string defaults = "AUTOSAVEREPORT=OFF\r\nEXT=*.exe\r\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.options_ini) + c.line);
    program.Write("Options.ini", defaults + c.options_ini);
    std::vector<std::string> args = {program / "tarvenor-scan", "-d", db_.path().string(),
                                     "--no-plugins", "--no-summary"};
    if (std::string(c.options_ini) != "ALLFILES=ON\r\n") args.push_back("--all-files");
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(dir_);
    const RunResult run = RunProgram(args);
    EXPECT_THAT(Lines(run.out), Contains(dir_ + c.line)) << run.out << run.err;
  }
  // No ALLFILES, no --all-files: a.zip, off the filter, is examined for its first bytes unless
  // CONTENTTYPES=OFF; then the filter passes it over.
  const std::vector<std::string> walk = {program / "tarvenor-scan", "-d", db_.path().string(),
                                         "--no-plugins", "--no-summary", dir_};
  program.Write("Options.ini", defaults);
  RunResult run = RunProgram(walk);
  EXPECT_THAT(Lines(run.out), Contains(dir_ + "/a.zip: AV-Test-File FOUND")) << run.out;
  program.Write("Options.ini", defaults + "CONTENTTYPES=OFF\r\n");
  run = RunProgram(walk);
  EXPECT_THAT(Lines(run.out), Not(Contains(::testing::StartsWith(dir_ + "/a.zip")))) << run.out;
}

// --json names the member whatever --show-members says and gives partly scanned files their own
// outcome with the reason; the summary counts them. Read back with Python's JSON parser.
TEST_F(ScanContainers, JsonCarriesTheMemberAndThePartlyOutcome) {
  const RunResult run = Scan({"--json", "--max-size", "1M", dir_});
  EXPECT_EQ(run.exit_code, 1) << run.err;
  TempDir temp;
  const std::string file = temp.Write("out.json", run.out);
  const char* script = R"(import json, sys
for line in open(sys.argv[1], encoding="utf-8").read().split("\n"):
    if not line:
        continue
    o = json.loads(line)
    if o.get("summary"):
        print("summary", o["scanned"], o["infected"], o["partly"], sep="\t")
    else:
        print(o["outcome"], o["path"], o.get("member", "-"), o.get("reason", "-"), sep="\t")
)";
  const RunResult parsed = RunProgram({"/usr/bin/python3", "-c", script, file});
  ASSERT_EQ(parsed.exit_code, 0) << parsed.err << run.out;
  EXPECT_THAT(Lines(parsed.out), UnorderedElementsAreArray({
                                     "infected\t" + dir_ + "/a.zip\tdocs/b.tar.gz//x.exe\t-",
                                     "infected\t" + dir_ + "/ctl.7z\tbad\\001name\t-",
                                     "partly\t" + dir_ + "/crypt.zip\t-\tencrypted member",
                                     "partly\t" + dir_ + "/big.gz\t-\tsize limit",
                                     "clean\t" + dir_ + "/plain.bin\t-\t-",
                                     std::string("summary\t5\t2\t2"),
                                 }));
}

}  // namespace
}  // namespace tarvenor::testing
