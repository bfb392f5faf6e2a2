#include "platform/drives.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>
#include <string_view>

namespace tarvenor::platform {
namespace {

// Kernel-provided or virtual file systems: no user files live there, so they are no scan area.
constexpr std::array<std::string_view, 26> kPseudoTypes = {
    "proc",        "sysfs",     "devtmpfs",   "devpts", "cgroup",      "cgroup2",
    "tracefs",     "debugfs",   "securityfs", "pstore", "bpf",         "configfs",
    "fusectl",     "mqueue",    "hugetlbfs",  "autofs", "binfmt_misc", "efivarfs",
    "rpc_pipefs",  "nsfs",      "selinuxfs",  "rootfs", "nfsd",        "fuse.gvfsd-fuse",
    "fuse.portal", "fuse.lxcfs"};

constexpr std::array<std::string_view, 16> kNetworkTypes = {
    "nfs",  "nfs4",      "cifs", "smb3",       "smbfs", "ncpfs",       "afs",   "coda",
    "ceph", "glusterfs", "9p",   "fuse.sshfs", "sshfs", "fuse.davfs2", "davfs", "fuse.rclone"};

bool Contains(const auto& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// /proc/self/mounts writes blanks, tabs, newlines and backslashes as octal escapes.
std::string Unescape(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
        field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                               (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

std::string ReadSmallFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// True when path is folder itself or lies below it.
bool IsAtOrBelow(std::string_view path, std::string_view folder) {
  return path.substr(0, folder.size()) == folder &&
         (path.size() == folder.size() || path[folder.size()] == '/');
}

// Mounts a desktop does not show a person: the system's own trees (/proc, /sys, /dev, /run,
// /snap), except the places under them that hold a person's files: /dev/shm, removable media
// under /run/media and the user's own /run/user/UID tree; and mounts marked x-gvfs-hide. Since a
// walk never leaves its mount, every other mount stays listed, so /tmp or /dev/shm as tmpfs can
// still be scanned.
bool IsHiddenFromPeople(const std::string& mount_point, const std::string& options,
                        unsigned user_id) {
  std::istringstream option_list(options);
  for (std::string option; std::getline(option_list, option, ',');) {
    if (option == "x-gvfs-hide") return true;
  }
  if (IsAtOrBelow(mount_point, "/dev/shm") || IsAtOrBelow(mount_point, "/run/media") ||
      IsAtOrBelow(mount_point, "/run/user/" + std::to_string(user_id))) {
    return false;
  }
  for (std::string_view system_tree : {"/proc", "/sys", "/dev", "/run", "/snap"}) {
    if (IsAtOrBelow(mount_point, system_tree)) return true;
  }
  return false;
}

bool IsPseudo(const std::string& type, const std::string& mount_point) {
  if (Contains(kPseudoTypes, type)) return true;
  // Snap packages are read-only squashfs images, one mount each.
  if (type == "squashfs" && mount_point.rfind("/snap/", 0) == 0) return true;
  return false;
}

// True when sysfs marks the block device behind device (a /dev path) as removable.
bool IsRemovableDevice(const std::string& device) {
  char resolved[PATH_MAX];
  if (realpath(device.c_str(), resolved) == nullptr) return false;
  std::string dev(resolved);
  if (dev.rfind("/dev/", 0) != 0) return false;
  std::string name = dev.substr(5);
  if (name.empty() || name.find('/') != std::string::npos) return false;
  // A partition has no "removable" of its own; its parent folder is the whole disk.
  for (const std::string& candidate :
       {"/sys/class/block/" + name + "/removable", "/sys/class/block/" + name + "/../removable"}) {
    std::string value = ReadSmallFile(candidate);
    if (!value.empty()) return value[0] == '1';
  }
  return false;
}

DriveKind KindOf(const std::string& device, const std::string& mount_point,
                 const std::string& type) {
  if (type == "tmpfs" || type == "ramfs") return DriveKind::Fixed;  // RAM disk shows as fixed
  if (Contains(kNetworkTypes, type)) return DriveKind::Remote;
  if (type == "iso9660" || type == "udf") return DriveKind::CdRom;
  bool block = device.rfind("/dev/", 0) == 0;
  if (mount_point.rfind("/media/", 0) == 0 || mount_point.rfind("/run/media/", 0) == 0)
    return DriveKind::Removable;
  if (block && IsRemovableDevice(device)) return DriveKind::Removable;
  if (block) return DriveKind::Fixed;
  return DriveKind::Remote;  // undetermined
}

struct MountLine {
  std::string device, mount_point, type, options;
};

std::vector<MountLine> ParseMounts(const std::string& text) {
  std::vector<MountLine> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    MountLine m;
    if (!(fields >> m.device >> m.mount_point >> m.type)) continue;
    fields >> m.options;
    m.device = Unescape(m.device);
    m.mount_point = Unescape(m.mount_point);
    if (m.mount_point.empty() || m.mount_point[0] != '/') continue;
    lines.push_back(std::move(m));
  }
  return lines;
}

std::string WithSlash(const std::string& path) { return path.back() == '/' ? path : path + "/"; }

}  // namespace

std::vector<Drive> ParseDrives(const std::string& mounts_text, unsigned user_id) {
  std::vector<Drive> drives;
  for (const MountLine& m : ParseMounts(mounts_text)) {
    if (IsPseudo(m.type, m.mount_point)) continue;
    if (IsHiddenFromPeople(m.mount_point, Unescape(m.options), user_id)) continue;
    std::string caption = WithSlash(m.mount_point);
    DriveKind kind = KindOf(m.device, m.mount_point, m.type);
    auto same = std::find_if(drives.begin(), drives.end(),
                             [&](const Drive& d) { return d.caption == caption; });
    // A mount over an earlier one hides it: the row keeps its place, the type is the visible one.
    if (same != drives.end()) {
      same->kind = kind;
    } else {
      drives.push_back({caption, kind});
    }
  }
  return drives;
}

std::vector<Drive> ListDrives() {
  return ParseDrives(ReadSmallFile("/proc/self/mounts"), static_cast<unsigned>(getuid()));
}

std::string MountPointOf(const std::string& path) {
  char resolved[PATH_MAX];
  std::string full = realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
  std::string best = "/";
  for (const MountLine& m : ParseMounts(ReadSmallFile("/proc/self/mounts"))) {
    const std::string& mp = m.mount_point;
    if (mp == "/") continue;
    bool inside = full == mp || full.rfind(WithSlash(mp), 0) == 0;
    if (inside && mp.size() + 1 > best.size()) best = WithSlash(mp);
  }
  return best;
}

}  // namespace tarvenor::platform
