/*
 * Checks the caller's descriptor with fstat, then wraps a duplicate of it in a PosixFile, with the
 * size fstat reported.
 */
#include "platform/descriptor_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix_file.h"

namespace tarvenor::platform {

std::unique_ptr<ReadableFile> OpenDescriptorForExamination(int fd, std::error_code& error) {
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    error = {errno, std::generic_category()};
    return nullptr;
  }
  if (!S_ISREG(info.st_mode)) {
    error = std::make_error_code(std::errc::invalid_argument);
    return nullptr;
  }
  // The duplicate shares its file offset with fd, so a plain read or seek on one moves the other.
  const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) {
    error = {errno, std::generic_category()};
    return nullptr;
  }
  error.clear();
  return std::make_unique<PosixFile>(copy, static_cast<std::int64_t>(info.st_size));
}

}  // namespace tarvenor::platform
