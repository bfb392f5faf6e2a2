/*
 * Turns the service's command line into DaemonOptions and a parsed configuration into
 * ServiceSettings. The two steps are separate: ParseDaemonOptions names the configuration file,
 * the caller reads it, and SettingsFromConfig converts the result. SettingsFromConfig sees only
 * the configuration, so the foreground flag of the command line has to be combined by the caller.
 * Most of the conversion deals with zeros, which mean "no limit" for some values, "use 1" or
 * "leave the default" for others. Unusable values end in an exception, before any settings are
 * returned.
 */
#include "tools/tarvenord/daemon_options.h"

#include <limits>
#include <string_view>

namespace tarvenor::tools {
namespace {

// clamd's 0 turns a limit off.
template <typename T>
T OrUnlimited(T value) {
  // The maximum depends on T: a 32-bit 0 becomes 4294967295, which matters where the result is
  // narrowed or widened afterwards.
  return value == 0 ? std::numeric_limits<T>::max() : value;
}

std::chrono::milliseconds Seconds(std::uint32_t seconds) {
  // 0 turns a timeout off: a day stands for "never" without overflowing a time point.
  return seconds == 0 ? std::chrono::hours(24) : std::chrono::milliseconds(seconds * 1000ull);
}

}  // namespace

// The whole line is read even after --help, so a later unknown option still throws. When an option
// is repeated, the last value stands.
DaemonOptions ParseDaemonOptions(int argc, char** argv) {
  DaemonOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      options.help = true;
    } else if (arg == "-V" || arg == "--version") {
      options.version = true;
    } else if (arg == "-F" || arg == "--foreground") {
      options.foreground = true;
    } else if (arg == "-c" || arg == "--config-file") {
      // Checked before ++i steps onto the value, so argv is not read past its end. The next
      // argument is taken as the file name even if it starts with a dash.
      if (i + 1 >= argc) throw DaemonUsageError(std::string(arg) + " needs a FILE");
      options.config_file = argv[++i];
    } else if (arg.starts_with("--config-file=")) {
      options.config_file = std::string(arg.substr(std::string_view("--config-file=").size()));
    } else {
      throw DaemonUsageError("unknown option '" + std::string(arg) + "'");
    }
  }
  return options;
}

std::string DaemonUsageText() {
  return std::string(
             "Usage: tarvenord [OPTION]...\n"
             "The Tarvenor AV scanning service: answers other programs (mail filters, web\n"
             "applications, clamdscan and other clients) over a Unix or TCP socket in the\n"
             "clamd protocol, scanning with Tarvenor's signatures.\n"
             "\n"
             "Options:\n"
             "  -c, --config-file FILE  read the configuration from FILE (clamd.conf syntax;\n"
             "                          default ") +
         kDefaultDaemonConfig +
         ")\n"
         "  -F, --foreground        stay in the foreground, as 'Foreground yes' does\n"
         "  -h, --help              show this help and exit\n"
         "  -V, --version           show the version and exit\n"
         "\n"
         "Signals: SIGTERM and SIGINT stop the service, SIGUSR2 reloads the signatures,\n"
         "SIGHUP reopens the log file.\n"
         "\n"
         "Exit status:\n"
         "  0  stopped normally\n"
         "  1  the configuration, the sockets or the signatures could not be used\n";
}

ServiceSettings SettingsFromConfig(const daemon::DaemonConfig& config) {
  ServiceSettings settings;
  settings.local_socket = config.local_socket;
  settings.local_socket_group = config.local_socket_group;
  const std::string mode = config.local_socket_mode.empty() ? "666" : config.local_socket_mode;
  std::size_t used = 0;
  try {
    // Read in base 8: "660" gives 432 with used at 3. "668" stops at the 8 with used at 2, which
    // the length test below turns into an error.
    settings.local_socket_mode = std::stoi(mode, &used, 8);
  } catch (const std::exception&) {
    // Text without digits or out of range makes stoi throw. As mode is never empty here, a used of
    // 0 cannot match its length, so one test covers every bad form.
    used = 0;
  }
  if (used != mode.size() || settings.local_socket_mode > 07777) {
    throw std::runtime_error("LocalSocketMode " + mode + " is not an octal mode");
  }
  settings.fix_stale_socket = config.fix_stale_socket;
  // With 0 the port keeps the default that ServiceSettings gives it.
  if (config.tcp_socket != 0) settings.tcp_port = static_cast<int>(config.tcp_socket);
  settings.tcp_addresses = config.tcp_addr;
  settings.listen_backlog = static_cast<int>(config.max_connection_queue_length);
  // A 0 is raised to 1 for both threads and queue, so neither count can be empty.
  settings.max_threads = std::max<std::uint32_t>(1, config.max_threads);
  settings.max_queue = std::max<std::uint32_t>(1, config.max_queue);
  settings.read_timeout = Seconds(config.read_timeout);
  settings.command_read_timeout = Seconds(config.command_read_timeout);
  settings.send_buf_timeout = std::chrono::milliseconds(config.send_buf_timeout_ms);
  settings.idle_timeout = Seconds(config.idle_timeout);
  settings.policy = daemon::SessionPolicyOf(config);
  for (const std::string& pattern : config.exclude_path) {
    try {
      // Compiled here so a bad pattern is refused together with the other settings and not first
      // when a path is matched.
      settings.exclude_paths.emplace_back(pattern, std::regex::extended);
    } catch (const std::regex_error& e) {
      throw std::runtime_error("ExcludePath " + pattern + " is no regular expression: " +
                               e.what());
    }
  }
  // Here 0 becomes 4096 levels and not the type's maximum, so the walk keeps a finite depth.
  settings.max_directory_recursion = static_cast<int>(
      config.max_directory_recursion == 0 ? 4096 : config.max_directory_recursion);
  settings.follow_directory_symlinks = config.follow_directory_symlinks;
  settings.follow_file_symlinks = config.follow_file_symlinks;
  settings.cross_filesystems = config.cross_filesystems;
  settings.alert_exceeds_max = config.alert_exceeds_max;
  // The cap of 1048576 is applied before the cast: the 4294967295 that OrUnlimited returns for 0
  // does not fit an int.
  settings.limits.max_depth = static_cast<int>(
      std::min<std::uint32_t>(OrUnlimited(config.max_recursion), 1 << 20));
  settings.limits.max_bytes = OrUnlimited(config.max_scan_size);
  settings.max_file_size = OrUnlimited(config.max_file_size);
  // The type is named so that 0 becomes the 64-bit maximum whatever the width of the configured
  // field.
  settings.limits.max_members = OrUnlimited<std::uint64_t>(config.max_files);
  // A year stands for "no limit"; like the day in Seconds, it can be added to a clock time without
  // overflow.
  settings.limits.max_time = config.max_scan_time_ms == 0
                                 ? std::chrono::milliseconds(std::chrono::hours(24 * 365))
                                 : std::chrono::milliseconds(config.max_scan_time_ms);
  settings.database_directory = config.database_directory;
  // A 0 is passed on as it is; DatabaseReloader reads it as "no self-check".
  settings.self_check = std::chrono::seconds(config.self_check);
  settings.user = config.user;
  settings.log_file = config.log_file;
  settings.log_syslog = config.log_syslog;
  settings.pid_file = config.pid_file;
  settings.foreground = config.foreground;
  return settings;
}

}  // namespace tarvenor::tools
