// Potentially unwanted programs and functionality levels, run as the real programs beside the
// peer scanner: a folder holding one source of every unwanted kind (and lines for other engine
// levels) is compiled once, and tarvenor-scan names the unwanted files only when asked to
// (--detect-pua or Options.ini DETECTPUA=ON), as clamscan does only with --detect-pua=yes.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "tests/kernel/executable_builders.h"
#include "tests/support/hex_digest.h"
#include "tests/tools/run_program.h"

namespace tarvenor::testing {
namespace {

using ::testing::HasSubstr;
using Verdicts = std::map<std::string, std::string>;  // file name to the name it is found as

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const unsigned char c : bytes) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

class UnwantedPrograms : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto file = [&](const std::string& name, const std::string& bytes) {
      dir_.Write("files/" + name, bytes);
      return bytes;
    };
    const std::string md5 = file("pua-md5.bin", "potentially unwanted, known by its MD5");
    const std::string sha = file("pua-sha256.bin", "potentially unwanted, known by its SHA-256");
    file("pua-body.bin", "... a toolbar installer body ...");
    const std::string pe32 = file("pua-section-md5.exe", BuildPe(false).bytes);
    const std::string pe64 = file("pua-section-sha256.exe", BuildPe(true).bytes);
    const std::string mal = file("mal.bin", "a plain malware file");
    file("level-newer.bin", "needs a newer engine");
    file("level-older.bin", "for older engines only");
    file("level-ours.bin", "exactly our engine");
    const std::string newer_hash = file("level-newer-hash.bin", "a hash for a newer engine");
    // The ".idata" sections (file 0x400..0x600) differ between the PE32 and PE32+ files.
    const std::string idata32 = pe32.substr(0x400, 0x200);
    const std::string idata64 = pe64.substr(0x400, 0x200);

    dir_.Write("set/pua.hdu", HexDigestOf(DigestKind::kMd5, md5) + ":" +
                                  std::to_string(md5.size()) + ":PUA.Test.Hdu\n");
    dir_.Write("set/pua.hsu", HexDigestOf(DigestKind::kSha256, sha) + ":*:PUA.Test.Hsu:73\n");
    dir_.Write("set/pua.ndu", "PUA.Test.Ndu:0:*:" + Hex("toolbar installer") + "\n");
    dir_.Write("set/pua.mdu", "512:" + HexDigestOf(DigestKind::kMd5, idata32) + ":PUA.Test.Mdu\n");
    dir_.Write("set/pua.msu",
               "512:" + HexDigestOf(DigestKind::kSha256, idata64) + ":PUA.Test.Msu:73\n");
    dir_.Write("set/mal.hdb",
               HexDigestOf(DigestKind::kMd5, mal) + ":" + std::to_string(mal.size()) +
                   ":Mal.Test.Hdb\n" + HexDigestOf(DigestKind::kMd5, newer_hash) + ":" +
                   std::to_string(newer_hash.size()) + ":Level.NewerHash:217\n");
    dir_.Write("set/mal.ndb", "Level.Newer:0:*:" + Hex("newer engine") + ":217\n" +
                                  "Level.Older:0:*:" + Hex("older engines") + ":1:215\n" +
                                  "Level.Ours:0:*:" + Hex("our engine") + ":216:216\n");
    expected_off_ = {{"mal.bin", "Mal.Test.Hdb"}, {"level-ours.bin", "Level.Ours"}};
    expected_on_ = expected_off_;
    expected_on_.insert({{"pua-md5.bin", "PUA.Test.Hdu"},
                         {"pua-sha256.bin", "PUA.Test.Hsu"},
                         {"pua-body.bin", "PUA.Test.Ndu"},
                         {"pua-section-md5.exe", "PUA.Test.Mdu"},
                         {"pua-section-sha256.exe", "PUA.Test.Msu"}});
  }

  // tarvenor-scan (the program given) over the files with a database compiled from the set.
  Verdicts Scan(const std::string& program, const std::vector<std::string>& more) {
    std::vector<std::string> args = {program,        "-d",           dir_ / "db", "--no-plugins",
                                     "--all-files", "--no-summary"};
    args.insert(args.end(), more.begin(), more.end());
    args.push_back(dir_ / "files");
    const RunResult run = RunProgram(args);
    EXPECT_TRUE(run.exit_code == 0 || run.exit_code == 1) << run.out << run.err;
    return FoundByFileName(run.out);
  }

  TempDir dir_;
  Verdicts expected_off_, expected_on_;
};

TEST_F(UnwantedPrograms, OneDatabaseServesBothSettings) {
  std::filesystem::create_directories(dir_ / "db");
  const RunResult compile =
      RunProgram({TRAV_SIGTOOL_BIN, "compile", dir_ / "db/set.avc", dir_ / "set"});
  ASSERT_EQ(compile.exit_code, 0) << compile.out << compile.err;
  // Each unwanted source brought its record; each line for another engine is counted.
  for (const char* kind : {"hdu", "hsu", "ndu", "mdu", "msu"}) {
    EXPECT_THAT(compile.out, HasSubstr(dir_ / "set/pua." + kind + ": 1 record(s)")) << kind;
  }
  EXPECT_THAT(compile.out, HasSubstr(": 7 record(s) (2 pattern(s), 5 potentially unwanted)"));
  EXPECT_THAT(compile.out, HasSubstr("skipped 1: functionality level: needs a newer engine than "
                                     "level 216"));
  EXPECT_THAT(compile.out, HasSubstr("skipped 1: functionality level: for older engines than "
                                     "level 216 only"));

  EXPECT_EQ(Scan(TARVENOR_SCAN_BIN, {}), expected_off_);
  EXPECT_EQ(Scan(TARVENOR_SCAN_BIN, {"--detect-pua"}), expected_on_);
  // The setting of the program folder's Options.ini does the same.
  TempDir program;
  std::filesystem::copy_file(TARVENOR_SCAN_BIN, program / "tarvenor-scan");
  const std::string defaults = "AUTOSAVEREPORT=OFF\r\nEXT=*.exe\r\n";
  program.Write("Options.ini", defaults + "DETECTPUA=ON\r\n");
  EXPECT_EQ(Scan(program / "tarvenor-scan", {}), expected_on_);
  program.Write("Options.ini", defaults);
  EXPECT_EQ(Scan(program / "tarvenor-scan", {}), expected_off_);
}

// The set means the same to the peer: the unwanted files only with --detect-pua=yes, and
// nothing from the lines for other engine levels.
TEST_F(UnwantedPrograms, ThePeerFindsTheSame) {
  if (!std::filesystem::exists("/usr/bin/clamscan")) GTEST_SKIP() << "clamscan is not installed";
  const auto peer = [&](const char* detect_pua) {
    const RunResult run =
        RunProgram({"/usr/bin/clamscan", "--no-summary", "--infected", "--bytecode=no",
                    "--heuristic-alerts=no", detect_pua, "-d", dir_ / "set", dir_ / "files"});
    EXPECT_TRUE(run.exit_code == 0 || run.exit_code == 1) << run.out << run.err;
    return FoundByFileName(run.out);
  };
  EXPECT_EQ(peer("--detect-pua=no"), expected_off_);
  EXPECT_EQ(peer("--detect-pua=yes"), expected_on_);
}

}  // namespace
}  // namespace tarvenor::testing
