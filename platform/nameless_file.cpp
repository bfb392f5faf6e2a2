/*
 * Creates nameless files for streamed data, fills them, and probes whether a path can be opened.
 * The caller owns the descriptor OpenNamelessFile returns and passes it to AppendToFile, which
 * writes at the descriptor's current offset.
 */
#include "platform/nameless_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace tarvenor::platform {

int OpenNamelessFile(std::error_code& error) {
  const char* tmp = std::getenv("TMPDIR");
  const std::string folder = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // If this fails too, the caller gets this call's errno; the reason open failed is overwritten.
  if (fd < 0) fd = memfd_create("tarvenor-stream", MFD_CLOEXEC);
  if (fd < 0) {
    error = {errno, std::generic_category()};
    return -1;
  }
  error.clear();
  return fd;
}

bool AppendToFile(int fd, const char* data, std::size_t count, std::error_code& error) {
  while (count > 0) {
    const ssize_t written = write(fd, data, count);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      error = written < 0 ? std::error_code(errno, std::generic_category())
                          : std::make_error_code(std::errc::no_space_on_device);
      return false;
    }
    // A write may take only part: with count 10 and written 4, the next pass writes 6 bytes from
    // data + 4.
    data += written;
    count -= static_cast<std::size_t>(written);
  }
  error.clear();
  return true;
}

std::error_code TryOpenForReading(const std::string& path) {
  // O_NOCTTY keeps a terminal device named by path from becoming the controlling terminal.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return {errno, std::generic_category()};
  close(fd);
  return {};
}

}  // namespace tarvenor::platform
