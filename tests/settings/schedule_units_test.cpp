// The scheduled scan's unit texts, and `systemd-analyze verify` on them.

#include "settings/schedule_units.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/temp_dir.h"

namespace tarvenor::testing {
namespace {

TEST(ScheduleUnits, CalendarAndCommandWords) {
  struct Calendar {
    Schedule schedule;
    const char* expected;
  } calendars[] = {
      {{Schedule::Kind::Daily, 0, 3, 5}, "*-*-* 03:05:00"},
      {{Schedule::Kind::Weekly, 0, 0, 0}, "Mon *-*-* 00:00:00"},
      {{Schedule::Kind::Weekly, 6, 23, 59}, "Sun *-*-* 23:59:00"},
  };
  for (const auto& c : calendars) EXPECT_EQ(OnCalendarOf(c.schedule), c.expected);
  struct Word {
    std::string word;
    std::string expected;
  } words[] = {
      {"/usr/lib/tarvenor/tarvenor-scan", "\"/usr/lib/tarvenor/tarvenor-scan\""},
      {"/home/u/my apps/100%/$HOME/x", "\"/home/u/my apps/100%%/$$HOME/x\""},
      {"/a\"b\\c\nd", "\"/a\\\"b\\\\c\\x0ad\""},
  };
  for (const auto& w : words) EXPECT_EQ(SystemdCommandWord(w.word), w.expected) << w.word;
}

// The units of every kind of schedule pass systemd's own check, with ExecStart naming a real
// program in a folder whose name needs quoting and escaping.
TEST(ScheduleUnits, GeneratedUnitsPassSystemdAnalyzeVerify) {
  if (!std::filesystem::exists("/usr/bin/systemd-analyze") &&
      !std::filesystem::exists("/bin/systemd-analyze")) {
    GTEST_SKIP() << "systemd-analyze is not installed";
  }
  TempDir dir;
  const std::string program_folder = dir / "my apps 100%/";
  std::filesystem::create_directories(program_folder);
  std::filesystem::copy_file(TARVENOR_SCAN_BIN, program_folder + "tarvenor-scan");
  for (const Schedule& schedule :
       {Schedule{Schedule::Kind::Daily, 0, 3, 0}, Schedule{Schedule::Kind::Weekly, 4, 22, 30}}) {
    const std::string service =
        dir.Write(kScheduleServiceName, ScheduleServiceText(program_folder + "tarvenor-scan"));
    const std::string timer = dir.Write(kScheduleTimerName, ScheduleTimerText(schedule));
    const std::string command = "systemd-analyze verify '" + service + "' '" + timer + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    const int status = pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    EXPECT_EQ(output, "");
  }
}

// The output and exit status of a shell command line.
int RunShell(const std::string& command, std::string& output) {
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  const int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Units left behind by a removed program (a purged package, a deleted copy) must not fail at
// every run: the service's condition on its program, evaluated by systemd itself, holds while
// the program exists and fails once it is gone.
TEST(ScheduleUnits, ServiceIsSkippedOnceItsProgramIsGone) {
  EXPECT_EQ(SystemdConditionPath("/opt/a b/100%/x"), "/opt/a b/100%%/x");
  EXPECT_EQ(SystemdConditionPath("/opt/a\nb/x"), "");
  if (!std::filesystem::exists("/usr/bin/systemd-analyze") &&
      !std::filesystem::exists("/bin/systemd-analyze")) {
    GTEST_SKIP() << "systemd-analyze is not installed";
  }
  TempDir dir;
  const std::string program = dir / "my apps 100%/tarvenor-scan";
  dir.Write("my apps 100%/tarvenor-scan", "#!/bin/sh\n");
  const std::string service = ScheduleServiceText(program);
  std::string condition;
  std::istringstream lines(service);
  for (std::string line; std::getline(lines, line) && line != "[Service]";)
    if (line.starts_with("ConditionPathExists=")) condition = line;
  ASSERT_EQ(condition, "ConditionPathExists=" + SystemdConditionPath(program)) << service;
  std::string output;
  EXPECT_EQ(RunShell("systemd-analyze condition '" + condition + "'", output), 0) << output;
  std::filesystem::remove(program);
  output.clear();
  EXPECT_EQ(RunShell("systemd-analyze condition '" + condition + "'", output), 1) << output;
}

}  // namespace
}  // namespace tarvenor::testing
