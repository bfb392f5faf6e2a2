/*
 * Passes a service's messages to syslog, mapping each LogLevel to a syslog priority.
 */
#include "platform/system_log.h"

#include <syslog.h>

namespace tarvenor::platform {

void OpenSystemLog(const std::string& ident) {
  // openlog may keep the pointer it is given, so the string must outlive this call.
  static std::string kept;
  kept = ident;
  openlog(kept.c_str(), LOG_PID, LOG_DAEMON);
}

void WriteSystemLog(LogLevel level, const std::string& text) {
  const int priority = level == LogLevel::Error     ? LOG_ERR
                       : level == LogLevel::Warning ? LOG_WARNING
                                                    : LOG_INFO;
  // The fixed "%s" keeps percent signs in text from being read as format directives.
  syslog(priority, "%s", text.c_str());
}

}  // namespace tarvenor::platform
