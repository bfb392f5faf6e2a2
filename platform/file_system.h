#pragma once
// The only route from the scanner to the file system. Tests swap in their own FileSystem
// (see FaultyFileSystem in tests) to inject unreadable files, short reads or failing writes.
//
// Threads: every member of FileSystem may be called from any thread, at the same time as any
// other member, and an implementation must allow it: the examination pool's workers open and
// read files in parallel while the job's thread searches folders and the window thread writes
// the settings or the report. Calls on different paths never interfere. Two writes of the same
// path at once each leave a whole file (the later rename wins), except where the folder refuses
// a temporary file and both write in place (see WriteFileAtomically). A DirectorySearch or a
// ReadableFile belongs to one thread at a time: it may pass between threads, never be shared.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

namespace tarvenor::platform {

// What a look at a path tells, the final symbolic link not followed (see StatFile).
struct FileStatus {
  bool is_regular = false;
  bool is_directory = false;
  bool is_symbolic_link = false;
  mode_t mode = 0;  // the permission and set-id bits (07777)
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
  std::int64_t size = 0;
  // Times in nanoseconds since 1970-01-01 UTC.
  std::int64_t access_time_ns = 0;
  std::int64_t modify_time_ns = 0;
};

// One entry of a directory search.
struct DirEntry {
  std::string name;
  // True when the entry itself (not following a symbolic link) is a folder.
  bool is_directory = false;
  // True for a folder that is the root of another mount than the searched folder's own (a
  // mounted file system, a bind mount). Told by mount identity, not by device number, so a
  // btrfs subvolume inside the same mount is no mount point.
  bool is_mount_point = false;
  // True when the search itself told the entry is a regular file (not a link to one).
  bool is_regular_file = false;
  // True when the entry itself is a symbolic link, whatever it points to (or that it points
  // nowhere).
  bool is_symbolic_link = false;
};

// What tells one folder from another while it exists, whatever path leads to it.
struct FolderIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FolderIdentity&) const = default;
};

// An open directory search; yields every entry, "." and ".." included, in readdir order. It
// holds one descriptor until it is destroyed.
class DirectorySearch {
 public:
  virtual ~DirectorySearch() = default;
  // Fills entry with the next entry; false once the folder has no more entries.
  virtual bool Next(DirEntry& entry) = 0;
  // Starts a search of the sub-folder `name` of this folder, opened through this search's own
  // descriptor without following a symbolic link: a folder swapped for a link since it was
  // listed is refused, not followed, and no path length limit applies. A folder that is the
  // root of another mount (mounted there since it was listed) is refused too. Returns
  // nullptr when refused or when the folder cannot be searched.
  virtual std::unique_ptr<DirectorySearch> OpenSubfolder(const std::string& name) = 0;
  // Starts a search of the folder that holds this one now (its ".."), so that a walk can get
  // back a folder whose search it closed. This folder may have been moved since, so a caller
  // that wants a particular folder compares Identity(). nullptr when it cannot be searched.
  virtual std::unique_ptr<DirectorySearch> OpenParent() = 0;
  // The folder this search reads.
  virtual FolderIdentity Identity() const = 0;
};

// A file opened for reading.
class ReadableFile {
 public:
  virtual ~ReadableFile() = default;
  // The size in bytes noted when the file was opened.
  virtual std::int64_t Size() const = 0;
  // Reads up to count bytes at the current position; returns the number read, 0 at the end
  // of the file, or -1 on a read error.
  virtual std::int64_t Read(void* buffer, std::size_t count) = 0;
  // Moves the read position; false on failure.
  virtual bool Seek(std::int64_t offset) = 0;
  virtual std::int64_t Position() const = 0;
};

// Which file, in which state: equal identities mean the same file, not written since.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;  // mtime
  std::int64_t changed_ns = 0;   // ctime, which no program can set back
  bool operator==(const FileIdentity&) const = default;
};

// A whole file's bytes held read-only for as long as the object lives: mapped from the file
// by the real file system (a later rename over the path leaves these bytes as they were).
// A mapped file rewritten or truncated in place changes under the mapping: a page past the
// new end reads as zeros (see mapping_guard.h) and the others show the new bytes, so an
// owner reads every offset with bounds checks and asks Changed() before trusting a result.
class MappedFile {
 public:
  virtual ~MappedFile() = default;
  virtual const std::uint8_t* Data() const = 0;
  virtual std::size_t Size() const = 0;
  // The file's identity when it was mapped; nullopt for bytes that are not a file's.
  virtual std::optional<FileIdentity> Identity() const { return std::nullopt; }
  // True once the file was written since it was mapped, or a page of it was gone: what was
  // read from Data() may then be anything. One fstat.
  virtual bool Changed() const { return false; }
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // The bytes of the regular file at path (opened as OpenShared opens it), or nullptr with the
  // reason. The default reads the file with ReadWholeFile into memory; the real file system
  // maps it.
  virtual std::unique_ptr<MappedFile> MapReadOnly(const std::string& path, std::error_code& error);

  // The process-wide real file system.
  static FileSystem& Default();

  // Starts a search of the folder at path (with or without a trailing "/"; an empty path is
  // the current folder). Returns nullptr when the folder cannot be searched. A walk steps
  // down with DirectorySearch::OpenSubfolder instead. Every path taking call accepts paths
  // longer than PATH_MAX.
  virtual std::unique_ptr<DirectorySearch> OpenDirectory(const std::string& path) = 0;

