// tarvenor-scan --history and --scheduled, run as the real program (copied into a temporary
// program folder with its own Options.ini), with the history and quarantine in temporary
// $XDG_STATE_HOME and $XDG_DATA_HOME.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "history/history_db.h"
#include "kernel/match/signature_db.h"
#include "settings/options_ini.h"
#include "tests/tools/run_program.h"

namespace tarvenor::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class ScanHistoryRun : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::copy_file(TARVENOR_SCAN_BIN, program_ / "tarvenor-scan");
    const auto record = TSignatureRecord::Make("AV-Test-File", kSigKindFingerprint,
                                               "44D88612FEA8A8F36DE82E1278ABB02F:68");
    program_.Write("DataBases/test.av",
                   std::string(reinterpret_cast<const char*>(record.bytes), kSignatureRecordSize));
    setenv("XDG_STATE_HOME", (state_ / "").c_str(), 1);
    setenv("XDG_DATA_HOME", (data_ / "").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("XDG_STATE_HOME");
    unsetenv("XDG_DATA_HOME");
  }
  RunResult Scan(std::vector<std::string> args) {
    args.insert(args.begin(), {program_ / "tarvenor-scan", "--no-plugins"});
    return RunProgram(args);
  }
  std::vector<HistoryEntry> History() {
    HistoryDb db(state_ / "tarvenor/history.sqlite");
    std::vector<HistoryEntry> entries;
    for (const auto& listed : db.List()) entries.push_back(*db.Find(listed.id));
    return entries;
  }

  TempDir program_, state_, data_, files_;
};

TEST_F(ScanHistoryRun, HistoryRecordsAreasCountsLinesAndTheDetectedFile) {
  const std::string infected = files_.Write("a/x.com", StandardTestFile());
  files_.Write("a/clean.exe", "clean");
  const RunResult run = Scan({"--history", files_ / "a", files_ / "missing"});
  EXPECT_EQ(run.exit_code, 2) << run.err;  // the missing PATH
  const auto history = History();
  ASSERT_EQ(history.size(), 1u);
  const HistoryEntry& entry = history[0];
  EXPECT_FALSE(entry.scheduled);
  EXPECT_EQ(entry.areas, (std::vector<std::string>{files_ / "a", files_ / "missing"}));
  EXPECT_EQ(entry.files, 2);
  EXPECT_EQ(entry.infected, 1);
  EXPECT_EQ(entry.ending, ScanEnding::Failed);
  EXPECT_LE(entry.started_at, entry.ended_at);
  ASSERT_GE(entry.report_lines.size(), 3u);
  EXPECT_EQ(entry.report_lines[0], infected + ": AV-Test-File FOUND");
  EXPECT_EQ(entry.report_lines[1], "----------- SCAN SUMMARY -----------");
  ASSERT_EQ(entry.detections.size(), 1u);
  EXPECT_EQ(entry.detections[0].path, infected);
  EXPECT_EQ(entry.detections[0].size, 68);
  EXPECT_EQ(entry.detections[0].sha256,
            "275a021bbfb6489e54d471899f7db9d1663fc695ec2fe2a2c4538aabf651fd0f");
}

// The areas and the quarantine choice are read from Options.ini at each run, so a change of
// the settings reaches the next scheduled run; the history keeps HISTORYMAX scans.
TEST_F(ScanHistoryRun, ScheduledRunTakesItsSettingsAtRunTimeAndRecordsEachRun) {
  const std::string infected = files_.Write("one/x.com", StandardTestFile());
  files_.Write("two/y.exe", "clean");
  const auto settings = [&](const std::string& area, bool quarantine) {
    OptionsIni options;
    options.schedule = {Schedule::Kind::Daily, 0, 3, 0};
    options.schedule_paths = {area};
    options.schedule_quarantine = quarantine;
    options.history_max = 2;
    program_.Write("Options.ini", OptionsIniBytes(options));
  };
  settings(files_ / "one", true);
  const RunResult first = Scan({"--scheduled"});
  EXPECT_EQ(first.exit_code, 1) << first.err;
  EXPECT_THAT(first.out, HasSubstr(infected + ": AV-Test-File FOUND, quarantined as 1"));
  EXPECT_FALSE(std::filesystem::exists(infected));
  settings(files_ / "two", false);
  EXPECT_EQ(Scan({"--scheduled"}).exit_code, 0);
  EXPECT_EQ(Scan({"--scheduled"}).exit_code, 0);
  const auto history = History();
  ASSERT_EQ(history.size(), 2u);  // the first run pruned
  for (const auto& entry : history) {
    EXPECT_TRUE(entry.scheduled);
    EXPECT_EQ(entry.areas, std::vector<std::string>{files_ / "two"});
    EXPECT_EQ(entry.files, 1);
    EXPECT_EQ(entry.ending, ScanEnding::Finished);
  }
}

