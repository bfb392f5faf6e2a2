#pragma once
// The descriptor work of a socket service: waiting on many descriptors at once (epoll),
// accepting, reading what is there, and writing with a bound on how long a slow reader may
// hold the writer.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tarvenor::platform {

// Waits on many descriptors. Each registration is one-shot: after it was reported, a
// descriptor is not reported again until Rearm, so only one thread handles it at a time.
class Poller {
 public:
  Poller();
  ~Poller();
  Poller(const Poller&) = delete;
  Poller& operator=(const Poller&) = delete;
  bool Ok() const { return fd_ >= 0; }

  // Watches fd for input (or its end), reported with token. one_shot: see above.
  bool Add(int fd, std::uint64_t token, bool one_shot);
  bool Rearm(int fd, std::uint64_t token);
  void Remove(int fd);
  // Tokens of the descriptors that became ready, waiting at most timeout (negative: no bound).
  std::vector<std::uint64_t> Wait(std::chrono::milliseconds timeout, int max_events = 64);

 private:
  int fd_;
};

// A wake-up descriptor (eventfd) for a Poller: Signal makes it readable, Drain clears it.
class Wakeup {
 public:
  Wakeup();
  ~Wakeup();
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;
  int Fd() const { return fd_; }
  void Signal();
  void Drain();

 private:
  int fd_;
};

// The next connection waiting on the listening socket, non-blocking and close-on-exec; -1 when
// none is waiting (or on failure).
int AcceptConnection(int listening_fd);

// Reads what is there on fd (non-blocking): the bytes read, 0 at the end, -1 with errno set
// (EAGAIN: nothing there yet).
ssize_t ReadAvailable(int fd, void* buffer, std::size_t count);

// Writes all of data to the non-blocking socket fd, waiting while its buffer is full for at most
// timeout in all; false when the reader left or did not take the bytes in time.
bool WriteAll(int fd, std::string_view data, std::chrono::milliseconds timeout);

// Ends the writing direction of a socket (the reader sees the end) and closes it.
void CloseConnection(int fd);

void CloseDescriptor(int fd);

}  // namespace tarvenor::platform
