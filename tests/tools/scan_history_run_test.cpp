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

}  // namespace
}  // namespace tarvenor::testing
