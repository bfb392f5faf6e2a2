#pragma once
#include <string>
#include <vector>

namespace tarvenor::platform {

// Icon numbers of the scan-area list.
enum class DriveKind { Remote = 0, CdRom = 1, Removable = 2, Fixed = 3 };

struct Drive {
  std::string caption;  // mount point with a trailing "/" ("/" stays "/")
  DriveKind kind = DriveKind::Remote;
};

// The mounted file systems from /proc/self/mounts, in order, each mount point once; pseudo file
// systems and the mounts a desktop does not show a person are left out (see drives.cpp).
std::vector<Drive> ListDrives();
// The same, read from the given mounts-table text, for the user user_id (whose own
// /run/user/UID tree is listed).
std::vector<Drive> ParseDrives(const std::string& mounts_text, unsigned user_id);

// Mount point (with trailing "/") of the file system that holds path.
std::string MountPointOf(const std::string& path);

}  // namespace tarvenor::platform
