#pragma once
// The per-user folders of the XDG base-directory rules. Creating them goes through
// FileSystem::CreateFolders, so tests can make it fail.

#include <string>

namespace tarvenor::platform {

// $XDG_CONFIG_HOME when it is set to an absolute path, else $HOME/.config. No trailing "/".
std::string ConfigHome();

// $XDG_CACHE_HOME when it is set to an absolute path, else $HOME/.cache. No trailing "/".
std::string CacheHome();

// The cache folder of a system service: the first folder of $CACHE_DIRECTORY (which systemd
// sets for a unit's CacheDirectory=) when it is absolute, else CacheHome() + "/tarvenor".
// No trailing "/".
std::string ServiceCacheFolder();

// $XDG_DATA_HOME when it is set to an absolute path, else $HOME/.local/share. No trailing "/".
std::string DataHome();

// $XDG_STATE_HOME when it is set to an absolute path, else $HOME/.local/state. No trailing "/".
std::string StateHome();

}  // namespace tarvenor::platform