// A scheduled run that found something ends by running the program folder's window program in
// its notify-only mode with the new history entry, and waits for it; a clean run, and a run
// that was not scheduled, notify nobody. A stand-in window program records its arguments.
TEST_F(ScanHistoryRun, AScheduledRunThatFoundSomethingNotifiesWithItsHistoryEntry) {
  const std::string calls = files_ / "notify-calls";
  const std::string notifier =
      program_.Write("tarvenor", "#!/bin/sh\nsleep 1\nprintf '%s\\n' \"$@\" >> '" + calls + "'\n");
  std::filesystem::permissions(notifier, std::filesystem::perms::owner_all);
  files_.Write("found/x.com", StandardTestFile());
  files_.Write("clean/y.exe", "clean");
  const auto scheduled_area = [&](const std::string& area) {
    OptionsIni options;
    options.schedule = {Schedule::Kind::Daily, 0, 3, 0};
    options.schedule_paths = {area};
    program_.Write("Options.ini", OptionsIniBytes(options));
  };
  scheduled_area(files_ / "clean");
  EXPECT_EQ(Scan({"--scheduled"}).exit_code, 0);
  EXPECT_EQ(Scan({"--history", files_ / "found"}).exit_code, 1);
  EXPECT_FALSE(std::filesystem::exists(calls));
  scheduled_area(files_ / "found");
  const RunResult found = Scan({"--scheduled"});
  EXPECT_EQ(found.exit_code, 1) << found.err;
  // Waited for: the stand-in has written by the time the run ends.
  const auto history = History();
  ASSERT_EQ(history.size(), 3u);
  EXPECT_EQ(ReadFile(calls), "--notify-scan\n" + std::to_string(history[0].id) + "\n");
}

