#include "tools/tarvenord/service_server.h"

#include <cerrno>

#include "platform/descriptor_passing.h"
#include "platform/peer_credentials.h"
#include "platform/service_signals.h"
#include "platform/folder_watch.h"

namespace tarvenor::tools {
namespace {

using Clock = std::chrono::steady_clock;

// Tokens below this name the fixed descriptors; connections count up from it.
constexpr std::uint64_t kSignalToken = 1;
constexpr std::uint64_t kWatchToken = 2;
constexpr std::uint64_t kWakeupToken = 3;
constexpr std::uint64_t kFirstListenerToken = 16;
constexpr std::uint64_t kFirstConnectionToken = 1024;

// One read at most this large; a worker reads at most kReadsPerTurn of them before it hands
// the connection back, so one fast client cannot keep a worker to itself.
constexpr std::size_t kReadSize = 64 * 1024;
constexpr int kReadsPerTurn = 32;
// Descriptors kept from one read; a FILDES needs one.
constexpr std::size_t kDescriptorsPerRead = 4;

constexpr auto kTick = std::chrono::milliseconds(100);

}  // namespace

struct ServiceServer::Connection {
  int fd = -1;
  bool local = false;
  std::unique_ptr<daemon::ClientSession> session;
  daemon::Waiting waiting = daemon::Waiting::Command;
  Clock::time_point deadline;
  bool in_pool = false;
  // Watched by the waiting thread's epoll: from the first hand-back on (see Accept).
  bool watched = false;
};

ServiceServer::ServiceServer(const ServiceSettings& settings, daemon::ScanService& service,
                             ServiceLog& log, std::vector<ListeningSocket> listeners,
                             std::uint32_t daemon_uid, ServerEvents events)
    : settings_(settings),
      service_(service),
      log_(log),
      listeners_(std::move(listeners)),
      daemon_uid_(daemon_uid),
      events_(std::move(events)),
      next_token_(kFirstConnectionToken) {}

ServiceServer::~ServiceServer() {
  Stop();
  for (std::thread& worker : workers_) worker.join();
  for (auto& [token, connection] : connections_) platform::CloseDescriptor(connection->fd);
}

void ServiceServer::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  wakeup_.Signal();
}

PoolFigures ServiceServer::Figures() {
  std::lock_guard lock(mutex_);
  PoolFigures figures;
  figures.max = settings_.max_threads;
  figures.live = static_cast<unsigned>(workers_.size());
  figures.idle = figures.live - busy_;
  figures.queued = queue_.size() + deferred_.size();
  return figures;
}

void ServiceServer::Run(int signal_fd, int watch_fd) {
  for (std::size_t i = 0; i < listeners_.size(); ++i) {
    poller_.Add(listeners_[i].fd, kFirstListenerToken + i, false);
  }
  poller_.Add(wakeup_.Fd(), kWakeupToken, false);
  if (signal_fd >= 0) poller_.Add(signal_fd, kSignalToken, false);
  if (watch_fd >= 0) poller_.Add(watch_fd, kWatchToken, false);
  for (unsigned i = 0; i < std::max(1u, settings_.max_threads); ++i) {
    workers_.emplace_back([this] { Worker(); });
  }
  while (true) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) break;
    }
    for (const std::uint64_t token : poller_.Wait(kTick)) {
      if (token == kWakeupToken) {
        wakeup_.Drain();
      } else if (token == kSignalToken) {
        switch (platform::ReadServiceSignal(signal_fd)) {
          case platform::ServiceSignal::Stop:
            log_.Info("stop signal received, shutting down");
            Stop();
            break;
          case platform::ServiceSignal::Reload:
            if (events_.reload) events_.reload();
            break;
          case platform::ServiceSignal::ReopenLog:
            if (events_.reopen_log) events_.reopen_log();
            break;
          case platform::ServiceSignal::None:
            break;
        }
      } else if (token == kWatchToken) {
        if (platform::DrainFolderChanges(watch_fd) && events_.reload) events_.reload();
      } else if (token >= kFirstListenerToken && token < kFirstConnectionToken) {
        Accept(listeners_[token - kFirstListenerToken]);
      } else {
        Ready(token);
      }
    }
    // Connections that waited for room in the queue.
    {
      std::lock_guard lock(mutex_);
      while (!deferred_.empty() && queue_.size() < settings_.max_queue) {
        queue_.push_back(deferred_.front());
        deferred_.pop_front();
        work_ready_.notify_one();
      }
    }
    ExpireIdle();
  }
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  for (std::thread& worker : workers_) worker.join();
  workers_.clear();
}

void ServiceServer::Accept(const ListeningSocket& listener) {
  while (true) {
    const int fd = platform::AcceptConnection(listener.fd);
    if (fd < 0) return;
    daemon::ClientIdentity client;
    client.local_socket = listener.local;
    if (listener.local) {
      if (const auto peer = platform::PeerCredentialsOf(fd)) {
        client.known = true;
        client.uid = peer->uid;
        client.gid = peer->gid;
      }
    }
    std::lock_guard lock(mutex_);
    if (connections_.size() >= kMaxConnections) {
      platform::CloseDescriptor(fd);
      continue;
    }
    auto connection = std::make_unique<Connection>();
    connection->fd = fd;
    connection->local = listener.local;
    connection->session =
        std::make_unique<daemon::ClientSession>(settings_.policy, service_, client, daemon_uid_);
    connection->deadline = Clock::now() + settings_.command_read_timeout;
    const std::uint64_t token = next_token_++;
    // A client writes its command as soon as it is connected: the connection goes to the
    // workers at once instead of waiting for epoll to say so (one wake-up of this thread less
    // per connection). A worker that finds nothing to read yet hands it back like any other,
    // and only then is it watched.
    connection->in_pool = true;
    connections_.emplace(token, std::move(connection));
    Enqueue(token);
  }
}

