/*
 * Sends each log line to the system log when that is on, and to at most one stream: the file if it
 * is open, else standard error if that is on. Open chooses the destinations and Reopen swaps the
 * file, both under the mutex that Write holds while it prints, so a line never goes to a stream
 * that is being closed.
 */
#include "tools/tarvenord/service_log.h"

#include <ctime>
#include <system_error>

#include "codec/display_text.h"
#include "platform/append_file.h"

namespace tarvenor::tools {

ServiceLog::~ServiceLog() {
  if (file_ != nullptr) std::fclose(file_);
}

bool ServiceLog::Open(const std::string& file, bool syslog, bool to_stderr, std::string& error) {
  std::lock_guard lock(mutex_);
  path_ = file;
  syslog_ = syslog;
  stderr_ = to_stderr;
  if (syslog_) platform::OpenSystemLog("tarvenord");
  if (path_.empty()) return true;
  std::error_code open_error;
  file_ = platform::OpenForAppending(path_, open_error);
  if (file_ == nullptr) {
    error = path_ + ": " + open_error.message();
    // The flags set above stay in force, so a later Write still reaches the system log or standard
    // error.
    return false;
  }
  return true;
}

void ServiceLog::Reopen() {
  std::lock_guard lock(mutex_);
  if (path_.empty()) return;
  std::error_code ignored;
  std::FILE* fresh = platform::OpenForAppending(path_, ignored);
  if (fresh == nullptr) return;  // the old one keeps the lines rather than losing them
  if (file_ != nullptr) std::fclose(file_);
  file_ = fresh;
}

void ServiceLog::Write(platform::LogLevel level, const std::string& text) {
  // Names and paths come from clients: one line each, whatever they hold.
  const std::string line = EscapeForLine(text);
  const char* kind = level == platform::LogLevel::Error     ? "ERROR: "
                     : level == platform::LogLevel::Warning ? "WARNING: "
                                                            : "";
  std::lock_guard lock(mutex_);
  if (syslog_) platform::WriteSystemLog(level, line);
  if (file_ == nullptr && !stderr_) return;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%a %b %e %H:%M:%S %Y", &local);
  std::FILE* out = file_ != nullptr ? file_ : stderr;
  std::fprintf(out, "%s -> %s%s\n", stamp, kind, line.c_str());
  // Flushed per line, so a finished line does not sit in the stream's buffer.
  std::fflush(out);
}

}  // namespace tarvenor::tools
