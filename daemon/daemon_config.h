#pragma once
// tarvenord's configuration file, in clamd.conf's syntax so that an existing clamd.conf works:
// one "Key value" a line, '#' lines and blank lines ignored, keys in any letter case, booleans
// yes/no/true/false/1/0, sizes with an optional k/K, m/M or g/G suffix, a string optionally in
// double quotes. An option clamd knows and we do not act on is accepted with one warning; an
// unknown key, a bad value or a line "Example" (the unedited sample file) is an error naming
// the line. No file access: the caller reads the file.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/client_session.h"

namespace tarvenor::daemon {

// The settings tarvenord acts on. The initial values are clamd 1.4.6's defaults (timeouts in
// seconds unless the name says otherwise; 0 turns a timeout or a limit off, as in clamd).
struct DaemonConfig {
  // Listening.
  std::string local_socket;              // LocalSocket; empty: none
  std::string local_socket_group;        // LocalSocketGroup; empty: the daemon user's group
  std::string local_socket_mode;         // LocalSocketMode, octal digits; empty: 0666
  bool fix_stale_socket = true;          // FixStaleSocket
  std::uint32_t tcp_socket = 0;          // TCPSocket, a port; 0: no TCP
  std::vector<std::string> tcp_addr;     // TCPAddr, repeatable; empty: every address
  bool tcp_allow_path_commands = false;  // TCPAllowPathCommands (ours)

  // Threads, queues and timeouts.
  std::uint32_t max_threads = 10;                   // MaxThreads
  std::uint32_t max_queue = 100;                    // MaxQueue
  std::uint32_t max_connection_queue_length = 200;  // MaxConnectionQueueLength
  std::uint64_t stream_max_length = 100ull << 20;   // StreamMaxLength; 0: no limit
  std::uint32_t read_timeout = 120;                 // ReadTimeout
  std::uint32_t command_read_timeout = 30;          // CommandReadTimeout
  std::uint32_t send_buf_timeout_ms = 500;          // SendBufTimeout
  std::uint32_t idle_timeout = 30;                  // IdleTimeout

  // Path commands.
  std::vector<std::string> exclude_path;       // ExcludePath, repeatable, extended regexes
  std::uint32_t max_directory_recursion = 15;  // MaxDirectoryRecursion
  bool follow_directory_symlinks = false;      // FollowDirectorySymlinks
  bool follow_file_symlinks = false;           // FollowFileSymlinks
  bool cross_filesystems = true;               // CrossFilesystems

  // Database.
  std::string database_directory;  // DatabaseDirectory; empty: the program's default folders
  std::uint32_t self_check = 600;  // SelfCheck
  bool concurrent_database_reload = true;  // ConcurrentDatabaseReload

  // Commands.
  bool allow_all_match_scan = true;     // AllowAllMatchScan
  bool enable_shutdown_command = true;  // EnableShutdownCommand
  bool enable_reload_command = true;    // EnableReloadCommand
  bool enable_stats_command = true;     // EnableStatsCommand
  bool enable_version_command = true;   // EnableVersionCommand

  // Limits of one scan, mapped onto the kernel's container limits.
  bool alert_exceeds_max = false;              // AlertExceedsMax
  std::uint64_t max_scan_size = 400ull << 20;  // MaxScanSize
  std::uint64_t max_file_size = 100ull << 20;  // MaxFileSize
  std::uint32_t max_recursion = 17;            // MaxRecursion
  std::uint32_t max_files = 10000;             // MaxFiles
  std::uint64_t max_scan_time_ms = 120000;     // MaxScanTime

  // The process.
  std::string user;         // User; empty: keep the user that started the daemon
  std::string log_file;     // LogFile; empty: none
  bool log_syslog = false;  // LogSyslog
  std::string pid_file;     // PidFile; empty: none
  bool foreground = false;  // Foreground
};

// A configuration that cannot be used; what() names the line: "line 12: ...".
class DaemonConfigError : public std::runtime_error {
 public:
  DaemonConfigError(int line, const std::string& message);
  int line() const { return line_; }

 private:
  int line_;
};

// Reads the configuration text. Options not given keep their defaults; of a key given twice
// the first value applies, as in clamd (repeatable keys collect every value). Appends to
// warnings one line for each option accepted but not acted on, and for each repeated key.
// Throws DaemonConfigError at the first line that is not valid.
DaemonConfig ParseDaemonConfig(std::string_view text, std::vector<std::string>* warnings);

// The part of the configuration that shapes each client session.
SessionPolicy SessionPolicyOf(const DaemonConfig& config);

}  // namespace tarvenor::daemon
