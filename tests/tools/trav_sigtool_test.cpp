// trav-sigtool: the source-line rules as a table, and the real program's build, list and
// fingerprint commands on fixtures made at run time.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "codec/cp1251.h"
#include "kernel/match/signature_db.h"
#include "tests/tools/run_program.h"
#include "tools/trav_sigtool/signature_source.h"

namespace tarvenor::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using tools::LineStatus;
using tools::SourceFormat;

// TRAV_SIGTOOL_BIN and TARVENOR_SCAN_BIN are macros set by the build, so the tests below start the
// built programs as separate processes and judge them by exit code, stdout, stderr and the files
// they leave.
const std::string kSigtool = TRAV_SIGTOOL_BIN;
const std::string kScan = TARVENOR_SCAN_BIN;
const std::string kMd5 = kStandardTestFileMd5;
// The same digest in upper case, the form a record holds it in. Expectations pair a source line
// written with kMd5 with a record showing kMd5Upper, which checks the conversion; pattern text, by
// contrast, keeps the case it was written in.
const std::string kMd5Upper = "44D88612FEA8A8F36DE82E1278ABB02F";

// The explicit length matters: a record is a fixed-size block that may hold zero bytes, and a
// string built from the pointer alone would stop at the first one. An ".av" file is such blocks
// end to end with no header, so the result can be written to disk as a complete one-record
// database.
std::string RecordBytesOf(const TSignatureRecord& record) {
  return std::string(reinterpret_cast<const char*>(record.bytes), kSignatureRecordSize);
}

// The status decides how expect is compared: a Record row must equal it in full, other rows need
// only contain it. An Empty row with "" therefore checks the status alone.
struct LineCase {
  SourceFormat format;
  std::string line;
  LineStatus status;
  std::string expect;  // Record: "kind|name (UTF-8)|signature"; otherwise a part of the reason
};

// The stored name is in code page 1251, so it is converted back to UTF-8 to compare with the
// literals of this file. The record is read only for status Record; otherwise the reason stands in
// for it.
std::string Describe(const tools::SourceLine& parsed) {
  if (parsed.status != LineStatus::Record) return parsed.reason;
  return std::to_string(parsed.record.SigKind()) + "|" + Cp1251ToUtf8(parsed.record.VirName()) +
         "|" + parsed.record.Signature();
}

