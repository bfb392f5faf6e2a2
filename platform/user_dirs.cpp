#include "platform/user_dirs.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace tarvenor::platform {
namespace {

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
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
    if (folder.empty() || folder.back() != '/') folder += '/';
    folder += fallback_below_home;
  }
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

}  // namespace

std::string ConfigHome() { return XdgFolder("XDG_CONFIG_HOME", ".config"); }

std::string CacheHome() { return XdgFolder("XDG_CACHE_HOME", ".cache"); }

std::string DataHome() { return XdgFolder("XDG_DATA_HOME", ".local/share"); }

bool MakeDirectories(const std::string& path, std::error_code& error) {
  error.clear();
  if (path.empty()) {
    error = std::make_error_code(std::errc::invalid_argument);
    return false;
  }
  // Walk down the chain: every prefix ending before a "/" and then the whole path.
  for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    const std::string prefix = path.substr(0, end);
    if (!prefix.empty() && mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
      error = std::error_code(errno, std::generic_category());
      return false;
    }
    if (end == std::string::npos) break;
  }
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    error = std::error_code(errno, std::generic_category());
    return false;
  }
  if (!S_ISDIR(info.st_mode)) {
    error = std::make_error_code(std::errc::not_a_directory);
    return false;
  }
  return true;
}

bool SetFileMode(const std::string& path, mode_t mode, std::error_code& error) {
  if (chmod(path.c_str(), mode) != 0) {
    error = std::error_code(errno, std::generic_category());
    return false;
  }
  error.clear();
  return true;
}

}  // namespace tarvenor::platform
