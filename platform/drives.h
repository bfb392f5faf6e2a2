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

// The mounted file systems from /proc/self/mounts, in order, each mount point once,
// pseudo file systems left out.
std::vector<Drive> ListDrives();
// The same, read from the given mounts-table text (for tests).
std::vector<Drive> ParseDrives(const std::string& mounts_text);

// Mount point (with trailing "/") of the file system that holds path.
std::string MountPointOf(const std::string& path);

}  // namespace tarvenor::platform
