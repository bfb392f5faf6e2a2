/*
 * Wraps epoll, eventfd and non-blocking sockets for a service loop. Poller.Wait hands back the
 * caller's tokens rather than descriptors; Wakeup.Fd can be added to a Poller so that another
 * thread can end its wait. The accept and read helpers return without waiting, while WriteAll
 * polls up to a deadline.
 */
#include "platform/socket_io.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace tarvenor::platform {

Poller::Poller() : fd_(epoll_create1(EPOLL_CLOEXEC)) {}

Poller::~Poller() {
  if (fd_ >= 0) close(fd_);
}

bool Poller::Add(int fd, std::uint64_t token, bool one_shot) {
  epoll_event event{};
  // EPOLLRDHUP also reports a peer that has closed its writing side.
  event.events = EPOLLIN | EPOLLRDHUP | (one_shot ? EPOLLONESHOT : 0u);
  event.data.u64 = token;
  return epoll_ctl(fd_, EPOLL_CTL_ADD, fd, &event) == 0;
}

bool Poller::Rearm(int fd, std::uint64_t token) {
  epoll_event event{};
  // EPOLL_CTL_MOD replaces the whole registration, so the events and token must be given again.
  event.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
  event.data.u64 = token;
  return epoll_ctl(fd_, EPOLL_CTL_MOD, fd, &event) == 0;
}

void Poller::Remove(int fd) { epoll_ctl(fd_, EPOLL_CTL_DEL, fd, nullptr); }

std::vector<std::uint64_t> Poller::Wait(std::chrono::milliseconds timeout, int max_events) {
  std::vector<epoll_event> events(static_cast<std::size_t>(max_events));
  int ready;
  do {
    ready = epoll_wait(fd_, events.data(), max_events, static_cast<int>(timeout.count()));
  } while (ready < 0 && errno == EINTR);
  std::vector<std::uint64_t> tokens;
  // After a timeout or a failed wait ready is 0 or negative, and the result is empty.
  for (int i = 0; i < ready; ++i) tokens.push_back(events[static_cast<std::size_t>(i)].data.u64);
  return tokens;
}

Wakeup::Wakeup() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

Wakeup::~Wakeup() {
  if (fd_ >= 0) close(fd_);
}

void Wakeup::Signal() {
  const std::uint64_t one = 1;
  // This adds 1 to the eventfd's counter. The write can be refused when the counter is full, but
  // then the descriptor is readable already.
  [[maybe_unused]] const ssize_t written = write(fd_, &one, sizeof one);
}

void Wakeup::Drain() {
  std::uint64_t count;
  // One read takes the whole counter and resets it to 0, so three Signals before a Drain count as
  // one wake-up.
  [[maybe_unused]] const ssize_t got = read(fd_, &count, sizeof count);
}

int AcceptConnection(int listening_fd) {
  int fd;
  do {
    fd = accept4(listening_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

ssize_t ReadAvailable(int fd, void* buffer, std::size_t count) {
  ssize_t got;
  do {
    got = recv(fd, buffer, count, MSG_DONTWAIT);
  } while (got < 0 && errno == EINTR);
  return got;
}

bool WriteAll(int fd, std::string_view data, std::chrono::milliseconds timeout) {
  // The deadline is fixed once, so a reader taking a few bytes at a time cannot extend it.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a departed reader into an EPIPE error instead of a SIGPIPE.
    const ssize_t sent = send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      data.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The remainder is cut to whole milliseconds, so 0.6 ms left counts as 0 and gives up.
    if (left.count() <= 0) return false;
    pollfd entry{fd, POLLOUT, 0};
    // When poll times out, the loop tries send once more before the check above ends it.
    if (poll(&entry, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return false;
  }
  return true;
}

void CloseConnection(int fd) {
  shutdown(fd, SHUT_WR);
  close(fd);
}

void CloseDescriptor(int fd) {
  if (fd >= 0) close(fd);
}

}  // namespace tarvenor::platform
