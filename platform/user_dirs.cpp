/*
 * Works out per-user folders for configuration, cache, data and state from the environment,
 * falling back to places below the home folder. It only builds path strings; no folder is created
 * or checked.
 */
#include "platform/user_dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace tarvenor::platform {
namespace {

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  // A relative $HOME is passed over, as its meaning would change with the working directory.
  if (home != nullptr && home[0] == '/') return home;
  // No usable $HOME (a service, a stripped environment): the password database knows.
  if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return entry->pw_dir;
  }
  return "/";
}

// The XDG rules: a variable that is unset, empty or relative is ignored.
std::string XdgFolder(const char* variable, const char* fallback_below_home) {
  const char* value = std::getenv(variable);
  std::string folder;
  if (value != nullptr && value[0] == '/') {
    folder = value;
  } else {
    folder = HomeFolder();
    // Adds the separator only where it is lacking: "/home/u" gives "/home/u/.config", and a home
    // of "/" gives "/.config" rather than "//.config".
    if (folder.empty() || folder.back() != '/') folder += '/';
    folder += fallback_below_home;
  }
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

}  // namespace

std::string ConfigHome() { return XdgFolder("XDG_CONFIG_HOME", ".config"); }

std::string CacheHome() { return XdgFolder("XDG_CACHE_HOME", ".cache"); }

std::string ServiceCacheFolder() {
  const char* value = std::getenv("CACHE_DIRECTORY");
  if (value != nullptr && value[0] == '/') {
    std::string folder(value);
    // The variable may list several folders separated by colons, and the first is used: "/a:/b"
    // gives "/a". Without a colon find returns npos and the whole value stays.
    folder = folder.substr(0, folder.find(':'));
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
  }
  // Only this fallback adds the program's own subfolder; a folder from CACHE_DIRECTORY is used as
  // given.
  return CacheHome() + "/tarvenor";
}

std::string DataHome() { return XdgFolder("XDG_DATA_HOME", ".local/share"); }

std::string StateHome() { return XdgFolder("XDG_STATE_HOME", ".local/state"); }

}  // namespace tarvenor::platform
