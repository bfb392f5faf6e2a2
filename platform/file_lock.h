#pragma once
// Advisory locks between processes that share a folder (flock). The kernel drops a lock when
// its holder ends in any way, a crash or a kill included, so a lock that can be taken means
// that nobody is working under it any more.
//
// A lock belongs to the open file description: two FileLock objects conflict with each other
// even inside one process, and a child started with exec does not inherit one (close-on-exec).

#include <string>
#include <system_error>

namespace tarvenor::platform {

class FileLock {
 public:
  enum class Mode { Shared, Exclusive };
  enum class Wait { Block, DontBlock };

  // Locks the file at path, creating it (0600) when missing; a symbolic link is refused. The
  // file is a lock file of its own: it is removed again when the lock is released. Returns a lock
  // that is not Held() when it could not be taken: with Wait::DontBlock and another holding a
  // conflicting lock, error is resource_unavailable_try_again. A file that its holder removed while
  // this call waited for it is opened again, so a lock taken always stands on the file that is at
  // path now. A holder that ends without releasing (killed) leaves the file behind, free: the next
  // one to lock it removes it.
  static FileLock OnFile(const std::string& path, Mode mode, Wait wait, std::error_code& error);
  // Locks the folder at path itself; nothing is created in it.
  static FileLock OnFolder(const std::string& path, Mode mode, Wait wait, std::error_code& error);

  FileLock() = default;
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();  // releases

  bool Held() const { return fd_ >= 0; }
  // Removes the lock file (OnFile), then drops the lock. Anybody who opened the file meanwhile
  // notices the removal once it gets the lock and locks a new file instead.
  void Release();

 private:
  FileLock(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;  // empty for a folder
};

}  // namespace tarvenor::platform
