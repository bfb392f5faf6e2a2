/*
 * Turns a root process into an ordinary user, optionally keeping the two capabilities needed to
 * switch identity later. The order carries the work: the bounding set is narrowed while root's
 * capabilities are still in force, then groups and ids change, then the capability sets are cut
 * down.
 */
#include "platform/privilege_drop.h"

#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>
#include <vector>

namespace tarvenor::platform {
namespace {

std::error_code LastError() { return {errno, std::generic_category()}; }

// Leaves only CAP_SETUID and CAP_SETGID in the bounding set (needs CAP_SETPCAP, which root has).
void NarrowBoundingSet() {
  for (int capability = 0; capability <= 63; ++capability) {
    if (capability == CAP_SETUID || capability == CAP_SETGID) continue;
    if (prctl(PR_CAPBSET_READ, capability, 0, 0, 0) < 0) break;  // past the kernel's last
    prctl(PR_CAPBSET_DROP, capability, 0, 0, 0);
  }
}

bool KeepOnlyIdentityCapabilities() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  for (int capability : {CAP_SETUID, CAP_SETGID}) {
    data[CAP_TO_INDEX(capability)].permitted |= CAP_TO_MASK(capability);
    data[CAP_TO_INDEX(capability)].effective |= CAP_TO_MASK(capability);
  }
  // The arrays start zeroed, so capabilities not named above are dropped, and the inheritable set
  // ends up empty.
  return syscall(SYS_capset, &header, data) == 0;
}

}  // namespace

bool DropToUser(const std::string& user_name, bool keep_identity_switch, std::error_code& error) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // An unknown name is not an error to getpwnam_r: it returns 0 and leaves found null. The strings
  // found points to live in buffer.
  if (getpwnam_r(user_name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr) {
    error = std::make_error_code(std::errc::invalid_argument);
    return false;
  }
  const uid_t uid = found->pw_uid;
  const gid_t gid = found->pw_gid;
  // Already that user: nothing is changed, so keep_identity_switch has no effect on this path.
  if (getuid() == uid && geteuid() == uid) {
    error.clear();
    return true;
  }
  if (keep_identity_switch) {
    NarrowBoundingSet();
    // Without this flag, leaving uid 0 would clear the permitted set. The effective set is cleared
    // even so, which is why KeepOnlyIdentityCapabilities raises it again.
    if (prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0) {
      error = LastError();
      return false;
    }
  }
  // setuid comes last because the two group calls need the privilege it gives up.
  if (initgroups(found->pw_name, gid) != 0 || setgid(gid) != 0 || setuid(uid) != 0) {
    error = LastError();
    return false;
  }
  if (keep_identity_switch) {
    if (!KeepOnlyIdentityCapabilities()) {
      error = LastError();
      return false;
    }
    prctl(PR_SET_KEEPCAPS, 0, 0, 0, 0);
  }
  // A way back to root must fail: setuid(0) without CAP_SETUID, or it was not really dropped.
  if (!keep_identity_switch && setuid(0) == 0) {
    error = std::make_error_code(std::errc::operation_not_permitted);
    return false;
  }
  error.clear();
  return true;
}

}  // namespace tarvenor::platform
