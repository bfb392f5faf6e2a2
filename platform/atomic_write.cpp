#include "platform/atomic_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace tarvenor::platform {
namespace {

// Links followed before giving up with ELOOP, as the kernel itself does on a path.
constexpr int kMaxLinks = 40;

std::error_code LastError() { return std::error_code(errno, std::system_category()); }

// The folder part of path with its trailing "/", or "" for a bare name.
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

int OpenNoInterrupt(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The file that the chain of symbolic links starting at path ends on: path itself when it is
// not a link. A link's relative text counts from the link's own folder. The end of the chain
// need not exist (a dangling link names the file to create). False with ELOOP for a chain
// longer than kMaxLinks, or with the reason when a link cannot be read.
bool FinalTarget(const std::string& path, std::string& target, std::error_code& error) {
  target = path;
  for (int followed = 0;; ++followed) {
    struct stat info {};
    // A missing entry, or one that cannot be looked at, ends the chain; the write itself then
    // meets the same refusal and reports it.
    if (lstat(target.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return true;
    if (followed == kMaxLinks) {
      error = std::make_error_code(std::errc::too_many_symbolic_link_levels);
      return false;
    }
    std::string text(static_cast<std::size_t>(info.st_size) + 1, '\0');
    for (;;) {
      const ssize_t got = readlink(target.c_str(), text.data(), text.size());
      if (got < 0) {
        error = LastError();
        return false;
      }
      if (static_cast<std::size_t>(got) < text.size()) {
        text.resize(static_cast<std::size_t>(got));
        break;
      }
      text.resize(text.size() * 2);  // the link was changed to a longer one meanwhile
    }
    if (text.empty()) {
      error = std::make_error_code(std::errc::no_such_file_or_directory);
      return false;
    }
    target = text.front() == '/' ? text : FolderOf(target) + text;
  }
}

bool WriteAll(int fd, const std::string& content, std::error_code& error) {
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t wrote =
        pwrite(fd, content.data() + done, content.size() - done, static_cast<off_t>(done));
    if (wrote < 0) {
      if (errno == EINTR) continue;
      error = LastError();
      return false;
    }
    done += static_cast<std::size_t>(wrote);
  }
  return true;
}

// The refusal for an entry that is not a regular file: writing would replace a folder, a
// device or a FIFO by a file, or feed data into it.
std::error_code NotRegular(const struct stat& info) {
  return std::make_error_code(S_ISDIR(info.st_mode) ? std::errc::is_a_directory
                                                    : std::errc::invalid_argument);
}

// Writes content over the existing regular file target, for a folder that allows no new file.
// New bytes go over the old ones from the front and the length is cut last: until a byte is
// overwritten it keeps its old value, and overwriting allocated blocks cannot run out of space
// on most file systems, so a full disk leaves at most the tail beyond the old length unwritten.
bool WriteInPlace(const std::string& target, const std::string& content, std::error_code& error) {
  const int fd =
      OpenNoInterrupt(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    error = LastError();
    return false;
  }
  struct stat info {};
  bool ok = true;
  if (fstat(fd, &info) != 0) {
    error = LastError();
    ok = false;
  } else if (!S_ISREG(info.st_mode)) {
    error = NotRegular(info);
    ok = false;
  }
  ok = ok && WriteAll(fd, content, error);
  if (ok && ftruncate(fd, static_cast<off_t>(content.size())) != 0) {
    error = LastError();
    ok = false;
  }
  if (ok && fsync(fd) != 0) {
    error = LastError();
    ok = false;
  }
  if (close(fd) != 0 && ok) {
    error = LastError();
    ok = false;
  }
  if (ok) error.clear();
  return ok;
}

}  // namespace

bool WriteFileReplacing(const std::string& path, const std::string& content,
                        std::error_code& error) {
  std::string target;
  if (!FinalTarget(path, target, error)) return false;
  struct stat old {};
  const bool exists = lstat(target.c_str(), &old) == 0;
  if (exists && !S_ISREG(old.st_mode)) {
    error = NotRegular(old);
    return false;
  }
  // The temporary sits beside the target (so the rename stays on one file system) under a
  // short name of its own: a suffix on the file's name could exceed the longest name allowed.
  static std::atomic<unsigned> counter{0};
  const std::string folder = FolderOf(target);
  const std::string temp = folder + ".tarvenor-" + std::to_string(getpid()) + "-" +
                           std::to_string(counter.fetch_add(1)) + ".tmp";
  // 0666 lets the umask decide, as for any new file; an existing file keeps its mode.
  const int fd = OpenNoInterrupt(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    // A file that may be written in a folder that takes no new file: a settings file or a
    // report kept in a shared or read-only folder.
    if (exists && (errno == EACCES || errno == EPERM || errno == EROFS)) {
      return WriteInPlace(target, content, error);
    }
    error = LastError();
    return false;
  }
  auto fail = [&](std::error_code why) {
    close(fd);
    unlink(temp.c_str());
    error = why;
    return false;
  };
  if (exists) fchmod(fd, old.st_mode & 07777);
  if (!WriteAll(fd, content, error)) return fail(error);
  if (fsync(fd) != 0) return fail(LastError());
  if (close(fd) != 0) {
    error = LastError();
    unlink(temp.c_str());
    return false;
  }
  if (rename(temp.c_str(), target.c_str()) != 0) {
    error = LastError();
    unlink(temp.c_str());
    return false;
  }
  // The rename itself is made durable with the folder; the new content already is.
  const int dir_fd =
      OpenNoInterrupt(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    fsync(dir_fd);
    close(dir_fd);
  }
  error.clear();
  return true;
}

}  // namespace tarvenor::platform
