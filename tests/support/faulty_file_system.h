#pragma once
// A FileSystem for tests: passes every call to the real one, except where a fault was asked
// for. Faults are keyed by the exact path string the code under test passes.

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <system_error>

#include "platform/file_system.h"
#include "tests/support/forwarding_file_system.h"

namespace tarvenor::testing {

class FaultyFileSystem : public ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;

  // Every open of path (for examination, shared, whole-file read) fails with why.
  void MakeUnreadable(const std::string& path, std::errc why = std::errc::permission_denied) {
    std::lock_guard<std::mutex> lock(mutex_);
    unreadable_[path] = why;
  }
  // Opens of path succeed, but reading stops at byte offset `after`: a read that would pass
  // it delivers only the bytes before it, and every later read fails (-1).
  void ShortReadAfter(const std::string& path, std::int64_t after) {
    std::lock_guard<std::mutex> lock(mutex_);
    short_read_[path] = after;
  }
  // WriteFileAtomically(path) fails (nothing written) with why.
  void FailWrites(const std::string& path, std::errc why = std::errc::no_space_on_device) {
    std::lock_guard<std::mutex> lock(mutex_);
    failing_writes_[path] = why;
  }
  // RemoveFile(path) fails with why, leaving the file.
  void FailRemove(const std::string& path, std::errc why = std::errc::permission_denied) {
    std::lock_guard<std::mutex> lock(mutex_);
    failing_removes_[path] = why;
  }
  // CreateFolders(path) fails with why, creating nothing.
  void FailCreateFolders(const std::string& path, std::errc why = std::errc::permission_denied) {
    std::lock_guard<std::mutex> lock(mutex_);
    failing_folders_[path] = why;
  }
  // OpenDirectory(path) fails as for a folder that cannot be searched.
  void MakeUnsearchable(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    unsearchable_.insert(path);
  }
  // Directory searches report the folder at path (as a walk forms it, ending with "/") as
  // the root of another mounted file system.
  void MarkMountPoint(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    mount_points_.insert(path);
  }
  // How many times path was opened for examination (successfully or not).
  int ExaminationOpens(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    return examination_opens_[path];
  }