TEST_F(ScanHistoryRun, RunsThatCannotBeScheduledOrRecordedAreErrors) {
  struct Case {
    const char* what;
    std::optional<std::string> options_ini;
    std::vector<std::string> args;
    std::string message;
  };
  const std::string area = files_.Write("f/x.exe", "clean");
  const Case cases[] = {
      {"PATH with --scheduled", "SCHEDULEPATH=/tmp/\r\n", {"--scheduled", "/tmp"}, "PATH"},
      {"no area", "SCHEDULE=DAILY 03:00\r\n", {"--scheduled"}, "SCHEDULEPATH"},
      {"no settings file", std::nullopt, {"--scheduled"}, "SCHEDULEPATH"},
      {"history folder is a file", "", {"--history", area}, "history"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(program_ / "Options.ini");
    if (c.options_ini) program_.Write("Options.ini", *c.options_ini);
    if (std::string(c.what) == "history folder is a file") state_.Write("tarvenor", "");
    const RunResult run = Scan(c.args);
    EXPECT_EQ(run.exit_code, 2) << c.what;
    EXPECT_THAT(run.err, HasSubstr(c.message)) << c.what;
  }
}

// --list-history and --show-history read the history the window and the scans recorded: two
// entries written here, one of them with an area holding a tab, a report line holding a
// terminal escape and a detection whose path is not UTF-8. The JSON forms are read back with
// Python's parser, which refuses output that is not valid JSON or UTF-8.
class HistoryListing : public ScanHistoryRun {
 protected:
  void SetUp() override {
    ScanHistoryRun::SetUp();
    std::filesystem::create_directories(state_ / "tarvenor");
    HistoryDb db(state_ / "tarvenor/history.sqlite");
    HistoryEntry user;
    user.started_at = 1766000000;
    user.ended_at = 1766000042;
    user.areas = {"/home/u/Загрузки", "/tmp/a\tb"};
    user.files = 5;
    user.infected = 2;
    user.unreadable = 1;
    user.partly = 1;
    user.ending = ScanEnding::Failed;
    user.report_lines = {"/tmp/x.com: AV-Test-File FOUND", "red \x1b[31m a\\012b"};
    user.detections = {
        {"/tmp/x.com", "AV-Test-File", 68, 1, std::string(64, 'a')},
        {"/tmp/bad\xFF.exe", "Троян.Тест", -1, 0, ""},
    };
    HistoryEntry scheduled;
    scheduled.started_at = 1766086400;
    scheduled.ended_at = 1766086460;
    scheduled.scheduled = true;
    scheduled.areas = {"/srv"};
    scheduled.files = 3;
    EXPECT_EQ(db.Add(user), 1);
    EXPECT_EQ(db.Add(scheduled), 2);
  }

  // Each JSON line as tab-separated fields: id, started_at, ended_at, scheduled, ending, areas
  // joined by '|', files, infected, unreadable, partly; then, for a whole entry, each report
  // line as "line=..." and each detection as "found=" path, the bytes of path_b64 (or "-"),
  // name, size (or "-"), sha256 (or "-").
  std::vector<std::string> ParsedJson(const std::string& out) {
    const std::string file = files_.Write("out.json", out);
    const char* script = R"(import base64, json, sys
out = sys.stdout.buffer
for line in open(sys.argv[1], encoding="utf-8", errors="strict").read().split("\n"):
    if not line:
        continue
    o = json.loads(line)
    fields = [str(o[k]) for k in ("id", "started_at", "ended_at", "scheduled", "ending")]
    fields += ["|".join(o["areas"])] + [str(o[k]) for k in ("files", "infected", "unreadable", "partly")]
    out.write("\t".join(fields).encode() + b"\n")
    for report in o.get("report_lines", []):
        out.write(("line=" + report).encode("utf-8", "backslashreplace") + b"\n")
    for d in o.get("detections", []):
        raw = base64.b64decode(d["path_b64"]) if "path_b64" in d else b"-"
        out.write(b"\t".join([("found=" + d["path"]).encode(), raw, d["name"].encode(),
                              str(d.get("size", "-")).encode(), d.get("sha256", "-").encode()]) + b"\n")
)";
    const RunResult parsed = RunProgram({"/usr/bin/python3", "-c", script, file});
    EXPECT_EQ(parsed.exit_code, 0) << parsed.err << out;
    return Lines(parsed.out);
  }
};

