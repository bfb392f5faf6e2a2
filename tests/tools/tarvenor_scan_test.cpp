// tarvenor-scan, run as a real program on fixtures made at run time.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>

#include "codec/cp1251.h"
#include "kernel/match/signature_db.h"
#include "tests/tools/run_program.h"

// Runs the scanner binary as a child process and judges it by what a user would see: standard
// output, standard error, exit status and the log file. The tests build signature databases and
// sample files in temporary folders, start the program on them, then split its output into outcome
// lines and a summary block and compare both with values worked out from the fixture. ScanFixture
// holds the database and files that its tests share, while the other tests set up folders of their
// own. Mostly the run is a single call that returns when the child ends; the interrupt test
// instead spawns the child itself, because it must act on it while it is running.
extern char** environ;

namespace tarvenor::testing {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::UnorderedElementsAreArray;

const std::string kScan = TARVENOR_SCAN_BIN;
const char kSummaryHead[] = "----------- SCAN SUMMARY -----------";

// Returns the raw bytes of one record. Records have a fixed size and no separator, so a database
// file is made by concatenating these strings. The name must already be in code page 1251; a UTF-8
// name with Cyrillic letters has to go through Utf8ToCp1251 first.
std::string Record(const std::string& name_cp1251, int kind, const std::string& signature) {
  const auto record = TSignatureRecord::Make(name_cp1251, kind, signature);
  return std::string(reinterpret_cast<const char*>(record.bytes), kSignatureRecordSize);
}

// A fingerprint signature is the MD5 in hex, a colon and the file size in bytes. The 68 must stay
// equal to the size of StandardTestFile(), which the staged database test checks.
std::string TestFileFingerprint() { return "44D88612FEA8A8F36DE82E1278ABB02F:68"; }

// The outcome lines: every line before the summary.
std::vector<std::string> OutcomeLines(const std::string& out) {
  std::vector<std::string> lines = Lines(out);
  const auto summary = std::find(lines.begin(), lines.end(), kSummaryHead);
  // Without a summary, find returns end() and nothing is erased, so output made with --no-summary
  // comes back whole.
  lines.erase(summary, lines.end());
  return lines;
}

// The summary block: the header line and the six lines after it.
std::vector<std::string> SummaryLines(const std::string& out) {
  const std::vector<std::string> lines = Lines(out);
  const auto summary = std::find(lines.begin(), lines.end(), kSummaryHead);
  // The copy runs to the end of the output and not to a fixed length, so a size check of 7 also
  // catches stray text after the summary. Without a header the result is empty, which callers use
  // to show that no summary was printed.
  return std::vector<std::string>(summary, lines.end());
}

std::string SummaryValue(const std::string& out, const std::string& key) {
  for (const auto& line : SummaryLines(out))
    if (line.starts_with(key + ": ")) return line.substr(key.size() + 2);
  // A missing key gives a marker that equals no real value, so the comparison in the caller fails
  // and its message names the key.
  return "<missing " + key + ">";
}

// A database of three records and a folder holding one file for each outcome:
//   clean.exe (1.25 MiB), eicar.com (fingerprint), sub/pattern.dll (byte pattern),
//   cyr.bat (byte pattern of a record with a Cyrillic name), fifo.scr (unreadable),
//   notes.txt (the test file, but not on the default filter).
class ScanFixture : public ::testing::Test {
 protected:
  // Runs before each test of the fixture, on fresh folders. The counts and byte totals in the
  // tests are derived from these files, so adding or resizing one here changes the expected
  // numbers in several of them.
  void SetUp() override {
    db_.Write("main.av", Record("AV-Test-File", kSigKindFingerprint, TestFileFingerprint()) +
                             Record("Pattern.Deadbeef", kSigKindHexPattern, "DEADBEEF") +
                             Record(Utf8ToCp1251("Троян.Тест"), kSigKindHexPattern,
                                    "4359524D41524B"));  // "CYRMARK"
    dir_ = files_.path().string();
    // 1310720 is 1.25 times 1048576. The other scanned files add only 83 bytes, too little to
    // alter the two decimals of "1.25 MiB".
    files_.Write("clean.exe", std::string(1310720, 'a'));
    files_.Write("eicar.com", StandardTestFile());
    // Eight bytes: two letters, the four pattern bytes, two letters. The pattern thus sits in the
    // middle, and the y after \xEF is no hex digit, so it ends the escape.
    files_.Write("sub/pattern.dll", std::string("xx\xDE\xAD\xBE\xEFyy"));
    files_.Write("cyr.bat", "CYRMARK");
    // A FIFO is reported as unreadable whichever user runs the test, whereas permission bits would
    // not stop root.
    ASSERT_EQ(mkfifo((files_ / "fifo.scr").c_str(), 0644), 0);
    // Same content as eicar.com, so only the filter can keep this file out of the results.
    files_.Write("notes.txt", StandardTestFile());
  }

