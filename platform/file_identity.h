#pragma once
// Files opened with another user's rights, one thread at a time.
//
// A service that opens files for its clients must not lend them its own rights. On Linux the
// rights a file is opened with are the calling thread's file-system user and group and its
// supplementary groups, and all three are per-thread credentials in the kernel: setfsuid and
// setfsgid change only the calling thread, and so does the raw setgroups system call (glibc's
// setgroups and setuid change every thread of the process, so they are not used here). A
// FileIdentitySwitch therefore makes one worker thread open and walk exactly as the client
// would, while every other thread keeps the service's own identity. Changing to any user needs
// CAP_SETUID and CAP_SETGID in the thread's effective set (root has them; a service that has
// dropped to its own user keeps just those two, see privilege_drop.h); switching to a user
// other than root drops the file capabilities (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH) for as long
// as the switch lasts, so the client's rights are checked exactly.
// Without those capabilities no switch is possible: ClientMayRead then checks the permission
// bits of the file and of every folder on the way against the client's user and groups.

#include <sys/types.h>

#include <string>
#include <vector>

namespace tarvenor::platform {

// The user's groups: its primary group and the groups the group database lists it in.
std::vector<gid_t> GroupsOfUser(uid_t uid, gid_t primary);

// The process's effective user.
uid_t EffectiveUserId();

// True when this thread can take on other users' file identities (CAP_SETUID and CAP_SETGID
// effective).
bool CanSwitchFileIdentity();

// While alive, the calling thread opens files as uid, gid and groups. Ok() is false (and the
// thread's identity left as it was) when the switch failed. Restores the thread's own identity
// when destroyed; must be destroyed on the thread that made it.
class FileIdentitySwitch {
 public:
  FileIdentitySwitch(uid_t uid, gid_t gid, const std::vector<gid_t>& groups);
  ~FileIdentitySwitch();
  FileIdentitySwitch(const FileIdentitySwitch&) = delete;
  FileIdentitySwitch& operator=(const FileIdentitySwitch&) = delete;
  bool Ok() const { return ok_; }

 private:
  bool ok_ = false;
  uid_t own_uid_;
  gid_t own_gid_;
  std::vector<gid_t> own_groups_;
};

// Whether the user uid with groups may read path, by the permission bits: every folder on the
// way searchable and the file (or folder) itself readable. Root may read anything. Used where
// no identity switch is possible; the open itself still runs with the service's rights.
bool ClientMayRead(const std::string& path, uid_t uid, const std::vector<gid_t>& groups);

}  // namespace tarvenor::platform