  // Opens a file for examination ("no sharing"): regular files only, never blocking
  // (FIFOs, sockets, devices and folders are refused), and refused while another process
  // holds an exclusive lock on it. Returns nullptr, with the reason in error, when refused.
  virtual std::unique_ptr<ReadableFile> OpenForExamination(const std::string& path,
                                                           std::error_code& error) = 0;

  // OpenForExamination for a path that a directory search has just listed as a regular file:
  // the same outcome, with the look before opening left out where the open itself refuses
  // anything that is no longer a regular file there.
  virtual std::unique_ptr<ReadableFile> OpenListedForExamination(const std::string& path,
                                                                 std::error_code& error) {
    return OpenForExamination(path, error);
  }

  // Opens a file for reading with others keeping access (databases). Regular files only,
  // never blocking: a folder, FIFO, socket or device is refused as a file that cannot be
  // opened. Returns nullptr, with the reason in error, when it cannot be opened.
  virtual std::unique_ptr<ReadableFile> OpenShared(const std::string& path,
                                                   std::error_code& error) = 0;

  // Reads a whole file; false (with the reason) when it cannot be read.
  virtual bool ReadWholeFile(const std::string& path, std::string& content,
                             std::error_code& error) = 0;

  // Replaces the content of the file at path with content. A symbolic link (or a chain of
  // them, up to 40) is written through: its final target gets the content, the links stay
  // links, and a dangling link's target is created. The content goes to a temporary file beside
  // the target, is flushed, then renamed into place, so a failure at any point leaves the
  // previous file whole. When the target's folder refuses a new file (permission, read-only
  // folder) but the target itself may be written, the content is written into it in place and
  // flushed: the old bytes are overwritten front to back and the file is cut to the new length
  // last, so a failure mid-way can leave a mix of new and old bytes; nothing better can be done
  // in a folder that allows no other file. An existing target keeps its permission bits; a new
  // one gets 0666 less the umask. Non-regular targets (folder, FIFO, device) are refused.
  virtual bool WriteFileAtomically(const std::string& path, const std::string& content,
                                   std::error_code& error) = 0;

  // Removes the directory entry at path itself; a symbolic link is removed, never its target.
  virtual bool RemoveFile(const std::string& path, std::error_code& error) = 0;

  // Creates the folder at path and any missing parents (mode 0700 for new ones, as the XDG
  // rules ask for per-user folders); true when it exists as a folder afterwards (following a
  // symbolic link), otherwise false with the reason. An empty path is refused.
  virtual bool CreateFolders(const std::string& path, std::error_code& error) = 0;

  // Sets the permission bits (as chmod takes them, 0755) of the file at path, following a
  // symbolic link.
  virtual bool SetFileMode(const std::string& path, mode_t mode, std::error_code& error) = 0;

  // Looks at the entry at path itself: a symbolic link is described as a link, never as what
  // it points to. False, with the reason, when there is nothing there or it cannot be looked at.
  virtual bool StatFile(const std::string& path, FileStatus& status, std::error_code& error) = 0;

  // Creates a new file at path holding content, with exactly the permission bits mode (the
  // umask does not reduce them), and flushes it to the disk before answering. Fails, creating
  // nothing, when any entry (a link included) is at path already. A failure after the file was
  // created removes it again.
  virtual bool WriteNewFile(const std::string& path, const std::string& content, mode_t mode,
                            std::error_code& error) = 0;

  // Renames the entry from to to (both on one file system). With replace false an entry at to
  // is never replaced: the rename fails with file_exists, atomically, even when to appears
  // meanwhile. With replace true an existing file at to is replaced atomically.
  virtual bool RenameFile(const std::string& from, const std::string& to, bool replace,
                          std::error_code& error) = 0;

  // Sets the access and modification times (nanoseconds since 1970-01-01 UTC) of the file at
  // path, not following a final symbolic link.
  virtual bool SetFileTimes(const std::string& path, std::int64_t access_time_ns,
                            std::int64_t modify_time_ns, std::error_code& error) = 0;

  // Gives the file at path (a final symbolic link not followed) to owner and group; fails
  // with operation_not_permitted where the process may not.
  virtual bool SetFileOwner(const std::string& path, std::uint32_t owner, std::uint32_t group,
                            std::error_code& error) = 0;

  // Flushes the folder at path to the disk, so the entries created, renamed or removed in it
  // so far survive a power loss.
  virtual bool SyncFolder(const std::string& path, std::error_code& error) = 0;

  // The absolute path of what path leads to, every symbolic link, "." and ".." resolved (the
  // real file system asks realpath, so the result is at most PATH_MAX long). False, with the
  // reason, when path leads nowhere or cannot be resolved.
  virtual bool ResolvePath(const std::string& path, std::string& resolved, std::error_code& error);

  // Existence tests; a symbolic link counts as what it points to.
  virtual bool FileExists(const std::string& path) = 0;
  virtual bool DirectoryExists(const std::string& path) = 0;

  // True when this process may create and replace files in the folder at path: write and
  // search permission for its effective user, on a file system mounted for writing.
  virtual bool CanWriteFolder(const std::string& path) = 0;
};

}  // namespace tarvenor::platform
