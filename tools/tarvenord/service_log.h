#pragma once
// tarvenord's log: a file (LogFile, appended to, reopened on SIGHUP), the system log
// (LogSyslog), and standard error while in the foreground with neither.
// Threads: any thread (one mutex).

#include <cstdio>
#include <mutex>
#include <string>

#include "platform/system_log.h"

namespace tarvenor::tools {

class ServiceLog {
 public:
  ServiceLog() = default;
  ~ServiceLog();
  ServiceLog(const ServiceLog&) = delete;
  ServiceLog& operator=(const ServiceLog&) = delete;

  // False with the reason when the file cannot be opened.
  bool Open(const std::string& file, bool syslog, bool to_stderr, std::string& error);
  // Closes and opens the file again (after a rotation moved it away).
  void Reopen();
  void Write(platform::LogLevel level, const std::string& text);
  void Error(const std::string& text) { Write(platform::LogLevel::Error, text); }
  void Warning(const std::string& text) { Write(platform::LogLevel::Warning, text); }
  void Info(const std::string& text) { Write(platform::LogLevel::Info, text); }

 private:
  std::mutex mutex_;
  std::string path_;
  std::FILE* file_ = nullptr;
  bool syslog_ = false;
  bool stderr_ = false;
};

}  // namespace tarvenor::tools
