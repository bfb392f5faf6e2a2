/*
 * Installs and removes a service and timer pair through plain file steps, leaving the reload,
 * restart and stop to the ServiceManager passed in. Both operations finish their file steps before
 * they call the manager, so a manager that cannot be reached never undoes them. A failing file
 * step throws and leaves the earlier ones done; a repeated call carries on from there, since
 * finished steps are skipped or harmless.
 */
#include "platform/user_units.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/atomic_write.h"
#include "platform/process.h"
#include "platform/user_dirs.h"

namespace tarvenor::platform {
namespace {

class SystemctlManager : public ServiceManager {
 public:
  bool Systemctl(const std::vector<std::string>& args) override {
    std::vector<std::string> words = {"--user"};
    words.insert(words.end(), args.begin(), args.end());
    return RunAndWait("systemctl", words, false) == 0;
  }
};

[[noreturn]] void Fail(const std::string& what) {
  // Reads errno, so it must run straight after the call that failed.
  throw std::system_error(errno, std::generic_category(), what);
}

void MakeFolder(const std::string& path) {
  std::string partial;
  // Starting at 1 skips the leading slash: "/a/b" makes "/a", then "/a/b".
  for (std::size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    partial = path.substr(0, at);
    if (mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) Fail(partial);
  }
}

bool ReadText(const std::string& path, std::string& text) {
  // A symbolic link at this name fails to open, so the installer treats the unit as changed and
  // writes it.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  char buffer[4096];
  ssize_t got = 0;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(got));
  close(fd);
  return got == 0;
}

// True when something was there to remove.
bool RemoveIfThere(const std::string& path) {
  if (unlink(path.c_str()) == 0) return true;
  if (errno == ENOENT) return false;
  Fail(path);
}

}  // namespace

ServiceManager& UserServiceManager() {
  static SystemctlManager manager;
  return manager;
}

std::string UserUnitFolder() { return ConfigHome() + "/systemd/user/"; }

UnitsState InstallTimerUnits(const std::string& folder, const TimerUnits& units,
                             ServiceManager& manager) {
  const std::string wants = folder + "timers.target.wants";
  MakeFolder(wants);
  for (const auto& [name, text] : {std::pair{units.service_name, units.service_text},
                                   std::pair{units.timer_name, units.timer_text}}) {
    std::string current;
    if (ReadText(folder + name, current) && current == text) continue;
    std::error_code error;
    if (!WriteFileReplacing(folder + name, text, error)) {
      throw std::system_error(error, folder + name);
    }
  }
  // The link `systemctl --user enable` makes: an absolute path to the unit file.
  const std::string link = wants + "/" + units.timer_name;
  const std::string target = folder + units.timer_name;
  char current[4096];
  // readlink adds no NUL, so length bounds the text. A missing name gives -1 and takes the
  // replacing branch too.
  const ssize_t length = readlink(link.c_str(), current, sizeof current);
  if (length < 0 || std::string(current, static_cast<size_t>(length)) != target) {
    // symlink fails with EEXIST when the name is taken, so a stale link goes first.
    RemoveIfThere(link);
    if (symlink(target.c_str(), link.c_str()) != 0) Fail(link);
  }
  // The reload comes before the restart so that the manager starts the timer from the new text.
  if (!manager.Systemctl({"daemon-reload"})) return UnitsState::StartsNextLogin;
  // A restart takes a changed time; it also starts a timer that was not running.
  if (!manager.Systemctl({"restart", units.timer_name})) return UnitsState::StartsNextLogin;
  return UnitsState::Running;
}

UnitsState RemoveTimerUnits(const std::string& folder, const TimerUnits& units,
                            ServiceManager& manager) {
  bool removed = RemoveIfThere(folder + "timers.target.wants/" + units.timer_name);
  // The call stands left of || so that it runs even when removed is already true.
  removed = RemoveIfThere(folder + units.timer_name) || removed;
  removed = RemoveIfThere(folder + units.service_name) || removed;
  if (removed) {
    manager.Systemctl({"stop", units.timer_name});
    manager.Systemctl({"daemon-reload"});
  }
  return UnitsState::Off;
}

}  // namespace tarvenor::platform
