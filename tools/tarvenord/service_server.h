#pragma once
// tarvenord's connections: one thread waits on every idle connection (and the listening
// sockets, the signals and the signature folders' changes) with epoll; a connection that has
// bytes to read (or that was just accepted: its command usually comes with it) is handed to a
// fixed pool of MaxThreads workers, which feed them to its ClientSession (scanning there when a
// command is complete), send the reply and hand the connection back. Idle connections thus cost no thread, so many idle or slow clients cannot
// hold the workers, and each wait is bounded: CommandReadTimeout for a command or a FILDES
// descriptor, ReadTimeout between the chunks of a stream and inside IDSESSION, and
// SendBufTimeout for a client that does not take its reply. Up to MaxQueue connections wait for
// a worker; beyond that a ready connection stays with the waiting thread until one is free.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "daemon/client_session.h"
#include "platform/socket_io.h"
#include "tools/tarvenord/kernel_scan_service.h"
#include "tools/tarvenord/service_log.h"
#include "tools/tarvenord/service_settings.h"

namespace tarvenor::tools {

struct ListeningSocket {
  int fd = -1;
  bool local = false;  // a Unix socket: clients' credentials known, descriptors may be passed
};

// What the waiting thread hands on to the program.
struct ServerEvents {
  std::function<void()> reload;       // RELOAD, SIGUSR2, a change in the signature folders
  std::function<void()> reopen_log;   // SIGHUP
};

class ServiceServer {
 public:
  // Connections held at once; more are accepted and closed at once.
  static constexpr std::size_t kMaxConnections = 4000;

  ServiceServer(const ServiceSettings& settings, daemon::ScanService& service, ServiceLog& log,
                std::vector<ListeningSocket> listeners, std::uint32_t daemon_uid,
                ServerEvents events);
  ~ServiceServer();
  ServiceServer(const ServiceServer&) = delete;
  ServiceServer& operator=(const ServiceServer&) = delete;

  // Serves until Stop (or a stop signal on signal_fd); signal_fd and watch_fd may be -1.
  void Run(int signal_fd, int watch_fd);
  // Any thread: ends Run after the scans under way.
  void Stop();
  PoolFigures Figures();

 private:
  struct Connection;
  void Accept(const ListeningSocket& listener);
  void Ready(std::uint64_t token);
  // Hands a connection marked in_pool to the workers, or defers it while the queue is full.
  // Called with mutex_ held.
  void Enqueue(std::uint64_t token);
  void Serve(std::uint64_t token);
  void Worker();
  void ExpireIdle();
  // Sends the session's output; false when the client did not take it.
  bool Flush(Connection& connection);
  void Close(std::uint64_t token);
  void HandBack(std::uint64_t token);

  const ServiceSettings& settings_;
  daemon::ScanService& service_;
  ServiceLog& log_;
  std::vector<ListeningSocket> listeners_;
  const std::uint32_t daemon_uid_;
  ServerEvents events_;
  platform::Poller poller_;
  platform::Wakeup wakeup_;

  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::map<std::uint64_t, std::unique_ptr<Connection>> connections_;
  std::deque<std::uint64_t> queue_;     // ready, waiting for a worker
  std::deque<std::uint64_t> deferred_;  // ready, the queue was full
  std::uint64_t next_token_;
  unsigned busy_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace tarvenor::tools
