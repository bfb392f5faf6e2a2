// The scheduled scan's units written into a unit folder, enabled and removed, with a stand-in
// service manager that records what it was asked.

#include "platform/user_units.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/recording_service_manager.h"
#include "tests/support/temp_dir.h"

namespace tarvenor::testing {
namespace {

// A file that cannot be opened gives an empty string, not an error, so a unit that was never
// written shows up as a text mismatch.
std::string Read(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

const platform::TimerUnits kUnits = {"x.service", "[Service]\nExecStart=/bin/true\n", "x.timer",
                                     "[Timer]\nOnCalendar=daily\n"};

TEST(UserUnits, InstallWritesEnablesAndStartsOrWaitsForTheNextLogin) {
  struct Case {
    bool manager_answers;
    platform::UnitsState expected;
    // Compared as a whole, so order and extra calls count: without an answer to the reload, no
    // restart may follow.
    std::vector<std::string> calls;
  } cases[] = {
      {true, platform::UnitsState::Running, {"daemon-reload", "restart x.timer"}},
      {false, platform::UnitsState::StartsNextLogin, {"daemon-reload"}},
  };
  // Folder and manager are new for each case, so neither files nor recorded calls carry over.
  for (const Case& c : cases) {
    TempDir dir;
    const std::string folder = dir / "config/systemd/user/";  // made when missing
    RecordingServiceManager manager;
    manager.answers = c.manager_answers;
    EXPECT_EQ(platform::InstallTimerUnits(folder, kUnits, manager), c.expected);
    EXPECT_EQ(manager.calls, c.calls);
    // Files and link are expected in both cases, also when the manager does not answer.
    EXPECT_EQ(Read(folder + "x.service"), kUnits.service_text);
    EXPECT_EQ(Read(folder + "x.timer"), kUnits.timer_text);
    // read_symlink gives the stored text without following it, so the link must hold the full path
    // of the timer in this folder.
    EXPECT_EQ(std::filesystem::read_symlink(folder + "timers.target.wants/x.timer"),
              folder + "x.timer");
  }
}

TEST(UserUnits, ReinstallReplacesTheTextsAndRemoveTakesEverythingAway) {
  TempDir dir;
  const std::string folder = dir.path();
  RecordingServiceManager manager;
  // This first install also makes timers.target.wants, which the hand-made link below needs.
  platform::InstallTimerUnits(folder, kUnits, manager);
  platform::TimerUnits changed = kUnits;
  changed.timer_text = "[Timer]\nOnCalendar=weekly\n";
  // A stale link pointing elsewhere is replaced.
  std::filesystem::remove(folder + "timers.target.wants/x.timer");
  // create_symlink fails on a name that exists, hence the removal just before.
  std::filesystem::create_symlink("/nowhere", folder + "timers.target.wants/x.timer");
  platform::InstallTimerUnits(folder, changed, manager);
  EXPECT_EQ(Read(folder + "x.timer"), changed.timer_text);
  EXPECT_EQ(std::filesystem::read_symlink(folder + "timers.target.wants/x.timer"),
            folder + "x.timer");

  // Drops the calls of both installs, leaving only those of the removal to compare.
  manager.calls.clear();
  EXPECT_EQ(platform::RemoveTimerUnits(folder, kUnits, manager), platform::UnitsState::Off);
  EXPECT_EQ(manager.calls, (std::vector<std::string>{"stop x.timer", "daemon-reload"}));
  // symlink_status looks at the link itself; a plain exists would follow a leftover link to the
  // deleted timer and report it gone.
  for (const char* name : {"x.service", "x.timer", "timers.target.wants/x.timer"})
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(folder + name))) << name;
  // Nothing there: the manager is not bothered (every start-up with the schedule off).
  manager.calls.clear();
  platform::RemoveTimerUnits(folder, kUnits, manager);
  EXPECT_TRUE(manager.calls.empty());
}

TEST(UserUnits, AFolderThatCannotBeMadeIsAnError) {
  TempDir dir;
  // A regular file used as a parent folder makes creating "file/units/" fail, even for root.
  dir.Write("file", "");
  RecordingServiceManager manager;
  EXPECT_THROW(platform::InstallTimerUnits(dir / "file/units/", kUnits, manager),
               std::system_error);
  EXPECT_TRUE(manager.calls.empty());
}

}  // namespace
}  // namespace tarvenor::testing