// Skipped and Malformed differ in their effect on a build: a skipped line is well formed but does
// not fit a record, and the build still succeeds, while one malformed line fails the whole build.
TEST(TravSigtoolSource, EachLineBecomesARecordIsSkippedOrIsMalformed) {
  const SourceFormat H = SourceFormat::Hdb;
  const SourceFormat N = SourceFormat::Ndb;
  // The name limit of 51 counts code page bytes, not UTF-8 bytes. This name must pass although its
  // source text is 102 bytes long, and one more letter, 52 bytes after conversion, must be
  // skipped.
  const std::string cyrillic51 = [] {
    std::string name;
    for (int i = 0; i < 51; ++i) name += "Ж";  // 102 bytes of UTF-8, 51 in code page 1251
    return name;
  }();
  // Both lengths are even, so neither can be refused for an odd number of digits. With a limit of
  // 255 characters, 254 is the longest whole-byte pattern that fits and 256 the shortest that does
  // not.
  const std::string hex256(256, 'a');
  const std::string hex254(254, 'b');
  // Record rows also pin normalisation: "0068" is stored as 68 and a final carriage return is
  // dropped. Level fields are compared with 216: a range of 73 to 255 includes it, a minimum of
  // 217 is too new, and a maximum of 215 is too old. The size of twenty nines exceeds
  // 18446744073709551615, the largest 64-bit value, so it must be refused rather than wrapped.
  const LineCase cases[] = {
      // Records.
      {H, kMd5 + ":68:AV-Test-File", LineStatus::Record, "0|AV-Test-File|" + kMd5Upper + ":68"},
      {H, kMd5 + ":0068:Padded\r", LineStatus::Record, "0|Padded|" + kMd5Upper + ":68"},
      {H, kMd5 + ":68:Level:73:255", LineStatus::Record, "0|Level|" + kMd5Upper + ":68"},
      {H, kMd5 + ":68:Троян.Тест", LineStatus::Record, "0|Троян.Тест|" + kMd5Upper + ":68"},
      {H, kMd5 + ":68:" + cyrillic51, LineStatus::Record,
       "0|" + cyrillic51 + "|" + kMd5Upper + ":68"},
      {N, "Pat.Name:0:*:deadBEEF", LineStatus::Record, "1|Pat.Name|deadBEEF"},
      {N, "Long:0:*:" + hex254 + ":51", LineStatus::Record, "1|Long|" + hex254},
      // Lines that no record can represent.
      {H, kMd5 + ":*:AnySize", LineStatus::Skipped, "wildcard size"},
      {H, kMd5 + ":68:" + std::string(52, 'n'), LineStatus::Skipped, "longer than 51"},
      {H, kMd5 + ":68:" + cyrillic51 + "Ж", LineStatus::Skipped, "longer than 51"},
      {H, kMd5 + ":68:名前", LineStatus::Skipped, "outside code page 1251"},
      {N, "Pe:1:*:deadbeef", LineStatus::Skipped, "target 1"},
      {N, "Off:0:0:deadbeef", LineStatus::Skipped, "offset 0"},
      {N, "Eof:0:EOF-10:deadbeef", LineStatus::Skipped, "offset EOF-10"},
      {N, "Wild:0:*:dead??beef", LineStatus::Skipped, "wildcards"},
      {N, "Gap:0:*:dead{2-4}beef", LineStatus::Skipped, "wildcards"},
      {N, "Alt:0:*:(aa|bb)cc", LineStatus::Skipped, "wildcards"},
      {N, "Huge:0:*:" + hex256, LineStatus::Skipped, "longer than 255"},
      {H, kMd5 + ":68:Newer:217", LineStatus::Skipped, "needs a newer engine than level 216"},
      {N, "Older:0:*:deadbeef:1:215", LineStatus::Skipped, "for older engines than level 216"},
      // Broken lines.
      {H, kMd5 + ":68", LineStatus::Malformed, "field count"},
      {H, kMd5 + ":68:Name:extra", LineStatus::Malformed, "field count"},
      {H, kMd5 + ":68:Name:1:2:3", LineStatus::Malformed, "field count"},
      {H, "44d88612:68:Short", LineStatus::Malformed, "bad MD5"},
      {H, "44d88612fea8a8f36de82e1278abb0zz:68:NotHex", LineStatus::Malformed, "bad MD5"},
      {H, kMd5 + ":6x8:Name", LineStatus::Malformed, "bad size"},
      {H, kMd5 + ":-1:Name", LineStatus::Malformed, "bad size"},
      {H, kMd5 + ":99999999999999999999:Name", LineStatus::Malformed, "bad size"},
      {H, kMd5 + ":68:", LineStatus::Malformed, "empty name"},
      {N, "Name:0:*", LineStatus::Malformed, "field count"},
      {N, ":0:*:dead", LineStatus::Malformed, "empty name"},
      {N, "Name:x:*:dead", LineStatus::Malformed, "bad target"},
      {N, "Name:0::dead", LineStatus::Malformed, "empty offset"},
      {N, "Name:0:*:", LineStatus::Malformed, "empty pattern"},
      {N, "Name:0:*:deadbee", LineStatus::Malformed, "odd number"},
      {N, "Name:0:*:dead beef", LineStatus::Malformed, "bad hex"},
      {N, "Name:0:*:xyz1", LineStatus::Malformed, "bad hex"},
      // Neither.
      {H, "", LineStatus::Empty, ""},
      {N, " \t\r", LineStatus::Empty, ""},
      {H, "# a comment: with:colons", LineStatus::Empty, ""},
  };
  for (const auto& c : cases) {
    const tools::SourceLine parsed = tools::ParseSourceLine(c.format, c.line);
    // EXPECT rather than ASSERT lets the remaining rows run after a failure, and the message
    // carries the line and the parser's reason to identify the row.
    EXPECT_EQ(parsed.status, c.status) << c.line << " -> " << parsed.reason;
    if (c.status == LineStatus::Record) {
      EXPECT_EQ(Describe(parsed), c.expect) << c.line;
    } else {
      EXPECT_THAT(parsed.reason, HasSubstr(c.expect)) << c.line;
    }
  }
}

