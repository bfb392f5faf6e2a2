#pragma once
// What tarvenord's configuration file sets, in the program's own terms (filled from the parsed
// configuration by SettingsFromConfig).

#include <chrono>
#include <cstdint>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "daemon/client_session.h"
#include "kernel/containers/container_walk.h"

namespace tarvenor::tools {

struct ServiceSettings {
  // Listening.
  std::string local_socket;
  std::string local_socket_group;
  int local_socket_mode = -1;
  bool fix_stale_socket = true;
  std::optional<int> tcp_port;
  std::vector<std::string> tcp_addresses;  // empty: every address
  int listen_backlog = 200;  // MaxConnectionQueueLength

  // The pool and the clients' time bounds.
  unsigned max_threads = 10;
  std::size_t max_queue = 100;
  std::chrono::milliseconds read_timeout{120000};
  std::chrono::milliseconds command_read_timeout{30000};
  std::chrono::milliseconds send_buf_timeout{500};
  std::chrono::milliseconds idle_timeout{30000};

  daemon::SessionPolicy policy;

  // Path scans.
  std::vector<std::regex> exclude_paths;
  int max_directory_recursion = 15;
  bool follow_directory_symlinks = false;
  bool follow_file_symlinks = false;
  bool cross_filesystems = true;
  bool alert_exceeds_max = false;

  // The examination.
  ContainerLimits limits;
  // A file larger than this is not examined (MaxFileSize): answered as a limit stopped short.
  std::uint64_t max_file_size = 100ull << 20;
  bool detect_unwanted = false;

  // Signatures: only this folder when set, else the program's and the system's folders.
  std::string database_directory;
  std::chrono::seconds self_check{600};  // 0: never

  // The process.
  std::string user;
  std::string log_file;
  bool log_syslog = false;
  bool log_clean = false;
  std::string pid_file;
  bool foreground = false;
};

}  // namespace tarvenor::tools
