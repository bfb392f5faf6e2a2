#pragma once
// The per-user folders of the XDG base-directory rules, and the two file operations the
// desktop integration needs beyond FileSystem: creating a folder chain and setting a mode.

#include <sys/types.h>

#include <string>
#include <system_error>

namespace tarvenor::platform {

// $XDG_CONFIG_HOME when it is set to an absolute path, else $HOME/.config. No trailing "/".
std::string ConfigHome();

// $XDG_CACHE_HOME when it is set to an absolute path, else $HOME/.cache. No trailing "/".
std::string CacheHome();

// $XDG_DATA_HOME when it is set to an absolute path, else $HOME/.local/share. No trailing "/".
std::string DataHome();

// Creates the folder at path and every missing folder above it (mode 0700 for new folders, as
// the XDG rules ask). True when the folder exists afterwards; otherwise false with the reason.
bool MakeDirectories(const std::string& path, std::error_code& error);

// Sets the permission bits of the file at path (following a symbolic link).
bool SetFileMode(const std::string& path, mode_t mode, std::error_code& error);

}  // namespace tarvenor::platform
