#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace tarvenor::platform {
namespace {

std::error_code LastError() { return std::error_code(errno, std::system_category()); }

// flock on fd, again after a signal; false with the reason in error.
bool Lock(int fd, FileLock::Mode mode, FileLock::Wait wait, std::error_code& error) {
  int operation = mode == FileLock::Mode::Shared ? LOCK_SH : LOCK_EX;
  if (wait == FileLock::Wait::DontBlock) operation |= LOCK_NB;
  while (flock(fd, operation) != 0) {
    if (errno == EINTR) continue;
    error = errno == EWOULDBLOCK ? std::make_error_code(std::errc::resource_unavailable_try_again)
                                 : LastError();
    return false;
  }
  return true;
}

}  // namespace

FileLock FileLock::OnFile(const std::string& path, Mode mode, Wait wait, std::error_code& error) {
  for (;;) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      error = LastError();
      return FileLock();
    }
    if (!Lock(fd, mode, wait, error)) {
      close(fd);
      return FileLock();
    }
    // The holder before may have removed the file (Release) between this open and the
    // lock: then the lock stands on a file nobody else will open, and a new one is needed.
    struct stat held {};
    struct stat now {};
    if (fstat(fd, &held) != 0) {
      error = LastError();
      close(fd);
      return FileLock();
    }
    if (lstat(path.c_str(), &now) == 0 && now.st_dev == held.st_dev && now.st_ino == held.st_ino) {
      return FileLock(fd, path);
    }
    close(fd);
  }
}

FileLock FileLock::OnFolder(const std::string& path, Mode mode, Wait wait, std::error_code& error) {
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    error = LastError();
    return FileLock();
  }
  if (!Lock(fd, mode, wait, error)) {
    close(fd);
    return FileLock();
  }
  return FileLock(fd, {});
}

FileLock::FileLock(FileLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

FileLock::~FileLock() { Release(); }

void FileLock::Release() {
  if (fd_ < 0) return;
  // Removed while still held, so nobody can lock this file after it is gone from the folder.
  if (!path_.empty()) unlink(path_.c_str());
  close(fd_);  // the only descriptor of its description: closing it drops the lock
  fd_ = -1;
}

}  // namespace tarvenor::platform
