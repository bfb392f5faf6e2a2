#pragma once
// The compiled databases already checked whole (checksum and every entry), remembered by file
// identity so that a scan of one file does not read a database of hundreds of megabytes in
// full at every start. A file written since (another size, modification or change time, or
// another stored checksum) is checked again. The memo is a small text file in the cache
// folder, replaced atomically; missing, damaged or unwritable, it only costs a new check.

#include <array>
#include <cstdint>
#include <string>

#include "platform/file_system.h"

namespace tarvenor {

class VerifiedDatabases {
 public:
  // folder ends with "/"; empty: nothing is remembered.
  VerifiedDatabases(platform::FileSystem& fs, std::string folder);

  using Trailer = std::array<std::uint8_t, 32>;  // the checksum the file stores
  bool Known(const platform::FileIdentity& identity, const Trailer& trailer) const;
  // Notes a file that passed every check. A file changed within the last seconds is not
  // noted: a write in the same tick of the file system's clock could leave its times as they
  // were.
  void Remember(const platform::FileIdentity& identity, const Trailer& trailer);

 private:
  std::string Path() const { return folder_ + "verified-databases"; }
  static std::string Line(const platform::FileIdentity& identity, const Trailer& trailer);

  platform::FileSystem& fs_;
  std::string folder_;
};

}  // namespace tarvenor
