/*
 * Implements the nameless overflow file on top of PosixFileOf, which supplies reading, seeking and
 * closing. Writes go to offset size_ and reads to position_, so the two can alternate on one
 * descriptor without seeking between them.
 */
#include "platform/spill_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/posix_file.h"

namespace tarvenor::platform {
namespace {

// Starts empty; Append grows the size that PosixFileOf reads up to.
class PosixSpillFile : public PosixFileOf<SpillFile> {
 public:
  explicit PosixSpillFile(int fd) : PosixFileOf<SpillFile>(fd, 0) {}

  bool Append(const void* data, std::size_t count, std::error_code& error) override {
    const auto* in = static_cast<const char*>(data);
    while (count > 0) {
      const ssize_t put = pwrite(fd_, in, count, size_);
      if (put < 0) {
        if (errno == EINTR) continue;
        error = std::error_code(errno, std::generic_category());
        return false;
      }
      if (put == 0) {
        error = std::make_error_code(std::errc::no_space_on_device);
        return false;
      }
      in += put;
      count -= static_cast<std::size_t>(put);
      // Raised after each piece, so Size() stays true if a later piece fails: 10 bytes of which 6
      // fit grow it by 6 before the false return.
      size_ += put;
    }
    return true;
  }
};

}  // namespace

std::unique_ptr<SpillFile> OpenSpillFile(std::error_code& error) {
  const char* tmpdir = std::getenv("TMPDIR");
  const std::string folder = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
  int fd;
  do {
    // O_TMPFILE takes the folder, not a file name, as its path.
    fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    error = std::error_code(errno, std::generic_category());
    return nullptr;
  }
  // From here the object owns fd, and its destructor closes it.
  return std::make_unique<PosixSpillFile>(fd);
}

}  // namespace tarvenor::platform
