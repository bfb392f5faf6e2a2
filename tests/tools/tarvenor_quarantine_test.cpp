// tarvenor-scan --quarantine, --exclude and tarvenor-quarantine, run as the real programs with
// the quarantine in a temporary $XDG_DATA_HOME.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include "kernel/match/signature_db.h"
#include "tests/tools/run_program.h"

namespace tarvenor::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

// Runs the scanner and the quarantine tool as separate processes and checks their exit codes,
// output and effect on files. The fixture builds a one-signature database and points both programs
// at a private quarantine through the environment, so that an entry made by a scan can be listed,
// restored, deleted or purged by later calls in the same test. State passes between the processes
// only on disk, which makes the order of calls within a test matter. The later tests cover
// exclusions and symbolic links, where the path given and the file reached differ.
const std::string kScan = TARVENOR_SCAN_BIN;
const std::string kQuarantine = TARVENOR_QUARANTINE_BIN;

class QuarantineProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fingerprint is the MD5 of the standard test file, a colon and the file's length, 68
    // bytes.
    const auto record = TSignatureRecord::Make("AV-Test-File", kSigKindFingerprint,
                                               "44D88612FEA8A8F36DE82E1278ABB02F:68");
    db_.Write("test.av",
              std::string(reinterpret_cast<const char*>(record.bytes), kSignatureRecordSize));
    // The programs run by this test keep their quarantine here.
    setenv("XDG_DATA_HOME", (data_ / "").c_str(), 1);
  }
  void TearDown() override { unsetenv("XDG_DATA_HOME"); }

  // The summary is turned off so that tests can compare standard output whole, line by line; a
  // test that needs the summary calls RunProgram itself.
  RunResult Scan(std::vector<std::string> args) {
    std::vector<std::string> argv = {kScan, "-d", db_.path().string(), "--no-plugins",
                                     "--no-summary"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv);
  }
  // The arguments are taken by value, so inserting the program's path leaves the caller's vector
  // alone; the table of steps below still finds the command in args[0] afterwards.
  RunResult Quarantine(std::vector<std::string> args) {
    args.insert(args.begin(), kQuarantine);
    return RunProgram(args);
  }
  // Quarantines a copy of the test file at files_/relative; returns its entry's id.
  std::string Quarantined(const std::string& relative) {
    const std::string path = files_.Write(relative, StandardTestFile());
    const RunResult scan = Scan({"--quarantine", path});
    EXPECT_EQ(scan.exit_code, 1) << scan.err;
    std::smatch id;
    // The ASSERT macros can't be used in a function that returns a value, so a failed match is
    // recorded and the function goes on: id[1] is then unmatched and an empty string is returned.
    // The match points into scan.out, which must outlive it.
    EXPECT_TRUE(std::regex_search(scan.out, id, std::regex("quarantined as ([0-9]+)")));
    return id[1];
  }

  // Three separate directories, so that a walk over files_ meets neither the signature database
  // nor the quarantined copies.
  TempDir db_, files_, data_;
};

TEST_F(QuarantineProgramTest, ScanQuarantinesAndTheFileComesBackWithItsModeAndTimes) {
  const std::string path = files_.Write("dir/eicar.com", StandardTestFile());
  chmod(path.c_str(), 0640);
  // The first element is the access time, the second the modification time; only the second is
  // checked below, down to its nanoseconds.
  const struct timespec times[2] = {{1500000000, 111}, {1600000000, 222333444}};
  utimensat(AT_FDCWD, path.c_str(), times, 0);

  const RunResult scan = Scan({"--quarantine", files_ / "dir"});
  EXPECT_EQ(scan.exit_code, 1) << scan.err;
  EXPECT_THAT(Lines(scan.out), ElementsAre(path + ": AV-Test-File FOUND, quarantined as 1"));
  EXPECT_FALSE(std::filesystem::exists(path));

  const RunResult list = Quarantine({"list"});
  EXPECT_EQ(list.exit_code, 0);
  EXPECT_THAT(
      Lines(list.out),
      ElementsAre(MatchesRegex("1\t[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8}\tAV-Test-File\t" + path)));

  const RunResult restore = Quarantine({"restore", "1"});
  EXPECT_EQ(restore.exit_code, 0) << restore.err;
  EXPECT_EQ(restore.out, "1 restored to " + path + "\n");
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  // The mask drops the file type bits and keeps the permission, set-ID and sticky bits.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(info.st_mtim.tv_sec, 1600000000);
  EXPECT_EQ(info.st_mtim.tv_nsec, 222333444);
  EXPECT_EQ(ReadFile(path), StandardTestFile());
  // Restoring an entry also takes it off the list.
  EXPECT_EQ(Quarantine({"list"}).out, "");
}

