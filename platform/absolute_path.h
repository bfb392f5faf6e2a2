#pragma once
// Paths given on a command line, made absolute from the current folder.

#include <string>

namespace tarvenor::platform {

// path made absolute from the current folder, "." segments dropped and ".." kept (a folder link
// on the way would make dropping them wrong). An absolute path, and a path when the current
// folder cannot be told, come back unchanged.
std::string AbsolutePath(const std::string& path);

}  // namespace tarvenor::platform
