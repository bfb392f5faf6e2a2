// Our verdicts held against the open-source scanner's on the same signatures: a generated set
// of every imported kind is packed by the peer's own sigtool into a ".cud"; the peer's
// clamscan (archive, bytecode and type parsers off) and our tarvenor-scan, on a database
// compiled from that same ".cud", must name the same files with the same names.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "tests/tools/peer_signature_set.h"
#include "tests/tools/run_program.h"

namespace tarvenor::testing {
namespace {

using ::testing::HasSubstr;

const std::string kSigtool = TRAV_SIGTOOL_BIN;
const std::string kScan = TARVENOR_SCAN_BIN;

bool PeerInstalled() {
  return std::filesystem::exists("/usr/bin/clamscan") &&
         std::filesystem::exists("/usr/bin/sigtool");
}

class PeerAgreement : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PeerInstalled()) GTEST_SKIP() << "the clamav package (clamscan, sigtool) is not installed";
    set_ = GeneratePeerSignatureSet(20261216);
    for (const auto& [name, text] : set_.sources) dir_.Write("set/" + name, text);
    dir_.Write("set/COPYING", "Signatures generated for a test.\n");
    std::filesystem::create_directories(dir_ / "empty");
    for (const auto& [name, bytes] : set_.files) dir_.Write("files/" + name, bytes);
    for (const auto& [file, name] : set_.expected)
      if (!name.empty()) expected_[file] = name;
    // sigtool packs every source of the current folder; it asks for the version and the
    // builder's name on standard input.
    const RunResult pack = RunProgram({"/bin/sh", "-c",
                                       "cd '" + (dir_ / "set") +
                                           "' && printf '1\\ntarvenor-test\\n' | sigtool "
                                           "--build=peer.cud --unsigned --no-cdiff --datadir='" +
                                           (dir_ / "empty") + "'"});
    ASSERT_TRUE(std::filesystem::exists(dir_ / "set/peer.cud")) << pack.out << pack.err;
    cud_ = dir_ / "set/peer.cud";
  }

  std::map<std::string, std::string> PeerFound() {
    const RunResult run = RunProgram({"/usr/bin/clamscan",
                                      "--no-summary",
                                      "--infected",
                                      "--heuristic-alerts=no",
                                      "--scan-archive=no",
                                      "--bytecode=no",
                                      "--scan-pe=no",
                                      "--scan-elf=no",
                                      "--scan-ole2=no",
                                      "--scan-pdf=no",
                                      "--scan-swf=no",
                                      "--scan-html=no",
                                      "--scan-xmldocs=no",
                                      "--scan-hwp3=no",
                                      "--scan-onenote=no",
                                      "--scan-image=no",
                                      "--scan-mail=no",
                                      "--phishing-sigs=no",
                                      "--phishing-scan-urls=no",
                                      "-d",
                                      cud_,
                                      dir_ / "files"});
    // 0: nothing found, 1: something found; 2 is an error.
    EXPECT_TRUE(run.exit_code == 0 || run.exit_code == 1) << run.out << run.err;
    return FoundByFileName(run.out);
  }

  // Compiles sources into a database folder of its own and scans the files with it.
  std::map<std::string, std::string> TarvenorFound(const std::vector<std::string>& sources) {
    const std::string db = dir_ / "db";
    std::filesystem::remove_all(db);
    std::filesystem::create_directories(db);
    std::vector<std::string> compile_args = {kSigtool, "compile", db + "/peer.avc"};
    compile_args.insert(compile_args.end(), sources.begin(), sources.end());
    const RunResult compile = RunProgram(compile_args);
    EXPECT_EQ(compile.exit_code, 0) << compile.out << compile.err;
    compile_report_ = compile.out;
    const RunResult scan =
        RunProgram({kScan, "--no-summary", "--all-files", "-d", db, dir_ / "files"});
    EXPECT_TRUE(scan.exit_code == 0 || scan.exit_code == 1) << scan.out << scan.err;
    return FoundByFileName(scan.out);
  }

  TempDir dir_;
  std::string compile_report_;
  PeerSignatureSet set_;
  std::map<std::string, std::string> expected_;  // the files that must be found, by name
  std::string cud_;
};

// The generated set means what it says to the peer itself: every file that should match is
// found under its one signature's name, and the allow-listed, ignored and near-miss files
// are not. Without this the comparison below could agree on a set that tests nothing.
TEST_F(PeerAgreement, PeerFindsExactlyTheGeneratedMatches) { EXPECT_EQ(PeerFound(), expected_); }

// The database compiled from the peer's own packed set finds the same files under the same
// names as the peer does from it.
TEST_F(PeerAgreement, TarvenorNamesTheSameInfectedFilesAsThePeerFromItsPackedSet) {
  const auto peer = PeerFound();
  const auto ours = TarvenorFound({cud_});
  EXPECT_EQ(ours, peer) << compile_report_;
  EXPECT_EQ(ours, expected_);
  // Every text source of the set went in through the packed set's members.
  for (const auto& [name, text] : set_.sources)
    EXPECT_THAT(compile_report_, HasSubstr(cud_ + "/" + name + ": ")) << compile_report_;
}

// The same verdicts when the text sources are compiled as they are, unpacked.
TEST_F(PeerAgreement, TarvenorNamesTheSameInfectedFilesAsThePeerFromTheTextSources) {
  std::vector<std::string> sources;
  for (const auto& [name, text] : set_.sources) sources.push_back(dir_ / ("set/" + name));
  EXPECT_EQ(TarvenorFound(sources), PeerFound());
}

}  // namespace
}  // namespace tarvenor::testing
