#pragma once
// A service started as root becoming the user its configuration names.

#include <string>
#include <system_error>

namespace tarvenor::platform {

// Becomes user_name (its uid, primary group and the groups the group database lists) for the
// whole process. Call before any thread is started: the kept capabilities are set on the
// calling thread only, and later threads inherit them.
// With keep_identity_switch, CAP_SETUID and CAP_SETGID stay in the permitted and effective sets
// (and only they: every other capability is also taken out of the bounding set) so that worker
// threads can open files with a client's rights (file_identity.h). That is the one privilege
// kept: a process holding CAP_SETUID could take any user's identity, which is exactly what the
// per-thread switch does and why nothing else is kept beside it.
// False with the reason in error; the process must then not go on.
bool DropToUser(const std::string& user_name, bool keep_identity_switch, std::error_code& error);

}  // namespace tarvenor::platform