void ServiceServer::Ready(std::uint64_t token) {
  std::lock_guard lock(mutex_);
  const auto found = connections_.find(token);
  if (found == connections_.end() || found->second->in_pool) return;
  found->second->in_pool = true;
  Enqueue(token);
}

void ServiceServer::Enqueue(std::uint64_t token) {
  if (queue_.size() < settings_.max_queue) {
    queue_.push_back(token);
    work_ready_.notify_one();
  } else {
    deferred_.push_back(token);
  }
}

void ServiceServer::Worker() {
  std::unique_lock lock(mutex_);
  while (true) {
    work_ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, nothing left
    const std::uint64_t token = queue_.front();
    queue_.pop_front();
    ++busy_;
    lock.unlock();
    Serve(token);
    lock.lock();
    --busy_;
  }
}

bool ServiceServer::Flush(Connection& connection) {
  const std::string output = connection.session->TakeOutput();
  if (output.empty()) return true;
  return platform::WriteAll(connection.fd, output, settings_.send_buf_timeout);
}

void ServiceServer::Serve(std::uint64_t token) {
  Connection* connection;
  {
    std::lock_guard lock(mutex_);
    connection = connections_.at(token).get();  // kept while in_pool: only we may close it
  }
  daemon::ClientSession& session = *connection->session;
  // One read buffer per worker for its whole life: neither allocated nor cleared per turn.
  thread_local const std::unique_ptr<char[]> buffer(new char[kReadSize]);
  for (int turn = 0; turn < kReadsPerTurn; ++turn) {
    std::vector<int> received;
    const ssize_t got =
        connection->local
            ? platform::ReceiveWithDescriptors(connection->fd, buffer.get(), kReadSize,
                                               received, kDescriptorsPerRead)
            : platform::ReadAvailable(connection->fd, buffer.get(), kReadSize);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (got <= 0) {
      session.Disconnected();
      Flush(*connection);
      Close(token);
      return;
    }
    session.Feed(buffer.get(), static_cast<std::size_t>(got), std::move(received));
    const bool sent = Flush(*connection);
    switch (session.TakeRequest()) {
      case daemon::DaemonRequest::Shutdown:
        log_.Info("SHUTDOWN command received, shutting down");
        Stop();
        break;
      case daemon::DaemonRequest::Reload:
        if (events_.reload) events_.reload();
        break;
      case daemon::DaemonRequest::None:
        break;
    }
    if (!sent || session.Closing()) {
      Close(token);
      return;
    }
  }
  HandBack(token);
}

void ServiceServer::HandBack(std::uint64_t token) {
  std::unique_lock lock(mutex_);
  Connection& connection = *connections_.at(token);
  const daemon::Waiting waiting = connection.session->WaitingFor();
  const auto now = Clock::now();
  // Waiting for a command, a descriptor or the next command of a session is bounded from the
  // moment the wait began, however the client trickles its bytes; a stream's bound is between
  // chunks. Inside IDSESSION the wait for the next command or a descriptor is ReadTimeout, as
  // the peer daemon times it (its IdleTimeout is about idle worker threads, not clients).
  if (waiting != connection.waiting || waiting == daemon::Waiting::StreamData) {
    // The session says which of CommandReadTimeout and ReadTimeout applies now; 0 turns the
    // bound off (a day stands for never).
    const std::uint32_t seconds = connection.session->TimeoutSeconds();
    if (waiting == daemon::Waiting::Nothing) {
      connection.deadline = now;
    } else if (seconds == 0) {
      connection.deadline = now + std::chrono::hours(24);
    } else {
      connection.deadline = now + std::chrono::seconds(seconds);
    }
    connection.waiting = waiting;
  }
  connection.in_pool = false;
  if (connection.watched) {
    poller_.Rearm(connection.fd, token);
    return;
  }
  connection.watched = poller_.Add(connection.fd, token, true);
  if (connection.watched) return;
  lock.unlock();
  Close(token);  // cannot be watched: closed, as a connection epoll refuses at the start
}

void ServiceServer::Close(std::uint64_t token) {
  std::unique_ptr<Connection> connection;
  {
    std::lock_guard lock(mutex_);
    const auto found = connections_.find(token);
    if (found == connections_.end()) return;
    connection = std::move(found->second);
    connections_.erase(found);
  }
  platform::CloseConnection(connection->fd);
}

void ServiceServer::ExpireIdle() {
  const auto now = Clock::now();
  std::vector<std::unique_ptr<Connection>> expired;
  {
    std::lock_guard lock(mutex_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      if (!it->second->in_pool && it->second->deadline <= now) {
        expired.push_back(std::move(it->second));
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& connection : expired) {
    connection->session->TimedOut();
    Flush(*connection);
    platform::CloseConnection(connection->fd);
  }
}

}  // namespace tarvenor::tools
