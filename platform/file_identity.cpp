/*
 * Switches one thread's file-system user, group and supplementary groups and puts them back, or
 * judges access from permission bits alone. The groups from GroupsOfUser can feed either way, and
 * CanSwitchFileIdentity tells whether the first is possible. FileIdentitySwitch reads the thread's
 * own three values before changing any, so both a half-made switch and the destructor can restore
 * them.
 */
#include "platform/file_identity.h"

#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

namespace tarvenor::platform {
namespace {

// The raw system call: per thread, unlike glibc's setgroups.
bool SetThreadGroups(const std::vector<gid_t>& groups) {
  return syscall(SYS_setgroups, groups.size(), groups.empty() ? nullptr : groups.data()) == 0;
}

std::vector<gid_t> ThreadGroups() {
  const int count = getgroups(0, nullptr);
  std::vector<gid_t> groups(count > 0 ? static_cast<std::size_t>(count) : 0);
  if (count > 0 && getgroups(count, groups.data()) < 0) groups.clear();
  return groups;
}

// setfsuid answers with the previous value whatever happened; the value now tells.
bool SetFsUid(uid_t uid) {
  setfsuid(uid);
  // -1 is no valid user, so this second call changes nothing and just returns the current value.
  return static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1))) == uid;
}

bool SetFsGid(gid_t gid) {
  setfsgid(gid);
  return static_cast<gid_t>(setfsgid(static_cast<gid_t>(-1))) == gid;
}

// The first class that matches decides alone, as in the kernel: a group member is refused a file
// of mode 0604 although others may read it. The shifts turn S_IRUSR (0400) into 0040 and 0004.
bool MayAccess(const struct stat& info, uid_t uid, const std::vector<gid_t>& groups,
               mode_t owner_bit) {
  if (uid == 0) return true;
  const mode_t group_bit = owner_bit >> 3;
  const mode_t other_bit = owner_bit >> 6;
  if (info.st_uid == uid) return (info.st_mode & owner_bit) != 0;
  if (std::find(groups.begin(), groups.end(), info.st_gid) != groups.end()) {
    return (info.st_mode & group_bit) != 0;
  }
  return (info.st_mode & other_bit) != 0;
}

}  // namespace

std::vector<gid_t> GroupsOfUser(uid_t uid, gid_t primary) {
  std::vector<gid_t> groups{primary};
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    // A user without a database entry keeps just the primary group.
    return groups;
  }
  int count = 32;
  std::vector<gid_t> listed(static_cast<std::size_t>(count));
  // When 32 entries are too few, the call returns -1 and puts the needed number in count, which
  // sizes the second try.
  if (getgrouplist(found->pw_name, primary, listed.data(), &count) < 0) {
    listed.resize(static_cast<std::size_t>(count));
    if (getgrouplist(found->pw_name, primary, listed.data(), &count) < 0) return groups;
  }
  listed.resize(static_cast<std::size_t>(count));
  return listed;
}

uid_t EffectiveUserId() { return geteuid(); }

bool CanSwitchFileIdentity() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  // Pid 0 in the header means the calling thread; version 3 splits the capability sets over two
  // 32-bit words, hence the array.
  if (syscall(SYS_capget, &header, data) != 0) return false;
  const auto has = [&](int capability) {
    return (data[CAP_TO_INDEX(capability)].effective & CAP_TO_MASK(capability)) != 0;
  };
  return has(CAP_SETUID) && has(CAP_SETGID);
}

FileIdentitySwitch::FileIdentitySwitch(uid_t uid, gid_t gid, const std::vector<gid_t>& groups)
    : own_uid_(static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1)))),
      own_gid_(static_cast<gid_t>(setfsgid(static_cast<gid_t>(-1)))),
      own_groups_(ThreadGroups()) {
  // Groups first: once the user changes, the capability to change them may be gone.
  if (!SetThreadGroups(groups)) return;
  if (!SetFsGid(gid)) {
    SetThreadGroups(own_groups_);
    return;
  }
  if (!SetFsUid(uid)) {
    SetFsGid(own_gid_);
    SetThreadGroups(own_groups_);
    return;
  }
  ok_ = true;
}

// Undoes the switch in reverse order; after a failed one the constructor has already rolled back.
FileIdentitySwitch::~FileIdentitySwitch() {
  if (!ok_) return;
  SetFsUid(own_uid_);
  SetFsGid(own_gid_);
  SetThreadGroups(own_groups_);
}

bool ClientMayRead(const std::string& path, uid_t uid, const std::vector<gid_t>& groups) {
  if (path.empty() || path.front() != '/') return false;
  struct stat target {};
  if (stat(path.c_str(), &target) != 0) return false;
  if (uid == 0) return true;
  // Every folder on the way must let the client through.
  std::string::size_type slash = 0;
  // For /srv/data/a.txt this checks /srv, then /srv/data; the last name is left to the code below.
  while ((slash = path.find('/', slash + 1)) != std::string::npos) {
    struct stat info {};
    const std::string folder = path.substr(0, slash);
    if (stat(folder.c_str(), &info) != 0) return false;
    if (!MayAccess(info, uid, groups, S_IXUSR)) return false;
  }
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return false;
  if (!MayAccess(info, uid, groups, S_IRUSR)) return false;
  // A folder needs the search bit as well, since reading it alone gives names but no access to the
  // entries.
  return !S_ISDIR(info.st_mode) || MayAccess(info, uid, groups, S_IXUSR);
}

}  // namespace tarvenor::platform