TEST_F(HistoryListing, ListedAndShownAsLinesAndAsJson) {
  const std::string a64(64, 'a');
  struct Case {
    std::vector<std::string> args;
    bool json;
    std::vector<std::string> expected;  // the output's lines, or the parsed JSON's
  };
  const Case cases[] = {
      {{"--list-history"},
       false,
       {"2\t2025-12-18 19:33:20\tschedule\tfinished\t3\t0\t/srv",
        "1\t2025-12-17 19:33:20\tuser\tfailed\t5\t2\t/home/u/Загрузки\t/tmp/a\\011b"}},
      {{"--json", "--list-history"},
       true,
       {"2\t1766086400\t1766086460\tTrue\tfinished\t/srv\t3\t0\t0\t0",
        "1\t1766000000\t1766000042\tFalse\tfailed\t/home/u/Загрузки|/tmp/a\\011b\t5\t2\t1\t1"}},
      {{"--show-history", "1"},
       false,
       {"Scan: 1", "Started: 2025-12-17 19:33:20 UTC", "Ended: 2025-12-17 19:34:02 UTC",
        "Started by: user", "Ending: failed", "Area: /home/u/Загрузки", "Area: /tmp/a\\011b",
        "Scanned files: 5", "Infected files: 2", "Unreadable files: 1", "Partly scanned files: 1",
        "Detected: /tmp/x.com: AV-Test-File FOUND (68 bytes, SHA-256 " + a64 + ")",
        "Detected: /tmp/bad\xFF.exe: Троян.Тест FOUND", "", "/tmp/x.com: AV-Test-File FOUND",
        "red \\033[31m a\\012b"}},
      {{"--show-history=2"},
       false,
       {"Scan: 2", "Started: 2025-12-18 19:33:20 UTC", "Ended: 2025-12-18 19:34:20 UTC",
        "Started by: schedule", "Ending: finished", "Area: /srv", "Scanned files: 3",
        "Infected files: 0", "Unreadable files: 0", "Partly scanned files: 0"}},
      {{"--show-history", "1", "--json"},
       true,
       {"1\t1766000000\t1766000042\tFalse\tfailed\t/home/u/Загрузки|/tmp/a\\011b\t5\t2\t1\t1",
        "line=/tmp/x.com: AV-Test-File FOUND", "line=red \x1b[31m a\\012b",
        "found=/tmp/x.com\t-\tAV-Test-File\t68\t" + a64,
        "found=/tmp/bad\uFFFD.exe\t/tmp/bad\xFF.exe\tТроян.Тест\t-\t-"}},
  };
  for (const Case& c : cases) {
    const std::string shown = ::testing::PrintToString(c.args);
    const RunResult run = Scan(c.args);
    EXPECT_EQ(run.exit_code, 0) << shown << "\n" << run.err;
    EXPECT_EQ(run.err, "") << shown;
    EXPECT_EQ(c.json ? ParsedJson(run.out) : Lines(run.out), c.expected) << shown << "\n"
                                                                         << run.out;
  }
}

TEST_F(HistoryListing, UnknownScansWrongArgumentsAndNoHistory) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string out;
    std::string message;  // a part of the error output
  };
  const std::string empty_state = files_ / "empty-state/";
  const Case cases[] = {
      {{"--show-history", "3"}, 2, "", "holds no scan 3"},
      {{"--show-history", "3", "--json"}, 2, "", "holds no scan 3"},
      {{"--show-history", "0"}, 2, "", "--show-history '0'"},
      {{"--show-history", "two"}, 2, "", "--show-history 'two'"},
      {{"--show-history"}, 2, "", "needs a value"},
      {{"--list-history", "/srv"}, 2, "", "scans nothing"},
      {{"--list-history", "--scheduled"}, 2, "", "scans nothing"},
      {{"--list-history", "--show-history", "1"}, 2, "", "cannot be given together"},
      // A user without any scan yet: an empty list, and nothing is created.
      {{"/usr/bin/env", "XDG_STATE_HOME=" + empty_state, "--list-history"}, 0, "", ""},
      {{"/usr/bin/env", "XDG_STATE_HOME=" + empty_state, "--show-history", "1"},
       2,
       "",
       "holds no scan 1"},
  };
  for (const Case& c : cases) {
    const std::string shown = ::testing::PrintToString(c.args);
    std::vector<std::string> args = c.args;
    std::vector<std::string> argv;
    if (args[0] == "/usr/bin/env") {
      argv = {args[0], args[1], program_ / "tarvenor-scan"};
      argv.insert(argv.end(), args.begin() + 2, args.end());
    } else {
      argv = {program_ / "tarvenor-scan"};
      argv.insert(argv.end(), args.begin(), args.end());
    }
    const RunResult run = RunProgram(argv);
    EXPECT_EQ(run.exit_code, c.exit_code) << shown << "\n" << run.err;
    EXPECT_EQ(run.out, c.out) << shown;
    EXPECT_THAT(run.err, HasSubstr(c.message)) << shown;
  }
  EXPECT_FALSE(std::filesystem::exists(empty_state));
}

}  // namespace
}  // namespace tarvenor::testing
