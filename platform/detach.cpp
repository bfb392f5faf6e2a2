/*
 * Forks before setsid because setsid fails for a process group leader, which a fresh child is not.
 */
#include "platform/detach.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace tarvenor::platform {

bool DetachFromTerminal(std::error_code& error) {
  const pid_t child = fork();
  if (child < 0) {
    error = {errno, std::generic_category()};
    return false;
  }
  // _exit skips exit handlers and stdio flushing; the child has its own copy of both.
  if (child > 0) _exit(0);
  setsid();
  [[maybe_unused]] const int moved = chdir("/");
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null >= 0) {
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    if (null > 2) close(null);
  }
  error.clear();
  return true;
}

}  // namespace tarvenor::platform