TEST_F(QuarantineProgramTest, EveryCommandAnswersWithItsExitStatus) {
  const std::string first = Quarantined("a.com");
  const std::string second = Quarantined("b.com");
  // Puts a different file at the first entry's original path, so that a plain restore finds its
  // destination taken and ends with 3.
  files_.Write("a.com", "the user's new file");

  // The steps run in order against one quarantine. Restoring first and second uses both entries
  // up, which is why the later delete finds no entry and "purge 0" counts 0.
  struct Step {
    std::vector<std::string> args;
    int exit_code;
    const char* out;  // a part of standard output, or of standard error when the code is not 0
  } const steps[] = {
      {{"restore", "99"}, 1, "no entry 99"},
      {{"restore", first}, 3, "use --overwrite"},
      {{"restore", first, "--to", files_ / "elsewhere/a.com"}, 0, "restored to"},
      {{"restore", second, "--overwrite", "--to", files_ / "a.com"}, 0, "restored to"},
      {{"delete", first}, 1, "no entry"},
      {{"purge", "0"}, 0, "0 entries purged"},
      {{"restore"}, 2, "takes one ID"},
      {{"restore", "x1"}, 2, "no entry ID"},
      {{"purge", "-3"}, 2, "unknown option"},
      {{"purge", "36501"}, 2, "no number of days"},
      {{"frobnicate"}, 2, "unknown command"},
      {{"list", "--bogus"}, 2, "unknown option"},
  };
  for (const Step& step : steps) {
    const RunResult run = Quarantine(step.args);
    EXPECT_EQ(run.exit_code, step.exit_code) << step.args[0] << " " << run.err;
    EXPECT_THAT(step.exit_code == 0 ? run.out : run.err, HasSubstr(step.out)) << step.args[0];
  }
  EXPECT_EQ(ReadFile(files_ / "elsewhere/a.com"), StandardTestFile());
  // The second entry's bytes have replaced the user's new file, as --overwrite asked.
  EXPECT_EQ(ReadFile(files_ / "a.com"), StandardTestFile());

  const std::string third = Quarantined("c.com");
  EXPECT_EQ(Quarantine({"delete", third}).out, third + " deleted\n");
  Quarantined("d.com");
  EXPECT_EQ(Quarantine({"purge"}).out, "0 entries purged\n");  // 30 days by default
  // With 0 days even the entry made a moment ago is old enough, and the count of one takes the
  // singular.
  EXPECT_EQ(Quarantine({"purge", "0"}).out, "1 entry purged\n");
  EXPECT_EQ(Quarantine({"list"}).out, "");
}

TEST_F(QuarantineProgramTest, AnAlteredStoredFileIsNotRestored) {
  const std::string id = Quarantined("a.com");
  const std::string stored = data_ / ("tarvenor/quarantine/" + id + ".qtn");
  std::string bytes = ReadFile(stored);
  ASSERT_FALSE(bytes.empty());
  // Flips a single bit and keeps the length, so a comparison of sizes alone would not notice the
  // change.
  bytes.back() ^= 0x20;
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the restore reads it.
  std::ofstream(stored, std::ios::binary | std::ios::trunc) << bytes;
  const RunResult run = Quarantine({"restore", id});
  EXPECT_EQ(run.exit_code, 4);
  EXPECT_THAT(run.err, HasSubstr("altered"));
  EXPECT_FALSE(std::filesystem::exists(files_ / "a.com"));
}

TEST_F(QuarantineProgramTest, ExcludedFoldersAreNotEnteredAndAnExcludedPathIsNotScanned) {
  files_.Write("keep/a.com", StandardTestFile());
  files_.Write("VMs/b.com", StandardTestFile());
  files_.Write("deep/x/node_modules/c.com", StandardTestFile());
  // With the summary: an excluded folder's files are not even counted.
  const RunResult run =
      RunProgram({kScan, "-d", db_.path().string(), "--no-plugins", "--all-files", "--exclude",
                  files_ / "VMs", "--exclude", "node_modules", files_.path().string()});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_THAT(run.out, HasSubstr(files_ / "keep/a.com" + ": AV-Test-File FOUND"));
  // Three files were written, but VMs is excluded by its full path and node_modules by its bare
  // name two levels down, which leaves keep/a.com.
  EXPECT_THAT(run.out, HasSubstr("Scanned files: 1\n"));

  // A path given to scan that an exclusion covers.
  const RunResult excluded = Scan({"--exclude", files_ / "VMs", files_ / "VMs/b.com"});
  EXPECT_EQ(excluded.exit_code, 0);
  EXPECT_EQ(excluded.out, "");
  EXPECT_THAT(excluded.err, HasSubstr("excluded, not scanned"));

  // A relative entry with a slash in it is a usage error, unlike the bare name node_modules above.
  const RunResult refused = Scan({"--exclude", "VMs/b.com", files_.path().string()});
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_THAT(refused.err, HasSubstr("must start with '/' or '**/'"));
}

