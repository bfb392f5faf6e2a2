/*
 * Collects the sockets a service manager passed to this process, prepares their flags and clears
 * the announcing variables. A second call in the same process therefore returns an empty list.
 */
#include "platform/socket_activation.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace tarvenor::platform {
namespace {

// The first descriptor the service manager passes.
constexpr int kFirstPassedDescriptor = 3;

bool ParseNumber(const char* text, long& value) {
  if (text == nullptr) return false;
  const std::string_view view(text);
  const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
  // The whole text must be a number: "3" is accepted, while "3x" and an empty string are not.
  return error == std::errc() && end == view.data() + view.size();
}

}  // namespace

std::vector<int> ActivatedSockets() {
  long pid = 0;
  long count = 0;
  const bool ours = ParseNumber(std::getenv("LISTEN_PID"), pid) && pid == getpid() &&
                    ParseNumber(std::getenv("LISTEN_FDS"), count) && count > 0;
  // Cleared even when the sockets were meant for another process.
  unsetenv("LISTEN_PID");
  unsetenv("LISTEN_FDS");
  unsetenv("LISTEN_FDNAMES");
  std::vector<int> sockets;
  if (!ours) return sockets;
  for (long i = 0; i < count; ++i) {
    // A count of 2 gives descriptors 3 and 4.
    const int fd = kFirstPassedDescriptor + static_cast<int>(i);
    const int flags = fcntl(fd, F_GETFD);
    // A number with no open descriptor behind it is skipped, so the list can be shorter than
    // count.
    if (flags < 0) continue;
    fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    const int status = fcntl(fd, F_GETFL);
    if (status >= 0) fcntl(fd, F_SETFL, status | O_NONBLOCK);
    sockets.push_back(fd);
  }
  return sockets;
}

}  // namespace tarvenor::platform
