#pragma once
// systemd user units of our own in the user's unit folder ($XDG_CONFIG_HOME/systemd/user/),
// and the user's service manager, reached through `systemctl --user`. The manager is an
// interface so tests run without one.

#include <string>
#include <vector>

namespace tarvenor::platform {

class ServiceManager {
 public:
  virtual ~ServiceManager() = default;
  // Runs `systemctl --user ARGS...`; true when it exited with 0 (false also when no user
  // manager can be reached or systemctl is missing).
  virtual bool Systemctl(const std::vector<std::string>& args) = 0;
};

// The real one: systemctl from PATH, its output discarded.
ServiceManager& UserServiceManager();

// $XDG_CONFIG_HOME/systemd/user/ (with a trailing "/").
std::string UserUnitFolder();

struct TimerUnits {
  std::string service_name;  // "tarvenor-scan.service"
  std::string service_text;
  std::string timer_name;  // "tarvenor-scan.timer"
  std::string timer_text;
};

enum class UnitsState {
  Off,              // no units (they were removed, or there were none)
  Running,          // units written and the manager started the timer
  StartsNextLogin,  // units written and enabled; no manager answered
};

// Writes the two units into folder (atomically, each only when its text changed) and links
// the timer into folder's timers.target.wants/ as `systemctl --user enable` does; then asks
// manager to reload and to restart the timer. Throws std::system_error when a file step fails.
UnitsState InstallTimerUnits(const std::string& folder, const TimerUnits& units,
                             ServiceManager& manager);

// Removes the two units and the link; when any was there, asks manager to stop the timer and
// reload. Throws std::system_error when a file step fails.
UnitsState RemoveTimerUnits(const std::string& folder, const TimerUnits& units,
                            ServiceManager& manager);

}  // namespace tarvenor::platform
