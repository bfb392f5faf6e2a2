/*
 * Passes file system calls straight through to a target held by reference, with arguments, results
 * and error codes untouched. A derived class replaces single calls and can still reach the target
 * through real_. Replacing one call changes only that call: whatever the target does inside its
 * own functions runs on the target, not on the override, so related calls have to be replaced
 * together.
 */
#pragma once
// A file system that hands every call to another (the real one unless given), so a file system
// of its own (the tests' faulty ones, the scanning service's handed-over files) overrides only
// the calls it changes. A new FileSystem member is forwarded here too.

#include <cstdint>
#include <memory>
#include <string>
#include <system_error>

#include "platform/file_system.h"

namespace tarvenor::platform {


class ForwardingFileSystem : public FileSystem {
 public:
  // Keeps a reference, not ownership: the target must outlive this object.
  explicit ForwardingFileSystem(FileSystem& real = FileSystem::Default())
      : real_(real) {}

  // FolderWalk comes here for the starting folder and for its look-up by path; sub-folders and
  // parents are opened through the DirectorySearch returned. To change those as well, an override
  // has to return a search of its own.
  std::unique_ptr<DirectorySearch> OpenDirectory(const std::string& path) override {
    return real_.OpenDirectory(path);
  }
  std::unique_ptr<MappedFile> MapReadOnly(const std::string& path,
                                                    std::error_code& error) override {
    return real_.MapReadOnly(path, error);
  }
  std::unique_ptr<ReadableFile> OpenForExamination(const std::string& path,
                                                             std::error_code& error) override {
    return real_.OpenForExamination(path, error);
  }
  // Separate from OpenForExamination: an override of one does not catch files opened through the
  // other.
  std::unique_ptr<ReadableFile> OpenListedForExamination(
      const std::string& path, std::error_code& error) override {
    return real_.OpenListedForExamination(path, error);
  }
  std::unique_ptr<ReadableFile> OpenShared(const std::string& path,
                                                     std::error_code& error) override {
    return real_.OpenShared(path, error);
  }
  // Goes to the target's own reading, so a file replaced in OpenShared or MapReadOnly still reads
  // here as the target has it.
  bool ReadWholeFile(const std::string& path, std::string& content,
                     std::error_code& error) override {
    return real_.ReadWholeFile(path, content, error);
  }
  bool WriteFileAtomically(const std::string& path, const std::string& content,
                           std::error_code& error) override {
    return real_.WriteFileAtomically(path, content, error);
  }
  bool RemoveFile(const std::string& path, std::error_code& error) override {
    return real_.RemoveFile(path, error);
  }
  bool CreateFolders(const std::string& path, std::error_code& error) override {
    return real_.CreateFolders(path, error);
  }
  bool SetFileMode(const std::string& path, mode_t mode, std::error_code& error) override {
    return real_.SetFileMode(path, mode, error);
  }
  bool StatFile(const std::string& path, FileStatus& status,
                std::error_code& error) override {
    return real_.StatFile(path, status, error);
  }
  bool WriteNewFile(const std::string& path, const std::string& content, mode_t mode,
                    std::error_code& error) override {
    return real_.WriteNewFile(path, content, mode, error);
  }
  bool RenameFile(const std::string& from, const std::string& to, bool replace,
                  std::error_code& error) override {
    return real_.RenameFile(from, to, replace, error);
  }
  // Both times have the same type, so a swap would compile: access first, then modification, in
  // nanoseconds.
  bool SetFileTimes(const std::string& path, std::int64_t access_time_ns,
                    std::int64_t modify_time_ns, std::error_code& error) override {
    return real_.SetFileTimes(path, access_time_ns, modify_time_ns, error);
  }
  bool SetFileOwner(const std::string& path, std::uint32_t owner, std::uint32_t group,
                    std::error_code& error) override {
    return real_.SetFileOwner(path, owner, group, error);
  }
  bool SyncFolder(const std::string& path, std::error_code& error) override {
    return real_.SyncFolder(path, error);
  }
  bool FileExists(const std::string& path) override { return real_.FileExists(path); }
  bool DirectoryExists(const std::string& path) override { return real_.DirectoryExists(path); }
  bool CanWriteFolder(const std::string& path) override { return real_.CanWriteFolder(path); }

 protected:
  FileSystem& real_;
};

}  // namespace tarvenor::platform
