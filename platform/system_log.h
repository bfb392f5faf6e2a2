#pragma once
// The system log (syslog), for services.

#include <string>

namespace tarvenor::platform {

enum class LogLevel { Error, Warning, Info };

// Opens the system log under ident (kept for the process's life), facility daemon.
void OpenSystemLog(const std::string& ident);
void WriteSystemLog(LogLevel level, const std::string& text);

}  // namespace tarvenor::platform
