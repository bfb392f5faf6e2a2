#include "platform/spill_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace tarvenor::platform {
namespace {

class PosixSpillFile : public SpillFile {
 public:
  explicit PosixSpillFile(int fd) : fd_(fd) {}
  ~PosixSpillFile() override { close(fd_); }

  std::int64_t Size() const override { return size_; }

  std::int64_t Read(void* buffer, std::size_t count) override {
    auto* out = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
      const ssize_t got = pread(fd_, out + done, count - done, position_);
      if (got < 0) {
        if (errno == EINTR) continue;
        if (done > 0) break;
        return -1;
      }
      if (got == 0) break;
      done += static_cast<std::size_t>(got);
      position_ += got;
    }
    return static_cast<std::int64_t>(done);
  }

  bool Seek(std::int64_t offset) override {
    if (offset < 0) return false;
    position_ = offset;
    return true;
  }

  std::int64_t Position() const override { return position_; }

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
      size_ += put;
    }
    return true;
  }

 private:
  int fd_;
  off_t size_ = 0;
  off_t position_ = 0;
};

}  // namespace

std::unique_ptr<SpillFile> OpenSpillFile(std::error_code& error) {
  const char* tmpdir = std::getenv("TMPDIR");
  const std::string folder = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
  int fd;
  do {
    fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    error = std::error_code(errno, std::generic_category());
    return nullptr;
  }
  return std::make_unique<PosixSpillFile>(fd);
}

}  // namespace tarvenor::platform
