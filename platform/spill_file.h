#pragma once
// A file with no name, for bytes that do not fit in memory: opened with O_TMPFILE, so it never
// appears in any folder and its blocks are freed when it is closed, even after a crash.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <system_error>

#include "platform/file_system.h"

namespace tarvenor::platform {

// A nameless file that is written at its end and read like a file opened for examination.
class SpillFile : public ReadableFile {
 public:
  // Appends count bytes at the end of the file; false (the reason in error) when they could
  // not all be written (a full disk). Size() grows by what was written; the read position
  // stays where it was.
  virtual bool Append(const void* data, std::size_t count, std::error_code& error) = 0;
};

// Opens a nameless file in $TMPDIR (when set and not empty) or else /tmp. Returns nullptr with
// the reason in error when that folder's file system cannot make a nameless file (no
// O_TMPFILE support) or the folder cannot be written: a named file is never made instead.
std::unique_ptr<SpillFile> OpenSpillFile(std::error_code& error);

}  // namespace tarvenor::platform
