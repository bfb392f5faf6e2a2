#pragma once
// The file system the daemon's kernels examine through: the real one, except that on a thread
// scanning a descriptor a client handed over (FILDES, or the nameless file an INSTREAM was
// written to), the examination of kHandedFileName opens that descriptor instead of a path, and
// on a thread scanning an INSTREAM held in memory it opens those bytes.
// The kernel opens files by path; this lets it examine what has no path the daemon could open
// (a client's file the daemon may not read, a nameless file) without a second way in.

#include <cstddef>
#include <memory>
#include <string>

#include "platform/forwarding_file_system.h"

namespace tarvenor::tools {

// A name no path of a client can have (it is not absolute).
inline constexpr const char* kHandedFileName = "\x01handed-descriptor";

class ServiceFileSystem : public platform::ForwardingFileSystem {
 public:
  static ServiceFileSystem& Instance();

  std::unique_ptr<platform::ReadableFile> OpenForExamination(const std::string& path,
                                                             std::error_code& error) override;
  std::unique_ptr<platform::ReadableFile> OpenListedForExamination(
      const std::string& path, std::error_code& error) override;
  std::unique_ptr<platform::ReadableFile> OpenShared(const std::string& path,
                                                     std::error_code& error) override;
  bool FileExists(const std::string& path) override;
};

// While alive, kHandedFileName on this thread opens a duplicate of fd (which stays the caller's).
class HandedDescriptor {
 public:
  explicit HandedDescriptor(int fd);
  ~HandedDescriptor();
  HandedDescriptor(const HandedDescriptor&) = delete;
  HandedDescriptor& operator=(const HandedDescriptor&) = delete;

 private:
  int outer_;
  const char* outer_data_;
  std::size_t outer_size_;
};

// While alive, kHandedFileName on this thread opens the size bytes at data (read in place: they
// must stay unchanged meanwhile), as a file of that size would read.
class HandedBytes {
 public:
  HandedBytes(const char* data, std::size_t size);
  ~HandedBytes();
  HandedBytes(const HandedBytes&) = delete;
  HandedBytes& operator=(const HandedBytes&) = delete;

 private:
  const char* outer_data_;
  std::size_t outer_size_;
  int outer_fd_;
};

}  // namespace tarvenor::tools
