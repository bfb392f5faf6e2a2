/*
 * Writes the process id as one line of text, creating the file or truncating the one already
 * there.
 */
#include "platform/pid_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tarvenor::platform {

bool WritePidFile(const std::string& path, std::error_code& error) {
  // O_NOFOLLOW makes open fail when the last part of path is a symbolic link, so a link's target
  // is not truncated.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    error = {errno, std::generic_category()};
    return false;
  }
  const std::string text = std::to_string(getpid()) + "\n";
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  if (!written) error = {errno, std::generic_category()};
  close(fd);
  if (written) error.clear();
  return written;
}

}  // namespace tarvenor::platform