  std::unique_ptr<platform::DirectorySearch> OpenDirectory(const std::string& path) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (unsearchable_.count(path) != 0) return nullptr;
    }
    std::string folder = path;
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return Mark(real_.OpenDirectory(path), std::move(folder));
  }

  std::unique_ptr<platform::ReadableFile> OpenForExamination(const std::string& path,
                                                             std::error_code& error) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++examination_opens_[path];
    }
    if (Refused(path, error)) return nullptr;
    return Wrap(path, real_.OpenForExamination(path, error));
  }

  // A listed open meets the same faults and counts as an open for examination: it goes
  // through OpenForExamination (of a derived file system too).
  std::unique_ptr<platform::ReadableFile> OpenListedForExamination(
      const std::string& path, std::error_code& error) override {
    return OpenForExamination(path, error);
  }

  std::unique_ptr<platform::ReadableFile> OpenShared(const std::string& path,
                                                     std::error_code& error) override {
    if (Refused(path, error)) return nullptr;
    return Wrap(path, real_.OpenShared(path, error));
  }

  bool ReadWholeFile(const std::string& path, std::string& content,
                     std::error_code& error) override {
    if (Refused(path, error)) return false;
    return real_.ReadWholeFile(path, content, error);
  }

  bool WriteFileAtomically(const std::string& path, const std::string& content,
                           std::error_code& error) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const auto it = failing_writes_.find(path);
      if (it != failing_writes_.end()) {
        error = std::make_error_code(it->second);
        return false;
      }
    }
    return real_.WriteFileAtomically(path, content, error);
  }

  bool RemoveFile(const std::string& path, std::error_code& error) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const auto it = failing_removes_.find(path);
      if (it != failing_removes_.end()) {
        error = std::make_error_code(it->second);
        return false;
      }
    }
    return real_.RemoveFile(path, error);
  }

  bool CreateFolders(const std::string& path, std::error_code& error) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const auto it = failing_folders_.find(path);
      if (it != failing_folders_.end()) {
        error = std::make_error_code(it->second);
        return false;
      }
    }
    return real_.CreateFolders(path, error);
  }

 private:
  class ShortReadingFile : public platform::ReadableFile {
   public:
    ShortReadingFile(std::unique_ptr<platform::ReadableFile> inner, std::int64_t limit)
        : inner_(std::move(inner)), limit_(limit) {}
    std::int64_t Size() const override { return inner_->Size(); }
    std::int64_t Read(void* buffer, std::size_t count) override {
      const std::int64_t position = inner_->Position();
      if (failed_ || position >= limit_) {
        failed_ = true;
        return -1;
      }
      const auto allowed = static_cast<std::size_t>(limit_ - position);
      if (count > allowed) {
        failed_ = true;  // this read comes up short; the next one fails
        count = allowed;
      }
      return inner_->Read(buffer, count);
    }
    bool Seek(std::int64_t offset) override { return inner_->Seek(offset); }
    std::int64_t Position() const override { return inner_->Position(); }

   private:
    std::unique_ptr<platform::ReadableFile> inner_;
    std::int64_t limit_;
    bool failed_ = false;
  };

  // Wraps the search of folder (ending with "/"), so that the faults asked for apply to it and
  // to every folder a walk reaches from it.
  std::unique_ptr<platform::DirectorySearch> Mark(std::unique_ptr<platform::DirectorySearch> inner,
                                                  std::string folder) {
    if (!inner) return inner;
    return std::make_unique<MarkingSearch>(std::move(inner), std::move(folder), *this);
  }

  class MarkingSearch : public platform::DirectorySearch {
   public:
    MarkingSearch(std::unique_ptr<platform::DirectorySearch> inner, std::string folder,
                  FaultyFileSystem& owner)
        : inner_(std::move(inner)), folder_(std::move(folder)), owner_(owner) {}
    bool Next(platform::DirEntry& entry) override {
      if (!inner_->Next(entry)) return false;
      if (entry.is_directory) {
        std::lock_guard<std::mutex> lock(owner_.mutex_);
        if (owner_.mount_points_.count(folder_ + entry.name + "/") != 0) {
          entry.is_mount_point = true;
        }
      }
      return true;
    }
    std::unique_ptr<platform::DirectorySearch> OpenSubfolder(const std::string& name) override {
      std::string folder = folder_ + name + "/";
      {
        std::lock_guard<std::mutex> lock(owner_.mutex_);
        if (owner_.unsearchable_.count(folder) != 0) return nullptr;
      }
      return owner_.Mark(inner_->OpenSubfolder(name), std::move(folder));
    }
    std::unique_ptr<platform::DirectorySearch> OpenParent() override {
      return owner_.Mark(inner_->OpenParent(), ParentFolder(folder_));
    }
    platform::FolderIdentity Identity() const override { return inner_->Identity(); }

   private:
    std::unique_ptr<platform::DirectorySearch> inner_;
    std::string folder_;
    FaultyFileSystem& owner_;
  };

  // "/a/b/" -> "/a/".
  static std::string ParentFolder(const std::string& folder) {
    const std::size_t slash = folder.rfind('/', folder.size() >= 2 ? folder.size() - 2 : 0);
    return slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
  }

  bool Refused(const std::string& path, std::error_code& error) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = unreadable_.find(path);
    if (it == unreadable_.end()) return false;
    error = std::make_error_code(it->second);
    return true;
  }

  std::unique_ptr<platform::ReadableFile> Wrap(const std::string& path,
                                               std::unique_ptr<platform::ReadableFile> file) {
    if (!file) return file;
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = short_read_.find(path);
    if (it == short_read_.end()) return file;
    return std::make_unique<ShortReadingFile>(std::move(file), it->second);
  }

  std::mutex mutex_;
  std::map<std::string, std::errc> unreadable_;
  std::map<std::string, std::int64_t> short_read_;
  std::map<std::string, std::errc> failing_writes_;
  std::map<std::string, std::errc> failing_removes_;
  std::map<std::string, std::errc> failing_folders_;
  std::set<std::string> unsearchable_;
  std::set<std::string> mount_points_;
  std::map<std::string, int> examination_opens_;
};

}  // namespace tarvenor::testing
