#pragma once
// Internal to platform/: the one reading of an open descriptor behind every file the layer
// hands out for reading (files opened for examination or as shared, nameless spill files).

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "platform/file_system.h"

namespace tarvenor::platform {

// A ReadableFile (Interface is ReadableFile or an interface derived from it) over the open
// descriptor fd, read with pread at a position of its own, so the descriptor's own offset is
// never used. Owns fd and closes it with the object. Instantiated in posix_file.cpp for
// ReadableFile and SpillFile.
template <typename Interface>
class PosixFileOf : public Interface {
 public:
  PosixFileOf(int fd, std::int64_t size) : fd_(fd), size_(size) {}
  ~PosixFileOf() override;
  PosixFileOf(const PosixFileOf&) = delete;
  PosixFileOf& operator=(const PosixFileOf&) = delete;

  std::int64_t Size() const override { return size_; }

  // Reads until count bytes are in, the file ends or a read fails; bytes read before a
  // failure are returned, and the failure shows on the next call.
  std::int64_t Read(void* buffer, std::size_t count) override;

  bool Seek(std::int64_t offset) override;
  std::int64_t Position() const override { return position_; }

 protected:
  int fd_;
  std::int64_t size_;
  off_t position_ = 0;
};

// A file opened for reading whose size is fixed when it is opened.
using PosixFile = PosixFileOf<ReadableFile>;

}  // namespace tarvenor::platform
