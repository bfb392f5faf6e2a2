// tarvenord: the scanning service other programs use, speaking the clamd protocol over a Unix
// or TCP socket (see service_server.h for the connections, kernel_scan_service.h for the scans,
// loaded_database.h for the reload).

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemon/daemon_config.h"
#include "platform/detach.h"
#include "platform/file_identity.h"
#include "platform/file_system.h"
#include "platform/folder_watch.h"
#include "platform/listening_socket.h"
#include "platform/pid_file.h"
#include "platform/privilege_drop.h"
#include "platform/service_signals.h"
#include "platform/socket_activation.h"
#include "platform/socket_io.h"
#include "settings/program_version.h"
#include "tools/tarvenord/daemon_options.h"
#include "tools/tarvenord/database_reloader.h"
#include "tools/tarvenord/kernel_scan_service.h"
#include "tools/tarvenord/loaded_database.h"
#include "tools/tarvenord/service_log.h"
#include "tools/tarvenord/service_server.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitError = 1;

// For failures up to the step into the background; later ones go to the log. Returns the exit code
// so that callers can write return Fail(...).
int Fail(const std::string& message) {
  std::fprintf(stderr, "tarvenord: %s\n", message.c_str());
  return kExitError;
}

}  // namespace

// The start-up order matters: settings, log, sockets, background, pid file, user change, signals,
// first load, and only then serving. Each step relies on rights or state that a later one changes.
int main(int argc, char** argv) {
  using namespace tarvenor;
  using namespace tarvenor::tools;

  DaemonOptions options;
  try {
    options = ParseDaemonOptions(argc, argv);
  } catch (const DaemonUsageError& e) {
    std::fprintf(stderr, "tarvenord: %s\nTry 'tarvenord --help'.\n", e.what());
    return kExitError;
  }
  // Answered before the configuration is read, so help and version work without a valid file.
  if (options.help) {
    std::fputs(DaemonUsageText().c_str(), stdout);
    return kExitOk;
  }
  if (options.version) {
    std::printf("tarvenord (Tarvenor AV %s)\n", kProgramVersion);
    return kExitOk;
  }

  platform::FileSystem& fs = platform::FileSystem::Default();
  std::string text;
  std::error_code read_error;
  if (!fs.ReadWholeFile(options.config_file, text, read_error)) {
    return Fail(options.config_file + ": " + read_error.message());
  }
  // Kept until the log is open, because the log's own destination comes from these settings.
  std::vector<std::string> warnings;
  ServiceSettings settings;
  try {
    settings = SettingsFromConfig(daemon::ParseDaemonConfig(text, &warnings));
  } catch (const std::exception& e) {
    return Fail(options.config_file + ": " + e.what());
  }
  const bool foreground = options.foreground || settings.foreground;

  ServiceLog log;
  std::string error;
  if (!log.Open(settings.log_file, settings.log_syslog,
                foreground && settings.log_file.empty(), error)) {
    return Fail(error);
  }
  for (const std::string& warning : warnings) log.Warning(options.config_file + ": " + warning);

  // The sockets: handed over by the service manager, else made from the configuration (as
  // root, before the drop, so that they may be made in /run).
  std::vector<ListeningSocket> listeners;
  // Any socket handed over replaces the configured ones entirely; LocalSocket and TCPSocket are
  // then not opened.
  std::vector<int> activated = platform::ActivatedSockets();
  // Remembers that the socket file is the daemon's own, so the end of main leaves a handed-over
  // one alone.
  bool made_local_socket = false;
  for (const int fd : activated) listeners.push_back({fd, platform::IsUnixSocket(fd)});
  if (listeners.empty()) {
    std::error_code socket_error;
    if (!settings.local_socket.empty()) {
      platform::UnixSocketOptions unix_options;
      unix_options.path = settings.local_socket;
      unix_options.mode = settings.local_socket_mode;
      unix_options.group = settings.local_socket_group;
      unix_options.backlog = settings.listen_backlog;
      unix_options.fix_stale = settings.fix_stale_socket;
      const int fd = platform::ListenOnUnixSocket(unix_options, socket_error);
      if (fd < 0) return Fail(settings.local_socket + ": " + socket_error.message());
      listeners.push_back({fd, true});
      made_local_socket = true;
    }
    if (settings.tcp_port) {
      std::vector<std::string> addresses = settings.tcp_addresses;
      // A port without addresses still needs one pass of the loop, so one empty address stands in.
      if (addresses.empty()) addresses.emplace_back();
      for (const std::string& address : addresses) {
        const int fd =
            platform::ListenOnTcp(address, *settings.tcp_port, settings.listen_backlog,
                                  socket_error);
        if (fd < 0) {
          return Fail("TCP " + address + ":" + std::to_string(*settings.tcp_port) + ": " +
                      socket_error.message());
        }
        listeners.push_back({fd, false});
      }
    }
  }
  if (listeners.empty()) {
    return Fail(options.config_file + ": neither LocalSocket nor TCPSocket is set, and no socket "
                "was handed over by the service manager");
  }

  std::error_code process_error;
  // Comes before the pid file and before any thread is started: a detach that forks changes the
  // process id and carries over only the calling thread.
  if (!foreground && !platform::DetachFromTerminal(process_error)) {
    return Fail("cannot go to the background: " + process_error.message());
  }
  if (!settings.pid_file.empty() && !platform::WritePidFile(settings.pid_file, process_error)) {
    log.Error(settings.pid_file + ": " + process_error.message());
    return kExitError;
  }
  // Without User the daemon keeps the user that started it, as clamd does. Dropping from
  // root keeps only what the per-thread identity switch of path commands needs.
  if (!settings.user.empty() && platform::EffectiveUserId() == 0) {
    if (!platform::DropToUser(settings.user, true, process_error)) {
      log.Error("cannot run as user " + settings.user + ": " + process_error.message());
      return kExitError;
    }
  }
  // Asked after the user change, since that can change the answer; the service asks again for
  // itself when it is made.
  if (!platform::CanSwitchFileIdentity()) {
    log.Info("path commands check the client's rights by the files' permission bits (the "
             "daemon cannot open files as another user)");
  }
  // Opened while the reloader and the server don't exist yet. New threads inherit the signal mask
  // of their creator, so whatever is blocked here stays blocked in them.
  const int signal_fd = platform::OpenServiceSignals();

  // The reloader and the service keep references to the holder, so it is declared first and
  // destroyed after them.
  DatabaseHolder databases(settings);
  DatabaseReloader reloader(settings, databases, log);
  // Scans use the current database without testing for null, so serving must not begin until one
  // load has succeeded. Later failed reloads keep the old one.
  if (!reloader.LoadFirst()) return kExitError;
  const int watch_fd = platform::WatchFolders(DatabaseFolders(settings));

  // The service needs the server's figures and the server needs the service. The empty pointer,
  // captured by reference, breaks the circle: until the server is made, and again after the reset,
  // the figures are all zero.
  std::unique_ptr<ServiceServer> server;
  KernelScanService service(settings, databases, log,
                            [&server] { return server ? server->Figures() : PoolFigures{}; });
  ServerEvents events;
  // Only hands the request to the reloader, whose own thread does the loading, so the server isn't
  // held up.
  events.reload = [&reloader] { reloader.Request(); };
  events.reopen_log = [&log] { log.Reopen(); };
  server = std::make_unique<ServiceServer>(settings, service, log, listeners,
                                           platform::EffectiveUserId(), events);
  log.Info(std::string("tarvenord (Tarvenor AV ") + kProgramVersion + ") serving");
  server->Run(signal_fd, watch_fd);
  // Needed explicitly: server is declared before service, so at scope end it would be destroyed
  // after the service it uses.
  server.reset();
  // The server got these same descriptor numbers, so they are closed only once it is gone.
  for (const ListeningSocket& listener : listeners) platform::CloseDescriptor(listener.fd);
  std::error_code ignored;
  // A failed removal, here or of the pid file, is ignored and doesn't change the exit code.
  if (made_local_socket) fs.RemoveFile(settings.local_socket, ignored);
  if (!settings.pid_file.empty()) fs.RemoveFile(settings.pid_file, ignored);
  platform::CloseDescriptor(watch_fd);
  platform::CloseDescriptor(signal_fd);
  log.Info("stopped");
  return kExitOk;
}
