/*
 * Reads an owned descriptor with pread at an offset kept in the object, so Seek is plain
 * arithmetic and makes no system call.
 */
#include "platform/posix_file.h"

#include <unistd.h>

#include <cerrno>

#include "platform/spill_file.h"

namespace tarvenor::platform {

template <typename Interface>
PosixFileOf<Interface>::~PosixFileOf() {
  close(fd_);
}

template <typename Interface>
std::int64_t PosixFileOf<Interface>::Read(void* buffer, std::size_t count) {
  auto* out = static_cast<char*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    const ssize_t got = pread(fd_, out + done, count - done, position_);
    if (got < 0) {
      if (errno == EINTR) continue;
      // The bytes already in are returned first; position_ stands just past them, so the next Read
      // meets the error at its start.
      if (done > 0) break;
      return -1;
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
    position_ += got;
  }
  return static_cast<std::int64_t>(done);
}

template <typename Interface>
bool PosixFileOf<Interface>::Seek(std::int64_t offset) {
  if (offset < 0) return false;
  position_ = offset;
  return true;
}

// The member bodies are visible only here, so a further Interface needs its own line or it fails
// to link.
template class PosixFileOf<ReadableFile>;
template class PosixFileOf<SpillFile>;

}  // namespace tarvenor::platform