// Each returned line is index, kind, name and signature, separated by tabs. The exit code is
// checked with EXPECT because ASSERT macros need a function returning void; after a failure the
// caller still gets whatever was printed.
std::vector<std::string> ListRecords(const std::string& av) {
  const RunResult run = RunProgram({kSigtool, "list", av});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  return Lines(run.out);
}

// The output of each step feeds the next: fingerprint lines become a source, the source becomes a
// database, and the scanner must then find the very files that were fingerprinted.
TEST(TravSigtool, FingerprintBuildListAndScanRoundTrip) {
  TempDir dir;
  const std::string sample = dir.Write("sample.bin", "a sample of something ugly\n");
  const std::string colon = dir.Write("odd:name.com", StandardTestFile());
  const RunResult fingerprint = RunProgram({kSigtool, "fingerprint", sample, colon});
  ASSERT_EQ(fingerprint.exit_code, 0) << fingerprint.err;
  const auto lines = Lines(fingerprint.out);
  // Must stop the test on failure, since lines[0] and lines[1] are indexed below.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], ::testing::MatchesRegex("[0-9a-f]{32}:27:sample\\.bin"));
  // A ":" in the file name would split the NAME field.
  EXPECT_EQ(lines[1], kMd5 + ":68:odd_name.com");

  // The comment, the blank line and the CRLF endings must yield neither records nor skipped lines,
  // hence the count of 3 written and 0 skipped for both sources together.
  const std::string hdb =
      dir.Write("mine.hdb", "# fingerprints\r\n" + lines[0] + "\r\n\r\n" + lines[1] + "\r\n");
  const std::string ndb = dir.Write("mine.ndb", "Троян.Шаблон:0:*:6261640A\n");  // "bad\n"
  const std::string av = dir / "mine.av";
  // Records keep the order of the sources as given, whatever their format.
  const RunResult build = RunProgram({kSigtool, "build", av, ndb, hdb});
  ASSERT_EQ(build.exit_code, 0) << build.err;
  EXPECT_EQ(build.out, av + ": 3 record(s) written, 0 line(s) skipped\n");
  EXPECT_EQ(build.err, "");
  // An exact multiple of the record size shows that the file has no header, trailer or padding.
  EXPECT_EQ(std::filesystem::file_size(av), 3 * kSignatureRecordSize);
  // The first 32 characters are the MD5 digits, printed in lower case by fingerprint but stored in
  // upper case. The cast to unsigned char is needed because toupper is undefined for negative
  // values other than EOF.
  std::string sample_upper = lines[0].substr(0, 32);
  for (char& c : sample_upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_THAT(ListRecords(av), ElementsAre("0\t1\tТроян.Шаблон\t6261640A",
                                           "1\t0\tsample.bin\t" + sample_upper + ":27",
                                           "2\t0\todd_name.com\t" + kMd5Upper + ":68"));

  // The kernel finds each file by the record built for it.
  std::filesystem::create_directory(dir / "db");
  // The scanner is given a database folder, so the file moves into one of its own, apart from the
  // sources and samples.
  std::filesystem::rename(av, dir / "db/mine.av");
  // The pattern bytes 62 61 64 0A begin at offset 3 here, after "xx ", so a match shows that
  // offset "*" means any position.
  const std::string inside = dir.Write("inside.txt", "xx bad\n yy");
  const RunResult scan =
      RunProgram({kScan, "--no-summary", "-d", dir / "db", sample, colon, inside});
  // Exit code 1 means that something was found. With --no-summary the findings are the whole
  // output, so the list below also fixes their order to that of the arguments.
  EXPECT_EQ(scan.exit_code, 1) << scan.err;
  EXPECT_THAT(Lines(scan.out),
              ElementsAre(sample + ": sample.bin FOUND", colon + ": odd_name.com FOUND",
                          inside + ": Троян.Шаблон FOUND"));
}

TEST(TravSigtool, SkippedLinesAreReportedAndCounted) {
  TempDir dir;
  const std::string ndb = dir.Write("set.ndb",
                                    "Good:0:*:deadbeef\n"
                                    "Wild:0:*:dead??beef\n"
                                    "\n"
                                    "Pe:1:*:cafebabe\n");
  const std::string av = dir / "out.av";
  const RunResult build = RunProgram({kSigtool, "build", av, ndb});
  // Skipped lines alone leave the exit code at 0; the count goes to stdout and the reasons to
  // stderr.
  EXPECT_EQ(build.exit_code, 0);
  EXPECT_EQ(build.out, av + ": 1 record(s) written, 2 line(s) skipped\n");
  EXPECT_THAT(Lines(build.err), ElementsAre(ndb + ":2: skipped: wildcards in pattern cannot be "
                                                  "represented",
                                            ndb + ":4: skipped: target 1 cannot be represented "
                                                  "(only 0)"));
  EXPECT_THAT(ListRecords(av), ElementsAre("0\t1\tGood\tdeadbeef"));
}

TEST(TravSigtool, FailedBuildLeavesTheOutputAsItWas) {
  struct Case {
    const char* label;
    std::optional<std::string> previous;  // OUT.av before the build, if any
  };
  const Case cases[] = {{"existing output", std::string("previous database")},
                        {"no output yet", std::nullopt}};
  for (const auto& c : cases) {
    // A new folder for each case keeps the entry count at the end exact and stops one case's
    // output from reaching the next.
    TempDir dir;
    // The three lines are one good, one skipped and one malformed. The size "6 8" on the last is
    // what fails the build; the wildcard on the second would not.
    const std::string hdb =
        dir.Write("bad.hdb", kMd5 + ":68:Fine\n" + kMd5 + ":*:Skipped\n" + kMd5 + ":6 8:Broken\n");
    const std::string av = dir / "out.av";
    if (c.previous) dir.Write("out.av", *c.previous);
    const RunResult build = RunProgram({kSigtool, "build", av, hdb});
    EXPECT_EQ(build.exit_code, 2) << c.label;
    EXPECT_THAT(build.err, HasSubstr(hdb + ":3: malformed: bad size")) << c.label;
    EXPECT_THAT(build.err, HasSubstr("not written")) << c.label;
    if (c.previous) {
      EXPECT_EQ(ReadFile(av), *c.previous) << c.label;
    } else {
      EXPECT_FALSE(std::filesystem::exists(av)) << c.label;
    }
    // No temporary file is left behind either.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path()))
      ++entries;
    // The source is one entry and the earlier output, where there was one, is the second; a third
    // would be a leftover of the failed build.
    EXPECT_EQ(entries, c.previous ? 2u : 1u) << c.label;
  }
}

TEST(TravSigtool, ListReadsRecordsAsTheLoaderDoes) {
  TempDir dir;
  // Make takes the name in code page 1251, so the literal is converted first, and list must turn
  // it back into UTF-8.
  auto first =
      TSignatureRecord::Make(Utf8ToCp1251("Вирус"), kSigKindFingerprint, kMd5Upper + ":68");
  // A name length above 51 is cut to 51; the bytes after it are not part of the name.
  auto second = TSignatureRecord::Make(std::string(51, 'N'), 7, "sig\ttab");
  // Byte 0 is the name length. It is overwritten after Make so that the record claims 200
  // characters where 51 were given.
  second.bytes[0] = 200;
  std::string image(reinterpret_cast<const char*>(first.bytes), kSignatureRecordSize);
  image.append(reinterpret_cast<const char*>(second.bytes), kSignatureRecordSize);
  image.append(100, 'z');  // a trailing partial record is no record
  const std::string av = dir.Write("hand.av", image);
  // Kind 7 is neither of the kinds that build writes, yet list prints its number unchanged. The
  // tab inside the signature comes out as \011, because a raw tab would look like another column.
  EXPECT_THAT(ListRecords(av), ElementsAre("0\t0\tВирус\t" + kMd5Upper + ":68",
                                           "1\t7\t" + std::string(51, 'N') + "\tsig\\011tab"));
}

TEST(TravSigtool, ErrorsExitWithStatusTwo) {
  TempDir dir;
  const std::string good = dir.Write("good.com", StandardTestFile());
  // The file exists, so the build below is refused for its unknown format and not for a missing
  // source.
  const std::string text = dir.Write("src.txt", "whatever\n");
  struct Case {
    std::vector<std::string> args;
    std::string err_part;
    // The whole of stdout, not a part: where it is empty, the message must have gone to stderr
    // only.
    std::string out;
  };
  const Case cases[] = {
      {{}, "Usage: trav-sigtool", ""},
      {{"frobnicate", "x"}, "Usage: trav-sigtool", ""},
      {{"build", dir / "out.av"}, "Usage: trav-sigtool", ""},
      {{"build", dir / "out.av", text}, "unknown source format", ""},
      {{"build", dir / "out.av", dir / "missing.hdb"}, "missing.hdb: No such file", ""},
      {{"list", dir / "missing.av"}, "missing.av: No such file", ""},
      // The readable file is still printed.
      {{"fingerprint", dir / "missing.com", good}, "missing.com", kMd5 + ":68:good.com\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    // The table rows leave out the program, which has to be the first element for RunProgram.
    args.insert(args.begin(), kSigtool);
    const RunResult run = RunProgram(args);
    const std::string label = ::testing::PrintToString(c.args);
    EXPECT_EQ(run.exit_code, 2) << label;
    EXPECT_THAT(run.err, HasSubstr(c.err_part)) << label;
    EXPECT_EQ(run.out, c.out) << label;
  }
  // Checked once after the loop, since no build row may have created the output they share.
  EXPECT_FALSE(std::filesystem::exists(dir / "out.av"));
}

// compile, verify and list on a compiled database, and tarvenor-scan loading it beside an
// ".av" file: every kind found, the allow-list and ignore list applied.
TEST(TravSigtoolCompile, CompileVerifyListAndScan) {
  TempDir dir;
  const std::string sample = dir.Write("files/sample.com", StandardTestFile());
  const std::string body = dir.Write("files/body.com", "prefix MARKER-42 suffix");
  const std::string allowed = dir.Write("files/allowed.com", "prefix MARKER-42 but known good");
  const RunResult sha = RunProgram({kSigtool, "fingerprint", "--sha256", sample, allowed});
  ASSERT_EQ(sha.exit_code, 0) << sha.err;
  // Fingerprint prints one line per file in argument order: the first is the sample's, and the
  // rest, taken below, belongs to the allowed file.
  const std::string sample_sha = sha.out.substr(0, sha.out.find('\n'));
  EXPECT_THAT(sample_sha, ::testing::EndsWith(":68:sample.com"));
  // Cutting at the last colon removes the file name, leaving digest and size, and the signature
  // name takes its place: "digest:68:sample.com" becomes "digest:68:Sha.Test".
  dir.Write("src/a.hsb", sample_sha.substr(0, sample_sha.rfind(':')) + ":Sha.Test\n");
  // The first pattern is "MARKER", a gap of at most one byte, then "42", so the "-" in "MARKER-42"
  // fits the gap. The second has a target that is not imported. The third, "su", would match
  // "suffix" in body.com if the ignore list did not drop it.
  dir.Write("src/b.ndb",
            "Body.Test:0:*:4d41524b4552{-1}3432\nOther.Target:2:*:4142\nGone:0:*:7375\n");
  const std::string allowed_line = sha.out.substr(sha.out.find('\n') + 1);
  // A fingerprint line serves as an allow-list entry as it stands, and it counts as a hash and not
  // as a record.
  dir.Write("src/c.sfp", allowed_line);
  dir.Write("src/d.ign2", "Gone\n");
  dir.Write("src/e.info", "not a source\n");
  std::filesystem::create_directories(dir / "db");
  const RunResult compiled = RunProgram({kSigtool, "compile", dir / "db/x.avc", dir / "src"});
  ASSERT_EQ(compiled.exit_code, 0) << compiled.err;
  // Gone is still counted here, since the ignore list is reported separately: Body.Test and Gone
  // make 2, and Other.Target is the one skipped.
  EXPECT_THAT(compiled.out, HasSubstr("b.ndb: 2 record(s), 1 skipped"));
  EXPECT_THAT(compiled.out, HasSubstr("skipped 1: target other than 0 (any file), 1 (PE)"));
  EXPECT_THAT(compiled.out, HasSubstr("c.sfp: 0 record(s), 1 allow-list hash(es)"));
  EXPECT_THAT(compiled.out, HasSubstr("1 file(s) skipped (.info: 1), kinds not imported"));
  EXPECT_THAT(compiled.out, HasSubstr("ignore list: 1 record(s) dropped"));

  const RunResult verified = RunProgram({kSigtool, "verify", dir / "db/x.avc"});
  EXPECT_EQ(verified.exit_code, 0) << verified.err;
  const RunResult listed = RunProgram({kSigtool, "list", dir / "db/x.avc"});
  EXPECT_THAT(listed.out, HasSubstr("0\tsha256\tSha.Test\t"));
  EXPECT_THAT(listed.out, HasSubstr("1\tpattern\tBody.Test\t4d41524b4552{-1}3432\n"));
  // An allow-list entry has "-" in place of an index and an empty name, as it can never be
  // reported as a finding.
  EXPECT_THAT(listed.out, HasSubstr("-\tallow-sha256\t\t"));

  // This pattern is "suffi", which body.com contains beside the marker. Both databases therefore
  // match that file, and the ".av" record must win although x.avc comes first by name.
  dir.Write("db/y.av", RecordBytesOf(TSignatureRecord::Make("Av.First", 1, "7375666669")));
  const RunResult scan = RunProgram({kScan, "-d", dir / "db", dir / "files"});
  EXPECT_THAT(scan.out, HasSubstr(sample + ": Sha.Test FOUND"));
  EXPECT_THAT(scan.out, HasSubstr(body + ": Av.First FOUND"));
  EXPECT_THAT(scan.out, HasSubstr(allowed + ": OK"));  // its pattern matches, its hash is allowed
  // The three are Sha.Test, Body.Test and Av.First; the ignored record and the allow-list hash are
  // not counted. This line belongs to the summary, which is why the scan above does not use
  // --no-summary.
  EXPECT_THAT(scan.out, HasSubstr("Known signatures: 3"));
}

TEST(TravSigtoolCompile, MalformedLineOrDamageLeavesOutputAndScanGoesOn) {
  TempDir dir;
  const std::string out = dir.Write("db/x.avc", "previous");
  dir.Write("src/a.hdb", kMd5 + ":68:Fine\n");
  dir.Write("src/b.ndb", "Ok:0:*:4142\nBroken:0:*:41zq\n");
  const RunResult run = RunProgram({kSigtool, "compile", out, dir / "src"});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_THAT(run.err, HasSubstr("b.ndb:2: "));
  EXPECT_EQ(ReadFile(out), "previous");
  // The kept output must be the only entry in the folder, with no temporary file beside it. This
  // has to come before y.av is added below.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "db"), {}), 1);

  // The kept text "previous" is only 8 bytes, so the same file now serves as a damaged database
  // for both verify and the scan.
  const RunResult verify = RunProgram({kSigtool, "verify", out});
  EXPECT_EQ(verify.exit_code, 2);
  EXPECT_THAT(verify.err, HasSubstr("too short"));
  // The damaged database is passed over with a message; the ".av" file still loads.
  const std::string sample = dir.Write("files/sample.com", StandardTestFile());
  // A kind 0 record holds digest and size, here those of the standard test file, so the sample can
  // be found only if this file loads after x.avc is refused.
  dir.Write("db/y.av", RecordBytesOf(TSignatureRecord::Make("Av.Test", 0, kMd5Upper + ":68")));
  const RunResult scan = RunProgram({kScan, "-d", dir / "db", sample});
  EXPECT_THAT(scan.err, HasSubstr("compiled database passed over: " + out + ": too short"));
  EXPECT_THAT(scan.out, HasSubstr(sample + ": Av.Test FOUND"));
}

TEST(TravSigtool, StagedStarterDatabaseHoldsTheTestFileBothWays) {
  // The file name is appended directly, so STAGED_DATABASES has to end with a path separator.
  const auto records = ListRecords(std::string(STAGED_DATABASES) + "main.av");
  // The leading index fixes the hash record at position 0 and the pattern record at position 1,
  // while Contains allows more records after them.
  EXPECT_THAT(records, ::testing::Contains("0\t0\tAV-Test-File\t" + kMd5Upper + ":68"));
  EXPECT_THAT(records, ::testing::Contains(::testing::StartsWith("1\t1\tAV-Test-File.Pattern\t")));
}

}  // namespace
}  // namespace tarvenor::testing
