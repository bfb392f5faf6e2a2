#include "platform/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "platform/atomic_write.h"
#include "platform/mapping_guard.h"
#include "platform/posix_file.h"

namespace tarvenor::platform {

namespace {

std::error_code LastError() { return std::error_code(errno, std::system_category()); }

// A path as a folder descriptor and a name inside it, for the *at() calls. A path shorter
// than PATH_MAX is used as it is; a longer one (a tree deeper than the system takes in one
// call) is resolved in steps: the longest leading part that fits is opened as a folder and the
// rest is resolved from there, as many times as needed. Each step follows links in the
// leading folders exactly as a one-call resolution would.
class PathAt {
 public:
  explicit PathAt(const std::string& path) {
    if (path.size() < PATH_MAX) {
      name_ = path.empty() ? "." : path;
      return;
    }
    std::size_t begin = 0;
    while (path.size() - begin >= PATH_MAX) {
      const std::size_t slash = path.rfind('/', begin + PATH_MAX - 2);
      if (slash == std::string::npos || slash < begin) {
        Fail(ENAMETOOLONG);  // one name longer than any file system allows
        return;
      }
      std::string part = path.substr(begin, slash - begin);
      if (part.empty()) part = begin == 0 ? "/" : ".";
      const int next = openat(dir_, part.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (next < 0) {
        Fail(errno);
        return;
      }
      if (dir_ != AT_FDCWD) close(dir_);
      dir_ = next;
      begin = slash + 1;
    }
    name_ = path.substr(begin);
    if (name_.empty()) name_ = ".";
  }
  ~PathAt() {
    if (dir_ != AT_FDCWD) close(dir_);
  }
  PathAt(const PathAt&) = delete;
  PathAt& operator=(const PathAt&) = delete;

  // False when a leading part could not be opened; errno then holds the reason.
  bool ok() const { return error_ == 0; }
  int dir() const { return dir_; }
  const char* name() const { return name_.c_str(); }

 private:
  void Fail(int error) {
    if (dir_ != AT_FDCWD) close(dir_);
    dir_ = AT_FDCWD;
    error_ = error;
    errno = error;
  }

  int dir_ = AT_FDCWD;
  std::string name_;
  int error_ = 0;
};

int OpenAt(const std::string& path, int flags, mode_t mode = 0) {
  const PathAt at(path);
  if (!at.ok()) return -1;
  int fd;
  do {
    fd = openat(at.dir(), at.name(), flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

std::int64_t NanosecondsOf(const struct timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

struct timespec TimespecOf(std::int64_t nanoseconds) {
  struct timespec time {};
  time.tv_sec = static_cast<time_t>(nanoseconds / 1000000000);
  time.tv_nsec = static_cast<long>(nanoseconds % 1000000000);
  if (time.tv_nsec < 0) {  // before 1970: the nanoseconds part stays in [0, 1e9)
    time.tv_nsec += 1000000000;
    --time.tv_sec;
  }
  return time;
}

// Writes all of content to fd; false (errno set) on a failure.
bool WriteAll(int fd, const std::string& content) {
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t wrote = write(fd, content.data() + done, content.size() - done);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(wrote);
  }
  return true;
}

int StatAt(const std::string& path, struct stat* info) {
  const PathAt at(path);
  if (!at.ok()) return -1;
  return fstatat(at.dir(), at.name(), info, 0);
}

// The mount a file system object belongs to, told by mount identity where the kernel gives
// it (a bind mount is a mount of its own; a btrfs subvolume is not); older kernels give only
// the device number.
std::uint64_t MountOf(const struct statx& info) {
  if ((info.stx_mask & STATX_MNT_ID) != 0) return info.stx_mnt_id;
  return (std::uint64_t{info.stx_dev_major} << 32) | info.stx_dev_minor;
}

// statx without following a final link or triggering an automount; false on failure.
bool StatxAt(int dir_fd, const char* name, int flags, struct statx& info) {
  return statx(dir_fd, name, flags | AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
               STATX_TYPE | STATX_INO | STATX_MNT_ID, &info) == 0;
}

class PosixDirectorySearch : public DirectorySearch {
 public:
  // A search of the folder open as fd (taken over, closed on every way out); nullptr when it
  // cannot be searched.
  static std::unique_ptr<PosixDirectorySearch> FromDescriptor(int fd) {
    if (fd < 0) return nullptr;
    struct statx info {};
    if (!StatxAt(fd, "", AT_EMPTY_PATH, info) || !S_ISDIR(info.stx_mode)) {
      close(fd);
      return nullptr;
    }
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
      close(fd);
      return nullptr;
    }
    const FolderIdentity identity{(std::uint64_t{info.stx_dev_major} << 32) | info.stx_dev_minor,
                                  info.stx_ino};
    return std::unique_ptr<PosixDirectorySearch>(
        new PosixDirectorySearch(dir, identity, MountOf(info)));
  }

  ~PosixDirectorySearch() override { closedir(dir_); }

  bool Next(DirEntry& entry) override {
    errno = 0;
    const dirent* found = readdir(dir_);
    if (found == nullptr) return false;  // the end, or a read error: both end the search
    entry.name = found->d_name;
    entry.is_directory = false;
    entry.is_mount_point = false;
    entry.is_regular_file = found->d_type == DT_REG;
    entry.is_symbolic_link = found->d_type == DT_LNK;
    const bool dots = entry.name == "." || entry.name == "..";
    if (found->d_type != DT_DIR && found->d_type != DT_UNKNOWN) return true;
    if (dots) {
      entry.is_directory = true;
      return true;
    }
    // The entry's own type (some file systems leave d_type unknown) and its mount: a folder
    // on another mount than this one is the root of that mount.
    struct statx info {};
    if (StatxAt(dirfd(dir_), found->d_name, 0, info)) {
      entry.is_directory = S_ISDIR(info.stx_mode);
      entry.is_symbolic_link = S_ISLNK(info.stx_mode);
      entry.is_mount_point = entry.is_directory && MountOf(info) != mount_;
    } else {
      entry.is_directory = found->d_type == DT_DIR;
    }
    return true;
  }

  std::unique_ptr<DirectorySearch> OpenSubfolder(const std::string& name) override {
    if (name.find('/') != std::string::npos) return nullptr;  // one entry name, not a path
    auto search = FromDescriptor(
        OpenAtNoInterrupt(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (search && search->mount_ != mount_) return nullptr;
    return search;
  }

  std::unique_ptr<DirectorySearch> OpenParent() override {
    return FromDescriptor(OpenAtNoInterrupt("..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }

  FolderIdentity Identity() const override { return identity_; }

 private:
  PosixDirectorySearch(DIR* dir, FolderIdentity identity, std::uint64_t mount)
      : dir_(dir), identity_(identity), mount_(mount) {}

  int OpenAtNoInterrupt(const char* name, int flags) const {
    int fd;
    do {
      fd = openat(dirfd(dir_), name, flags);
    } while (fd < 0 && errno == EINTR);
    return fd;
  }

  DIR* dir_;
  FolderIdentity identity_;
  std::uint64_t mount_;
};

FileIdentity IdentityOf(const struct stat& info) {
  FileIdentity identity;
  identity.device = info.st_dev;
  identity.inode = info.st_ino;
  identity.size = static_cast<std::uint64_t>(info.st_size);
  identity.modified_ns = std::int64_t{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec;
  identity.changed_ns = std::int64_t{info.st_ctim.tv_sec} * 1000000000 + info.st_ctim.tv_nsec;
  return identity;
}

// The descriptor stays open, so the file's state can be compared with the one it was mapped
// in; the mapping is watched for pages that disappear (see mapping_guard.h).
class PosixMappedFile : public MappedFile {
 public:
  PosixMappedFile(int fd, const std::uint8_t* data, const struct stat& info)
      : fd_(fd),
        data_(data),
        size_(static_cast<std::size_t>(info.st_size)),
        identity_(IdentityOf(info)),
        slot_(RegisterMapping(data, size_)) {}
  ~PosixMappedFile() override {
    UnregisterMapping(slot_);
    if (size_ > 0) munmap(const_cast<std::uint8_t*>(data_), size_);
    close(fd_);
  }
  const std::uint8_t* Data() const override { return data_; }
  std::size_t Size() const override { return size_; }
  std::optional<FileIdentity> Identity() const override { return identity_; }
  bool Changed() const override {
    if (MappingFaulted(slot_)) return true;
    struct stat info {};
    return fstat(fd_, &info) != 0 || !(IdentityOf(info) == identity_);
  }

 private:
  int fd_;
  const std::uint8_t* data_;
  std::size_t size_;
  FileIdentity identity_;
  int slot_;
};

// MappedFile over bytes held in memory (FileSystem::MapReadOnly's default).
class HeldFile : public MappedFile {
 public:
  explicit HeldFile(std::string bytes) : bytes_(std::move(bytes)) {}
  const std::uint8_t* Data() const override {
    return reinterpret_cast<const std::uint8_t*>(bytes_.data());
  }
  std::size_t Size() const override { return bytes_.size(); }

 private:
  std::string bytes_;
};

class PosixFileSystem : public FileSystem {
 public:
  std::unique_ptr<DirectorySearch> OpenDirectory(const std::string& path) override {
    return PosixDirectorySearch::FromDescriptor(OpenAt(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }

  // Opens path for reading when it is a regular file, without ever opening anything else: a
  // look before opening, so a FIFO, socket or device is never opened at all (opening one can
  // block, or act on hardware; a FIFO without a writer reads as empty), then a check of what
  // was opened, since the entry may have been replaced in between. A symbolic link to a file
  // is followed. Returns the descriptor and fills info, or -1 with the reason in error.
  int OpenRegularFile(const std::string& path, struct stat& info, std::error_code& error) {
    if (StatAt(path, &info) != 0) {
      error = LastError();
      return -1;
    }
    if (!S_ISREG(info.st_mode)) {
      error = NotRegular(info);
      return -1;
    }
    const int fd = OpenAt(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
      error = LastError();
      return -1;
    }
    if (fstat(fd, &info) != 0) {
      error = LastError();
      close(fd);
      return -1;
    }
    if (!S_ISREG(info.st_mode)) {
      error = NotRegular(info);
      close(fd);
      return -1;
    }
    return fd;
  }

  std::unique_ptr<ReadableFile> OpenForExamination(const std::string& path,
                                                   std::error_code& error) override {
    struct stat info {};
    const int fd = OpenRegularFile(path, info, error);
    if (fd < 0) return nullptr;
    return LockForExamination(fd, info, error);
  }

  // The last step of opening for examination: fd is open on the regular file described by
  // info. "Held open by another process" is an exclusive lock on the file.
  static std::unique_ptr<ReadableFile> LockForExamination(int fd, const struct stat& info,
                                                          std::error_code& error) {
    int locked;
    do {
      locked = flock(fd, LOCK_SH | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0 && errno == EWOULDBLOCK) {
      error = LastError();
      close(fd);
      return nullptr;
    }
    error.clear();
    return std::make_unique<PosixFile>(fd, static_cast<std::int64_t>(info.st_size));
  }

  std::unique_ptr<ReadableFile> OpenListedForExamination(const std::string& path,
                                                         std::error_code& error) override {
    // The search saw a regular file, so the look before opening is left out: opened without
    // following a link, the entry is either still a regular file (checked again below) or is
    // refused. A link put in its place, or any failure, takes the full way, whose outcome
    // stands.
    const int fd = OpenAt(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
    if (fd < 0) return OpenForExamination(path, error);
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
      close(fd);
      return OpenForExamination(path, error);
    }
    return LockForExamination(fd, info, error);
  }

  std::unique_ptr<ReadableFile> OpenShared(const std::string& path,
                                           std::error_code& error) override {
    struct stat info {};
    const int fd = OpenRegularFile(path, info, error);
    if (fd < 0) return nullptr;
    error.clear();
    return std::make_unique<PosixFile>(fd, static_cast<std::int64_t>(info.st_size));
  }

  std::unique_ptr<MappedFile> MapReadOnly(const std::string& path,
                                          std::error_code& error) override {
    struct stat info {};
    const int fd = OpenRegularFile(path, info, error);
    if (fd < 0) return nullptr;
    const auto size = static_cast<std::size_t>(info.st_size);
    void* data = nullptr;
    if (size > 0) {
      data = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
      if (data == MAP_FAILED) {
        error = LastError();
        close(fd);
        return nullptr;
      }
    }
    error.clear();
    return std::make_unique<PosixMappedFile>(fd, static_cast<const std::uint8_t*>(data), info);
  }

  bool ReadWholeFile(const std::string& path, std::string& content,
                     std::error_code& error) override {
    const int fd = OpenAt(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
      error = LastError();
      return false;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0) {
      error = LastError();
      close(fd);
      return false;
    }
    if (!S_ISREG(info.st_mode)) {
      error = NotRegular(info);
      close(fd);
      return false;
    }
    // Read to the end rather than to st_size: files under /proc report a size of 0.
    content.clear();
    char buffer[65536];
    for (;;) {
      const ssize_t got = read(fd, buffer, sizeof buffer);
      if (got < 0) {
        if (errno == EINTR) continue;
        error = LastError();
        close(fd);
        return false;
      }
      if (got == 0) break;
      content.append(buffer, static_cast<std::size_t>(got));
    }
    close(fd);
    error.clear();
    return true;
  }

  bool WriteFileAtomically(const std::string& path, const std::string& content,
                           std::error_code& error) override {
    return WriteFileReplacing(path, content, error);
  }

  bool RemoveFile(const std::string& path, std::error_code& error) override {
    const PathAt at(path);
    if (!at.ok() || unlinkat(at.dir(), at.name(), 0) != 0) {
      error = LastError();
      return false;
    }
    error.clear();
    return true;
  }

  bool CreateFolders(const std::string& path, std::error_code& error) override {
    if (path.empty()) {
      error = std::make_error_code(std::errc::invalid_argument);
      return false;
    }
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
      const std::string partial = path.substr(0, slash);
      if (!partial.empty() && mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
        error = LastError();
        return false;
      }
      if (slash == std::string::npos) break;
    }
    if (!DirectoryExists(path)) {
      error = std::make_error_code(std::errc::not_a_directory);
      return false;
    }
    error.clear();
    return true;
  }

  bool SetFileMode(const std::string& path, mode_t mode, std::error_code& error) override {
    if (chmod(path.c_str(), mode) != 0) {
      error = LastError();
      return false;
    }
    error.clear();
    return true;
  }

  bool StatFile(const std::string& path, FileStatus& status, std::error_code& error) override {
    const PathAt at(path);
    struct stat info {};
    if (!at.ok() || fstatat(at.dir(), at.name(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      error = LastError();
      return false;
    }
    status.is_regular = S_ISREG(info.st_mode);
    status.is_directory = S_ISDIR(info.st_mode);
    status.is_symbolic_link = S_ISLNK(info.st_mode);
    status.mode = info.st_mode & 07777;
    status.owner = info.st_uid;
    status.group = info.st_gid;
    status.size = static_cast<std::int64_t>(info.st_size);
    status.access_time_ns = NanosecondsOf(info.st_atim);
    status.modify_time_ns = NanosecondsOf(info.st_mtim);
    error.clear();
    return true;
  }

  bool WriteNewFile(const std::string& path, const std::string& content, mode_t mode,
                    std::error_code& error) override {
    const int fd = OpenAt(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      error = LastError();
      return false;
    }
    bool ok = WriteAll(fd, content) && fchmod(fd, mode) == 0 && fsync(fd) == 0;
    if (!ok) error = LastError();
    if (close(fd) != 0 && ok) {
      ok = false;
      error = LastError();
    }
    if (!ok) {
      const PathAt at(path);
      if (at.ok()) unlinkat(at.dir(), at.name(), 0);
      return false;
    }
    error.clear();
    return true;
  }

  bool RenameFile(const std::string& from, const std::string& to, bool replace,
                  std::error_code& error) override {
    const PathAt source(from);
    const PathAt target(to);
    if (!source.ok() || !target.ok()) {
      error = LastError();
      return false;
    }
    if (replace) {
      if (renameat(source.dir(), source.name(), target.dir(), target.name()) != 0) {
        error = LastError();
        return false;
      }
      error.clear();
      return true;
    }
    if (renameat2(source.dir(), source.name(), target.dir(), target.name(), RENAME_NOREPLACE) ==
        0) {
      error.clear();
      return true;
    }
    if (errno != EINVAL && errno != ENOSYS) {
      error = LastError();
      return false;
    }
    // A file system without the no-replace rename: a hard link fails atomically on an
    // existing entry just the same, and the old name is removed once the new one stands.
    if (linkat(source.dir(), source.name(), target.dir(), target.name(), 0) != 0 ||
        unlinkat(source.dir(), source.name(), 0) != 0) {
      error = LastError();
      return false;
    }
    error.clear();
    return true;
  }

  bool SetFileTimes(const std::string& path, std::int64_t access_time_ns,
                    std::int64_t modify_time_ns, std::error_code& error) override {
    const PathAt at(path);
    const struct timespec times[2] = {TimespecOf(access_time_ns), TimespecOf(modify_time_ns)};
    if (!at.ok() || utimensat(at.dir(), at.name(), times, AT_SYMLINK_NOFOLLOW) != 0) {
      error = LastError();
      return false;
    }
    error.clear();
    return true;
  }

  bool SetFileOwner(const std::string& path, std::uint32_t owner, std::uint32_t group,
                    std::error_code& error) override {
    const PathAt at(path);
    if (!at.ok() || fchownat(at.dir(), at.name(), owner, group, AT_SYMLINK_NOFOLLOW) != 0) {
      error = LastError();
      return false;
    }
    error.clear();
    return true;
  }

  bool SyncFolder(const std::string& path, std::error_code& error) override {
    const int fd = OpenAt(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      error = LastError();
      return false;
    }
    const bool ok = fsync(fd) == 0;
    if (!ok) error = LastError();
    close(fd);
    if (ok) error.clear();
    return ok;
  }

  bool FileExists(const std::string& path) override {
    struct stat info {};
    return StatAt(path, &info) == 0 && !S_ISDIR(info.st_mode);
  }

  bool DirectoryExists(const std::string& path) override {
    struct stat info {};
    return StatAt(path, &info) == 0 && S_ISDIR(info.st_mode);
  }

  bool CanWriteFolder(const std::string& path) override {
    return DirectoryExists(path) && faccessat(AT_FDCWD, path.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
  }

 private:
  static std::error_code NotRegular(const struct stat& info) {
    return std::make_error_code(S_ISDIR(info.st_mode) ? std::errc::is_a_directory
                                                      : std::errc::invalid_argument);
  }
};

}  // namespace

std::unique_ptr<MappedFile> FileSystem::MapReadOnly(const std::string& path,
                                                    std::error_code& error) {
  std::string bytes;
  if (!ReadWholeFile(path, bytes, error)) return nullptr;
  return std::make_unique<HeldFile>(std::move(bytes));
}

bool FileSystem::ResolvePath(const std::string& path, std::string& resolved,
                             std::error_code& error) {
  char* const full = realpath(path.c_str(), nullptr);
  if (full == nullptr) {
    error = std::error_code(errno, std::generic_category());
    return false;
  }
  resolved = full;
  std::free(full);
  return true;
}

FileSystem& FileSystem::Default() {
  static PosixFileSystem file_system;
  return file_system;
}

}  // namespace tarvenor::platform