  // Puts the program and the fixture's database in front, so callers pass just options and paths,
  // in the order the command line should have them.
  RunResult Scan(std::vector<std::string> args) {
    args.insert(args.begin(), {kScan, "-d", db_.path().string()});
    return RunProgram(args);
  }

  TempDir db_;
  TempDir files_;
  std::string dir_;
};

// The outcomes are compared in any order, because the order in which a walk meets the files is not
// fixed. notes.txt is missing from the expected lines: its extension is not on the filter.
TEST_F(ScanFixture, PrintsOneLinePerOutcomeAndTheSummary) {
  const RunResult run = Scan({dir_});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_THAT(OutcomeLines(run.out), UnorderedElementsAreArray({
                                         dir_ + "/clean.exe: OK",
                                         dir_ + "/eicar.com: AV-Test-File FOUND",
                                         dir_ + "/sub/pattern.dll: Pattern.Deadbeef FOUND",
                                         dir_ + "/cyr.bat: Троян.Тест FOUND",
                                         dir_ + "/fifo.scr: Unreadable ERROR",
                                     }));
  const auto summary = SummaryLines(run.out);
  ASSERT_EQ(summary.size(), 7u) << run.out;
  EXPECT_EQ(summary[1], "Known signatures: 3");
  // Infected files count as scanned, unreadable ones do not; the data is theirs:
  // 1310720 + 68 + 8 + 7 bytes.
  EXPECT_EQ(summary[2], "Scanned files: 4");
  EXPECT_EQ(summary[3], "Infected files: 3");
  EXPECT_EQ(summary[4], "Unreadable files: 1");
  // 1310803 bytes divided by 1048576 is 1.25008, printed with two decimals.
  EXPECT_EQ(summary[5], "Data scanned: 1.25 MiB");
  // The time differs from run to run, so only its form is checked: whole seconds, a point and
  // exactly three digits.
  EXPECT_TRUE(std::regex_match(summary[6], std::regex(R"(Time: \d+\.\d{3} sec)"))) << summary[6];
  EXPECT_EQ(run.err, "");
}

TEST_F(ScanFixture, ExitStatusFollowsTheWorstOutcome) {
  struct Case {
    std::vector<std::string> paths;
    int exit_code;
  };
  // The rows rank the statuses: 2 for a path that does not exist beats 1 for an infected file,
  // which beats 0. The last row holds both a missing path and an infected file and must give 2.
  const Case cases[] = {
      {{"clean.exe"}, 0},
      {{"fifo.scr"}, 0},  // an unreadable file is an outcome, not an error
      {{"clean.exe", "eicar.com"}, 1},
      {{"missing.exe", "eicar.com"}, 2},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args;
    for (const auto& p : c.paths) args.push_back(dir_ + "/" + p);
    const RunResult run = Scan(args);
    EXPECT_EQ(run.exit_code, c.exit_code) << c.paths.back() << "\n" << run.out << run.err;
  }
}

// The existing path stands between two missing ones, so the test fails if the program gives up at
// the first error or leaves out the last one. The messages repeat the path as given, trailing
// slash included.
TEST_F(ScanFixture, MissingPathIsReportedAndTheOthersAreStillScanned) {
  const RunResult run = Scan({dir_ + "/missing", dir_ + "/eicar.com", dir_ + "/gone/"});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_THAT(OutcomeLines(run.out), ElementsAre(dir_ + "/eicar.com: AV-Test-File FOUND"));
  EXPECT_THAT(run.err, HasSubstr(dir_ + "/missing: no such file or folder"));
  EXPECT_THAT(run.err, HasSubstr(dir_ + "/gone/: no such file or folder"));
  EXPECT_EQ(SummaryValue(run.out, "Infected files"), "1");
}

TEST_F(ScanFixture, FilePathIsExaminedWhateverItsExtension) {
  // The walk of the whole folder leaves notes.txt out, but here it is named directly and so
  // bypasses the filter. The slash after sub must not be doubled in the reported path.
  const RunResult run = Scan({dir_ + "/notes.txt", dir_ + "/sub/"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_THAT(OutcomeLines(run.out),
              ElementsAre(dir_ + "/notes.txt: AV-Test-File FOUND",
                          dir_ + "/sub/pattern.dll: Pattern.Deadbeef FOUND"));
}

TEST_F(ScanFixture, OptionsChangeWhatIsExaminedAndPrinted) {
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> present;  // file names whose line must be there
    std::vector<std::string> absent;
    bool summary;
  };
  // Each row runs on the whole fixture folder. Names in present must have a line, names in absent
  // must have none, and files in neither list are not checked, so a row names just the files that
  // tell its option apart. Repeated --ext options add up: *.txt and then *.com examines both.
  const Case cases[] = {
      {{"-i"}, {"eicar.com", "fifo.scr", "cyr.bat"}, {"clean.exe", "notes.txt"}, true},
      {{"--infected", "--no-summary"}, {"eicar.com"}, {"clean.exe"}, false},
      {{"--no-summary"}, {"clean.exe", "eicar.com"}, {"notes.txt"}, false},
      {{"--ext", "*.txt"}, {"notes.txt"}, {"clean.exe", "eicar.com"}, true},
      {{"--ext=*.txt,*.dll"}, {"notes.txt", "sub/pattern.dll"}, {"clean.exe"}, true},
      {{"--ext", "*.txt", "--ext", "*.com"}, {"notes.txt", "eicar.com"}, {"clean.exe"}, true},
      // Filter entries compare with the lower-cased extension unchanged: capitals match nothing.
      {{"--ext", "*.TXT"}, {}, {"notes.txt", "clean.exe"}, true},
      {{"--all-files"}, {"notes.txt", "clean.exe", "fifo.scr"}, {}, true},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.options;
    args.push_back(dir_);
    const RunResult run = Scan(args);
    const std::string label = ::testing::PrintToString(c.options);
    const std::vector<std::string> lines = OutcomeLines(run.out);
    for (const auto& name : c.present) {
      // The prefix ends with ": ", so the whole file name has to match and not just its beginning.
      EXPECT_TRUE(std::any_of(
          lines.begin(), lines.end(),
          [&](const std::string& l) { return l.starts_with(dir_ + "/" + name + ": "); }))
          << label << " lacks " << name << "\n"
          << run.out;
    }
    for (const auto& name : c.absent) {
      EXPECT_FALSE(std::any_of(
          lines.begin(), lines.end(),
          [&](const std::string& l) { return l.starts_with(dir_ + "/" + name + ": "); }))
          << label << " shows " << name << "\n"
          << run.out;
    }
    // SummaryLines gives 0 lines when the header is absent, so one comparison covers both
    // --no-summary and a complete block.
    EXPECT_EQ(SummaryLines(run.out).size(), c.summary ? 7u : 0u) << label << "\n" << run.out;
  }
}

TEST_F(ScanFixture, InfectedOnlyStillCountsCleanFiles) {
  const RunResult run = Scan({"-i", dir_});
  // clean.exe prints no line under -i but still counts: with the three infected files that makes
  // 4.
  EXPECT_EQ(SummaryValue(run.out, "Scanned files"), "4");
}

TEST_F(ScanFixture, ControlCharactersInNamesCannotForgeLines) {
  // Printed raw, the line break would split this entry, and what follows it would look like a line
  // of its own about x.exe. The program must write the break as the octal escape \012.
  files_.Write("evil\nx.exe: OK.exe", StandardTestFile());
  const RunResult run = Scan({"--no-summary", "-i", dir_});
  EXPECT_THAT(Lines(run.out), Contains(dir_ + "/evil\\012x.exe: OK.exe: AV-Test-File FOUND"));
  // Five entries: eicar.com, pattern.dll, cyr.bat, fifo.scr and the new file. An unescaped break
  // would make it six.
  EXPECT_EQ(Lines(run.out).size(), 5u) << run.out;
}

// Reads every line of a --json output with Python's JSON parser (which also refuses output that
// is not valid UTF-8) and prints each object as tab-separated fields: outcome, path, the bytes
// of path_b64 (or "-"), name (or "-"), size (or "-"); the summary as "summary" and its counts.
std::vector<std::string> ParseJsonLines(const TempDir& temp, const std::string& out) {
  const std::string file = temp.Write("out.json", out);
  // The raw literal hands \n and \t to Python as written, and Python interprets them. Fields go
  // out through sys.stdout.buffer as bytes, because the decoded path_b64 may not be valid UTF-8
  // and could not be printed as text.
  const char* script = R"(import base64, json, sys
for line in open(sys.argv[1], encoding="utf-8", errors="strict").read().split("\n"):
    if not line:
        continue
    o = json.loads(line)
    if o.get("summary"):
        fields = ["summary"] + [str(o[k]) for k in ("signatures", "scanned", "infected", "unreadable", "bytes", "status")]
        sys.stdout.buffer.write("\t".join(fields).encode() + b"\n")
        continue
    raw = base64.b64decode(o["path_b64"]) if "path_b64" in o else b"-"
    parts = [o["outcome"].encode(), o["path"].encode(), raw, o.get("name", "-").encode(), str(o.get("size", "-")).encode()]
    sys.stdout.buffer.write(b"\t".join(parts) + b"\n")
)";
  const RunResult parsed = RunProgram({"/usr/bin/python3", "-c", script, file});
  // This has to be EXPECT and not ASSERT, since a fatal assertion cannot be used in a function
  // that returns a value. After a failure the caller goes on with whatever was printed.
  EXPECT_EQ(parsed.exit_code, 0) << parsed.err;
  return Lines(parsed.out);
}

// Two awkward names join the fixture files. Only the one that is not valid UTF-8 carries path_b64,
// with the exact bytes of the full path; the other entries show "-" in that column. In the path
// text each of its three bad bytes becomes one U+FFFD.
TEST_F(ScanFixture, JsonOutputParsesAsOneObjectPerOutcomeAndTheSummary) {
  // In the escaped text a real backslash is doubled, so it cannot be confused with the one that
  // starts \012.
  const std::string quoted = "q\"uo\\te\n.exe";   // a quote, a backslash and a line break
  const std::string bad = "bad\xFF\xC0\xAF.exe";  // a stray byte and an overlong form
  files_.Write(quoted, StandardTestFile());
  files_.Write(bad, "plain");
  TempDir temp;
  const RunResult run = Scan({"--json", dir_});
  EXPECT_EQ(run.exit_code, 1) << run.err;
  // The five outcomes of the fixture folder, the two new files and the summary object make 8
  // lines.
  EXPECT_EQ(Lines(run.out).size(), 8u) << run.out;
  const std::string d = dir_ + "/";
  // The summary row reads 3 signatures, 6 files scanned, 4 infected, 1 unreadable, the bytes and
  // the exit status 1. The bytes are the fixture's 1310803 plus 68 and 5 for the new files,
  // 1310876.
  EXPECT_THAT(ParseJsonLines(temp, run.out),
              UnorderedElementsAreArray(std::vector<std::string>{
                  "clean\t" + d + "clean.exe\t-\t-\t1310720",
                  "infected\t" + d + "eicar.com\t-\tAV-Test-File\t68",
                  "infected\t" + d + "sub/pattern.dll\t-\tPattern.Deadbeef\t8",
                  "infected\t" + d + "cyr.bat\t-\tТроян.Тест\t7",
                  "unreadable\t" + d + "fifo.scr\t-\t-\t-",
                  // The path field holds the plain line's escaped text.
                  "infected\t" + d + "q\"uo\\\\te\\012.exe\t-\tAV-Test-File\t68",
                  "clean\t" + d + "bad\uFFFD\uFFFD\uFFFD.exe\t" + d + bad + "\t-\t5",
                  "summary\t3\t6\t4\t1\t1310876\t1",
              }));
}

TEST_F(ScanFixture, LogAppendsThePlainOutputWhateverTheFormat) {
  TempDir temp;
  // A line already in the file shows that the log is appended to and not truncated.
  const std::string log = temp.Write("scan.log", "earlier run\n");
  const RunResult first = Scan({"--log", log, dir_ + "/eicar.com"});
  const RunResult second = Scan({"--json", "--log=" + log, dir_ + "/clean.exe"});
  EXPECT_EQ(first.exit_code, 1);
  EXPECT_EQ(second.exit_code, 0);
  // Stops the test on empty output, since front() on an empty string below would be undefined.
  ASSERT_THAT(Lines(second.out), Not(IsEmpty()));
  EXPECT_EQ(second.out.front(), '{');
  std::vector<std::string> expected = {"earlier run"};
  // The log must repeat the first run's output line for line, its summary and elapsed time
  // included.
  for (const auto& line : Lines(first.out)) expected.push_back(line);
  expected.push_back(dir_ + "/clean.exe: OK");
  std::vector<std::string> logged = Lines(ReadFile(log));
  // expected holds 1 earlier line, 8 lines of the first run and 1 outcome of the second. The 7
  // lines beyond it are the second summary, which is checked by position because that run printed
  // JSON and its plain time line is unknown here.
  ASSERT_EQ(logged.size(), expected.size() + 7) << ReadFile(log);
  EXPECT_EQ(std::vector<std::string>(logged.begin(), logged.begin() + expected.size()), expected);
  EXPECT_EQ(logged[expected.size()], kSummaryHead);
  EXPECT_EQ(logged[expected.size() + 2], "Scanned files: 1");
}

TEST(TarvenorScanCommandLine, LogFileThatCannotBeOpenedIsAnError) {
  // The path to scan is the root folder, so the empty output matters: the program must fail on the
  // log before it starts the walk.
  const RunResult run = RunProgram({kScan, "--log", "/nonexistent-folder/scan.log", "/"});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_THAT(run.err, HasSubstr("/nonexistent-folder/scan.log"));
  EXPECT_EQ(run.out, "");
}

TEST(TarvenorScanCommandLine, VersionHelpAndUsageErrors) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string out_start;
    std::string err_part;
  };
  // The --help row also names a path that does not exist, and help still wins with status 0. In
  // the last row 17179869184 is 2^34; with G as 2^30 the product is 2^64, one more than an
  // unsigned 64-bit number can hold.
  const Case cases[] = {
      {{"--version"}, 0, "Tarvenor AV v1.0 beta 2, kernel v0.01 (1 June 2008)\n", ""},
      {{"-h"}, 0, "Usage: tarvenor-scan [options] PATH...", ""},
      {{"--help", "/nonexistent"}, 0, "Usage: tarvenor-scan", ""},
      {{}, 2, "", "Usage: tarvenor-scan"},
      {{"--bogus", "/tmp"}, 2, "", "unknown option '--bogus'"},
      {{"-x", "/tmp"}, 2, "", "unknown option '-x'"},
      {{"/tmp", "-d"}, 2, "", "option '-d' needs a value"},
      {{"--no-summary=yes", "/tmp"}, 2, "", "takes no value"},
      {{"--max-size", "17179869184G", "/tmp"}, 2, "", "--max-size '17179869184G': out of range"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), kScan);
    const RunResult run = RunProgram(args);
    const std::string label = ::testing::PrintToString(c.args);
    EXPECT_EQ(run.exit_code, c.exit_code) << label;
    EXPECT_TRUE(run.out.starts_with(c.out_start)) << label << "\n" << run.out;
    // Every string starts with the empty one, so the check above says nothing for such rows; this
    // one demands that standard output really is empty.
    if (c.out_start.empty()) {
      EXPECT_EQ(run.out, "") << label;
    }
    EXPECT_THAT(run.err, HasSubstr(c.err_part)) << label;
  }
  // Compares the complete output, so extra text after the version line fails here although the
  // prefix check in the table would let it pass.
  EXPECT_EQ(RunProgram({kScan, "--version"}).out,
            "Tarvenor AV v1.0 beta 2, kernel v0.01 (1 June 2008)\n");
}