// A link given to scan is examined through it, so what is found, and moved, is the file it
// points to; the line says so. A walk passes links over and moves each file once.
TEST_F(QuarantineProgramTest, LinkGivenToScanQuarantinesTheFileItPointsTo) {
  const std::string real = files_.Write("real/eicar.com", StandardTestFile());
  const std::string link = files_ / "link.com";
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);

  const RunResult scan = Scan({"--quarantine", link});
  EXPECT_EQ(scan.exit_code, 1) << scan.err;
  EXPECT_THAT(Lines(scan.out),
              ElementsAre(link +
                          ": AV-Test-File FOUND, quarantined as 1 (the file the link "
                          "points to: " +
                          real + ")"));
  EXPECT_FALSE(std::filesystem::exists(real));
  EXPECT_TRUE(std::filesystem::is_symlink(link));  // the link itself stays, now dangling
  EXPECT_THAT(Lines(Quarantine({"list"}).out),
              ElementsAre(MatchesRegex("1\t.*\tAV-Test-File\t" + real)));
  const RunResult restore = Quarantine({"restore", "1"});
  EXPECT_EQ(restore.exit_code, 0) << restore.err;
  // Reading through the link works again only because the file went back to its original path.
  EXPECT_EQ(ReadFile(link), StandardTestFile());

  // The new entry is numbered 2 although entry 1 has been restored: its number is not given out
  // again.
  const RunResult json = Scan({"--quarantine", "--json", link});
  EXPECT_EQ(json.exit_code, 1) << json.err;
  EXPECT_THAT(json.out, HasSubstr("\"quarantined_as\":2,\"quarantined_file\":\"" + real + "\""));

  // In a walk the link is passed over: the file is found and moved once, where it lies.
  files_.Write("real/eicar.com", StandardTestFile());
  const RunResult walk = Scan({"--quarantine", files_.path().string()});
  EXPECT_EQ(walk.exit_code, 1) << walk.err;
  EXPECT_THAT(Lines(walk.out), ElementsAre(real + ": AV-Test-File FOUND, quarantined as 3"));
}

// Exclusions are decided on where a target really is: neither ".." nor a link leads into an
// excluded folder, and an entry written with dots covers the folder it names.
TEST_F(QuarantineProgramTest, ExclusionsApplyToTheResolvedTarget) {
  const std::string kept = files_.Write("keep/a.com", StandardTestFile());
  const std::string hidden = files_.Write("VMs/b.com", StandardTestFile());
  ASSERT_EQ(symlink((files_ / "VMs").c_str(), (files_ / "to-VMs").c_str()), 0);
  ASSERT_EQ(symlink(hidden.c_str(), (files_ / "to-b.com").c_str()), 0);
  ASSERT_EQ(symlink((files_ / "keep").c_str(), (files_ / "to-keep").c_str()), 0);
  const std::string vms = files_ / "VMs";
  struct Case {
    std::string entry;
    std::string target;
    bool target_excluded;  // the whole target passed over with a message
  } const cases[] = {
      {vms, files_ / "keep/../VMs", true},
      {vms, files_ / "keep/../VMs/b.com", true},
      {vms, files_ / "to-VMs", true},
      {vms, files_ / "to-VMs/", true},
      {vms, files_ / "to-b.com", true},
      {vms, files_ / "to-keep/../VMs", true},  // ".." after a link: the link's own parent
      {files_ / "keep/../VMs", vms, true},
      {files_ / "./VMs/", files_ / "to-VMs", true},
      {"**/x/../VMs", files_ / "to-VMs", true},
      {vms, files_ / "keep/..", false},
      {files_ / "keep/../VMs", files_ / "to-keep/..", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("--exclude " + c.entry + " " + c.target);
    // Scans without --quarantine, so the files stay in place for the cases that follow.
    const RunResult run = Scan({"--all-files", "--exclude", c.entry, c.target});
    // Holds for both outcomes: even when the target is the parent folder and is walked, nothing
    // under VMs may be reported.
    EXPECT_THAT(run.out, Not(HasSubstr("b.com")));
    if (c.target_excluded) {
      EXPECT_EQ(run.exit_code, 0) << run.err;
      EXPECT_EQ(run.out, "");
      EXPECT_THAT(run.err, HasSubstr("excluded, not scanned"));
    } else {
      EXPECT_EQ(run.exit_code, 1) << run.err;
      // Both of these targets resolve to the root of files_, so the walk still reaches keep/a.com
      // while VMs is passed over.
      EXPECT_THAT(run.out, HasSubstr("a.com: AV-Test-File FOUND"));
    }
  }
  EXPECT_TRUE(std::filesystem::exists(kept));
}

}  // namespace
}  // namespace tarvenor::testing
