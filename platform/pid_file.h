#pragma once
// The file holding a service's process id, for scripts that signal it.

#include <string>
#include <system_error>

namespace tarvenor::platform {

// Writes this process's id and a newline to path (replacing it); false with the reason.
bool WritePidFile(const std::string& path, std::error_code& error);

}  // namespace tarvenor::platform