// Inside a walk a symbolic link is passed over whatever it leads to: no line, not counted,
// the file behind it examined once where it lies (if inside the walk). A link given as PATH
// is followed.
TEST_F(ScanFixture, LinksInAWalkArePassedOverAndLinksGivenAreFollowed) {
  TempDir outside;
  const std::string outside_file = outside.Write("elsewhere.com", StandardTestFile());
  // The set covers absolute and relative targets, a folder, a loop through the parent, a link to
  // itself, a target that does not exist, a FIFO and a file outside the walk. The link to
  // /dev/zero would supply endless data if the walk followed it.
  const std::pair<std::string, std::string> links[] = {
      {"to-eicar.com", dir_ + "/eicar.com"},
      {"to-clean.exe", "clean.exe"},
      {"to-sub", dir_ + "/sub"},
      {"to-parent", ".."},
      {"dangling.exe", "nowhere"},
      {"self.exe", "self.exe"},
      {"to-fifo.scr", "fifo.scr"},
      {"to-outside.com", outside_file},
      {"sub/to-dev-zero.dll", "/dev/zero"},
  };
  for (const auto& [name, target] : links) {
    ASSERT_EQ(symlink(target.c_str(), (files_ / name).c_str()), 0) << name;
  }
  // With --all-files the extension filter cannot be the reason a link is missing from the output,
  // which matters for names such as to-sub and to-parent. It also brings in notes.txt, so 5 files
  // are scanned.
  const RunResult run = Scan({"--all-files", dir_});
  EXPECT_EQ(run.exit_code, 1) << run.err;
  EXPECT_THAT(OutcomeLines(run.out), UnorderedElementsAreArray({
                                         dir_ + "/clean.exe: OK",
                                         dir_ + "/eicar.com: AV-Test-File FOUND",
                                         dir_ + "/sub/pattern.dll: Pattern.Deadbeef FOUND",
                                         dir_ + "/cyr.bat: Троян.Тест FOUND",
                                         dir_ + "/fifo.scr: Unreadable ERROR",
                                         dir_ + "/notes.txt: AV-Test-File FOUND",
                                     }));
  EXPECT_EQ(SummaryValue(run.out, "Scanned files"), "5");
  EXPECT_EQ(SummaryValue(run.out, "Unreadable files"), "1");

  // Results are reported under the path of the link as given, not under its target. For to-sub the
  // walk enters the folder, but sub/to-dev-zero.dll is inside that walk and is passed over, so
  // pattern.dll is the only line.
  struct Case {
    std::string target;
    std::vector<std::string> lines;
    int exit_code;
  } const cases[] = {
      {files_ / "to-eicar.com", {files_ / "to-eicar.com" + ": AV-Test-File FOUND"}, 1},
      {files_ / "to-outside.com", {files_ / "to-outside.com" + ": AV-Test-File FOUND"}, 1},
      {files_ / "to-sub", {files_ / "to-sub/pattern.dll" + ": Pattern.Deadbeef FOUND"}, 1},
      {files_ / "to-fifo.scr", {files_ / "to-fifo.scr" + ": Unreadable ERROR"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const RunResult given = Scan({"--all-files", "--no-summary", c.target});
    EXPECT_EQ(given.exit_code, c.exit_code) << given.err;
    EXPECT_EQ(Lines(given.out), c.lines);
  }
}

// good.av alone could detect the test file, yet one database file that fails must stop the run:
// status 2 and nothing on standard output, so that a partly loaded database is never used without
// notice.
TEST(TarvenorScanDatabase, DatabaseThatFailsToLoadStopsTheScan) {
  TempDir db;
  TempDir files;
  files.Write("eicar.com", StandardTestFile());
  db.Write("good.av", Record("AV-Test-File", kSigKindFingerprint, TestFileFingerprint()));
  // A ".av" entry that cannot be opened, whoever runs the test: a FIFO (a link would be
  // passed over by the walk, as every link is).
  ASSERT_EQ(mkfifo((db / "broken.av").c_str(), 0644), 0);
  const RunResult run = RunProgram({kScan, "-d", db.path().string(), files.path().string()});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_THAT(run.err,
              AllOf(HasSubstr(db / "broken.av"),
                    HasSubstr(std::make_error_code(std::errc::invalid_argument).message())));
  EXPECT_EQ(run.out, "");

  // A database folder that does not exist ends the same way, with its path in the message.
  const RunResult missing = RunProgram({kScan, "-d", db / "nope", files.path().string()});
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_THAT(missing.err, HasSubstr(db / "nope"));
  EXPECT_EQ(missing.out, "");
}

// A run that loads no signature would call every file clean: it scans nothing and fails,
// saying why, whatever the folders held instead of a usable database.
TEST(TarvenorScanDatabase, NoSignatureAtAllIsAnErrorNotACleanScan) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;  // the database folder's files
  };
  const Case cases[] = {
      {"an empty folder", {}},
      {"signature sources that were never compiled",
       {{"main.hdb", "44d88612fea8a8f36de82e1278abb02f:68:AV-Test-File\n"},
        {"main.ndb", "Pattern.Deadbeef:0:*:deadbeef\n"},
        {"main.ldb", "Logical.Test;Engine:51-255,Target:0;0;deadbeef\n"}}},
      {"an empty .av database", {{"empty.av", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir db;
    TempDir files;
    files.Write("eicar.com", StandardTestFile());
    for (const auto& [name, content] : c.files) db.Write(name, content);
    // The refusal must be the same in both formats: with --json, too, standard output stays empty
    // and the reason goes to standard error.
    for (const bool json : {false, true}) {
      std::vector<std::string> args = {kScan, "-d", db.path().string(), files.path().string()};
      // The option goes right behind the program name at index 0; the value of -d must stay
      // directly after it.
      if (json) args.insert(args.begin() + 1, "--json");
      const RunResult run = RunProgram(args);
      EXPECT_EQ(run.exit_code, 2) << run.out;
      EXPECT_EQ(run.out, "");
      EXPECT_THAT(run.err, AllOf(HasSubstr("no signatures loaded from " + db.path().string()),
                                 HasSubstr("trav-sigtool compile")));
    }
  }
  // One record is enough to scan.
  TempDir db;
  TempDir files;
  files.Write("eicar.com", StandardTestFile());
  // The counterpart to the cases above: the same kind of folder and sample with a single record
  // gives a normal scan with status 1.
  db.Write("one.av", Record("AV-Test-File", kSigKindFingerprint, TestFileFingerprint()));
  const RunResult run = RunProgram({kScan, "-d", db.path().string(), files.path().string()});
  EXPECT_EQ(run.exit_code, 1) << run.err;
  EXPECT_THAT(run.out, HasSubstr("eicar.com: AV-Test-File FOUND"));
}

TEST(TarvenorScanDatabase, TrailingPartialRecordIsNoFailure) {
  TempDir db;
  TempDir files;
  files.Write("eicar.com", StandardTestFile());
  // The 76 bytes at the end stand for a record that was cut short. They must neither count as a
  // signature nor make the load fail, so the summary says 2, and the second full record still
  // detects the file.
  db.Write("main.av", Record("Other", kSigKindFingerprint, "00000000000000000000000000000000:1") +
                          Record("AV-Test-File", kSigKindFingerprint, TestFileFingerprint()) +
                          std::string(76, '\x7F'));
  const RunResult run = RunProgram({kScan, "-d", db.path().string(), files / "eicar.com"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(SummaryValue(run.out, "Known signatures"), "2");
  EXPECT_THAT(OutcomeLines(run.out), ElementsAre(files / "eicar.com" + ": AV-Test-File FOUND"));
}

// The defaults come from the program's own folder, so the test runs a copy of the program
// from a folder of its own, with and without an "Options.ini".
TEST(TarvenorScanDefaults, FilterComesFromOptionsIniElseTheFiveDefaults) {
  struct Case {
    const char* label;
    // nullopt means that no file is written at all, which differs from a file without an EXT line:
    // the first falls back to the defaults, the second leaves the filter empty.
    std::optional<std::string> options_ini;  // code page 1251, CR LF
    std::vector<std::string> examined;       // file names reported, in any order
  };
  const std::string cyrillic_ext = Utf8ToCp1251(".тест");
  const Case cases[] = {
      {"no Options.ini", std::nullopt, {"a.scr", "a.exe"}},
      {"EXT lines",
       "AUTOSAVEREPORT=OFF\r\nEXT=*.txt\r\next=*.scr\r\nEXT =*.exe\r\nEXT=*" + cyrillic_ext +
           "\rPATH=/x=y/\nEXT=data/old.v1/*.bak",
       {"a.txt", "a.тест", "a.bak"}},
      {"no EXT line", "AUTOSAVEREPORT=ON\r\n", {}},
  };
  for (const auto& c : cases) {
    TempDir program;
    std::filesystem::copy_file(kScan, program / "tarvenor-scan");
    // No -d is passed below, so the copied program has to find this database in the DataBases
    // folder next to itself.
    program.Write("DataBases/main.av",
                  Record("AV-Test-File", kSigKindFingerprint, TestFileFingerprint()));
    if (c.options_ini) program.Write("Options.ini", *c.options_ini);
    TempDir files;
    for (const char* name : {"a.scr", "a.exe", "a.txt", "a.тест", "a.bak", "a.dat"})
      files.Write(name, StandardTestFile());
    const RunResult run =
        RunProgram({program / "tarvenor-scan", "--no-summary", files.path().string()});
    std::vector<std::string> expected;
    for (const auto& name : c.examined) expected.push_back(files / name + ": AV-Test-File FOUND");
    EXPECT_THAT(Lines(run.out), UnorderedElementsAreArray(expected)) << c.label;
    EXPECT_EQ(run.exit_code, c.examined.empty() ? 0 : 1) << c.label;
  }
}

TEST(TarvenorScanDefaults, StagedStarterDatabaseFindsTheStandardTestFile) {
  TempDir files;
  files.Write("plain.com", StandardTestFile());
  // The added text changes both size and MD5, so the whole-file fingerprint cannot match;
  // detection has to come from the byte pattern record, as the different name in the expected line
  // shows.
  files.Write("inside.bin", "header " + StandardTestFile() + " trailer");
  files.Write("clean.bin", "nothing to see");
  // The staged program with no --database: its own DataBases/ built from data/.
  const RunResult run =
      RunProgram({kScan, files / "plain.com", files / "inside.bin", files / "clean.bin"});
  EXPECT_EQ(run.exit_code, 1) << run.err;
  EXPECT_THAT(OutcomeLines(run.out),
              ElementsAre(files / "plain.com" + ": AV-Test-File FOUND",
                          files / "inside.bin" + ": AV-Test-File.Pattern FOUND",
                          files / "clean.bin" + ": OK"));
  EXPECT_EQ(StandardTestFile().size(), 68u);
}

// Ctrl-C: the scanner is held up on a full output pipe, interrupted, and must stop the walk,
// print the summary of what it reached and exit with 130.
TEST(TarvenorScanInterrupt, CtrlCStopsTheScanAndSummarisesWhatWasReached) {
  TempDir db;
  db.Write("main.av", Record("AV-Test-File", kSigKindFingerprint, TestFileFingerprint()));
  TempDir files;
  // Even without the folder path, the outcome lines of 3000 files come to more than 43000 bytes,
  // far beyond the 4096 set for the pipe below, so the scanner has to block before it is done. The
  // files are empty to keep the setup quick.
  constexpr int kFiles = 3000;
  for (int i = 0; i < kFiles; ++i) files.Write("f" + std::to_string(i) + ".exe", "");

  int out_pipe[2];
  int err_pipe[2];
  // Close-on-exec keeps the original pipe ends out of the child. The copies made by adddup2 as
  // descriptors 1 and 2 do not inherit the flag and stay open there.
  ASSERT_EQ(pipe2(out_pipe, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(err_pipe, O_CLOEXEC), 0);
  fcntl(out_pipe[0], F_SETPIPE_SZ, 4096);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  const std::string db_dir = db.path().string();
  const std::string dir = files.path().string();
  // The array only points into kScan, db_dir and dir, so these strings must live until the spawn
  // has returned. The null pointer marks its end.
  const char* argv[] = {kScan.c_str(), "-d", db_dir.c_str(), dir.c_str(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must give up its write ends. While it held them, the read loops further down would
  // never see end of file and the test would hang.
  close(out_pipe[1]);
  close(err_pipe[1]);

  // Output in the pipe means the scan runs (the handler is installed before it starts).
  pollfd out_ready{out_pipe[0], POLLIN, 0};
  // Waits up to two minutes without reading; reading here would free space in the pipe and let the
  // walk go on.
  ASSERT_EQ(poll(&out_ready, 1, 120000), 1);
  ASSERT_EQ(kill(pid, SIGINT), 0);
  // Nothing is read from the output until the scanner says it is stopping, so the walk
  // cannot have gone further than the pipe holds.
  std::string err;
  char buffer[65536];
  // The message may arrive in pieces, so the text is collected and searched again after each read.
  // If the scanner ends without saying it, read returns 0 and the assertion fails instead of
  // looping forever.
  while (err.find("interrupted") == std::string::npos) {
    pollfd err_ready{err_pipe[0], POLLIN, 0};
    ASSERT_EQ(poll(&err_ready, 1, 120000), 1) << err;
    const ssize_t n = read(err_pipe[0], buffer, sizeof buffer);
    ASSERT_GT(n, 0) << err;
    err.append(buffer, static_cast<size_t>(n));
  }
  std::string out;
  // Emptying the pipe unblocks the scanner, which can then write its summary and exit. This has to
  // come before waitpid: a child still blocked on a full pipe would never end. The loop stops at
  // end of file, once the child's side is closed.
  for (ssize_t n; (n = read(out_pipe[0], buffer, sizeof buffer)) > 0;)
    out.append(buffer, static_cast<size_t>(n));
  for (ssize_t n; (n = read(err_pipe[0], buffer, sizeof buffer)) > 0;)
    err.append(buffer, static_cast<size_t>(n));
  close(out_pipe[0]);
  close(err_pipe[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);

  // The scanner must handle the signal and exit by itself. 130 is the shell convention of 128 plus
  // the signal number, 2 for SIGINT, but here it has to be a real exit status.
  ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal";
  EXPECT_EQ(WEXITSTATUS(status), 130);
  const std::vector<std::string> outcomes = OutcomeLines(out);
  EXPECT_THAT(outcomes, Not(IsEmpty()));
  // Fewer outcomes than files proves that the walk was cut short and did not simply finish.
  EXPECT_LT(outcomes.size(), static_cast<size_t>(kFiles));
  // The summary covers exactly the outcomes printed, and nothing follows it.
  EXPECT_EQ(SummaryValue(out, "Scanned files"), std::to_string(outcomes.size()));
  EXPECT_EQ(SummaryLines(out).size(), 7u) << out;
  // Checking both the end and the wording of each line also shows that the interrupt left no
  // outcome half written.
  for (const auto& line : outcomes) EXPECT_TRUE(line.ends_with(".exe: OK")) << line;
}

// Files without a listed extension are examined when their first bytes show a program or a
// script, with the filter of Options.ini or of --ext, and are counted in the summary;
// --no-content-types leaves the filter alone.
TEST(TarvenorScanContentTypes, ProgramsAndScriptsAreExaminedWhateverTheirName) {
  TempDir db;
  db.Write("main.av", Record("Pattern.Deadbeef", kSigKindHexPattern, "DEADBEEF"));
  TempDir files;
  const std::string dir = files.path().string();
  // The literal is split because E is a hex digit and would otherwise be read as part of the \x7f
  // escape. These are the first 7 bytes of an ELF file, with 2 marking the 64-bit class.
  std::string elf("\x7f" "ELF\x02\x01\x01", 7);
  // Pads to 64 bytes, the size of a 64-bit ELF header, so the pattern added below lies behind the
  // header.
  elf.resize(64, '\0');
  files.Write("tool", elf + "\xDE\xAD\xBE\xEF");
  files.Write("run", "#!/bin/sh\n# \xDE\xAD\xBE\xEF\n");
  // Holds the pattern too, but its first bytes show neither a program nor a script, so it must not
  // appear in any row.
  files.Write("notes", "words \xDE\xAD\xBE\xEF\n");
  files.Write("clean.exe", "clean");
  // The expected lines must be written in sorted order, because the output is sorted before the
  // comparison. --ext replaces the filter but leaves the look at first bytes on, so run and tool
  // are still found while clean.exe drops out.
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> lines;
    std::string scanned;
  } const cases[] = {
      {{},
       {dir + "/clean.exe: OK", dir + "/run: Pattern.Deadbeef FOUND",
        dir + "/tool: Pattern.Deadbeef FOUND"},
       "3"},
      {{"--ext", "*.txt"},
       {dir + "/run: Pattern.Deadbeef FOUND", dir + "/tool: Pattern.Deadbeef FOUND"},
       "2"},
      {{"--no-content-types"}, {dir + "/clean.exe: OK"}, "1"},
      {{"--ext", "*.txt", "--no-content-types"}, {}, "0"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {TARVENOR_SCAN_BIN, "-d", db.path().string()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(dir);
    const RunResult run = RunProgram(args);
    std::vector<std::string> lines = OutcomeLines(run.out);
    std::sort(lines.begin(), lines.end());
    const std::string label = ::testing::PrintToString(c.options);
    EXPECT_EQ(lines, c.lines) << label << "\n" << run.out << run.err;
    // The count is compared as text. In the last row nothing is examined, yet the summary is still
    // printed and says 0.
    EXPECT_EQ(SummaryValue(run.out, "Scanned files"), c.scanned) << label;
  }
}

}  // namespace
}  // namespace tarvenor::testing
