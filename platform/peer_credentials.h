#pragma once
// Who is at the other end of a connected Unix socket, as the kernel recorded it at connect time.

#include <sys/types.h>

#include <optional>

namespace tarvenor::platform {

struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
};

// SO_PEERCRED of fd; nullopt for a socket that has none (TCP) or on failure.
std::optional<PeerCredentials> PeerCredentialsOf(int fd);

}  // namespace tarvenor::platform
