/*
 * Reads the pid, uid and gid the kernel recorded when a Unix socket was connected.
 */
#include "platform/peer_credentials.h"

#include <sys/socket.h>

namespace tarvenor::platform {

std::optional<PeerCredentials> PeerCredentialsOf(int fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  // A short answer also counts as failure: a uid left zeroed would read as root.
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
      length != sizeof credentials) {
    return std::nullopt;
  }
  return PeerCredentials{credentials.pid, credentials.uid, credentials.gid};
}

}  // namespace tarvenor::platform
