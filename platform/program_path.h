#pragma once
#include <string>

namespace tarvenor::platform {

// The full path of the running program's own file (from /proc/self/exe).
std::string ProgramPath();

// The folder of the running program's file, with a trailing "/".
std::string ProgramFolder();

}  // namespace tarvenor::platform
