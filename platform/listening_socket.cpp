/*
 * Opens Unix and TCP stream sockets and hands back bare descriptors, which the caller owns and
 * closes. Both Unix functions build their address through the same helper, and the listening one
 * first connects to its own path to learn whether a service still answers there. The descriptor is
 * closed on the failure paths, so -1 leaves nothing open.
 */
#include "platform/listening_socket.h"

#include <fcntl.h>
#include <grp.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace tarvenor::platform {
namespace {

// Reads errno, so it has to run before a close or unlink can change it.
std::error_code LastError() { return {errno, std::generic_category()}; }

bool FillUnixAddress(const std::string& path, sockaddr_un& address, std::error_code& error) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  // One byte stays free for the terminating zero left by memset: with Linux's 108-byte sun_path,
  // 107 characters fit and 108 are refused.
  if (path.empty() || path.size() >= sizeof address.sun_path) {
    error = std::make_error_code(std::errc::filename_too_long);
    return false;
  }
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

}  // namespace

int ConnectToUnixSocket(const std::string& path, std::error_code& error) {
  sockaddr_un address;
  if (!FillUnixAddress(path, address, error)) return -1;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = LastError();
    return -1;
  }
  int connected;
  do {
    connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (connected != 0 && errno == EINTR);
  if (connected != 0) {
    error = LastError();
    close(fd);
    return -1;
  }
  return fd;
}

int ListenOnUnixSocket(const UnixSocketOptions& options, std::error_code& error) {
  sockaddr_un address;
  if (!FillUnixAddress(options.path, address, error)) return -1;
  struct stat info {};
  // lstat, not stat: a link at the path is judged as itself and refused as no socket, even when it
  // leads to one.
  if (lstat(options.path.c_str(), &info) == 0) {
    if (!S_ISSOCK(info.st_mode)) {
      error = std::make_error_code(std::errc::file_exists);
      return -1;
    }
    std::error_code ignored;
    const int probe = ConnectToUnixSocket(options.path, ignored);
    if (probe >= 0) {
      close(probe);
      error = std::make_error_code(std::errc::address_in_use);
      return -1;
    }
    if (!options.fix_stale) {
      error = std::make_error_code(std::errc::address_in_use);
      return -1;
    }
    unlink(options.path.c_str());
  }
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    error = LastError();
    return -1;
  }
  const auto fail = [&] {
    error = LastError();
    close(fd);
    return -1;
  };
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return fail();
  // Group and mode are set between bind, which creates the file, and listen: until listen, clients
  // are refused, so none gets in under the umask's permissions.
  if (!options.group.empty()) {
    std::vector<char> buffer(16384);
    group entry{};
    group* found = nullptr;
    // An unknown group is no error for getgrnam_r: it returns 0 and leaves found null.
    if (getgrnam_r(options.group.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr) {
      close(fd);
      unlink(options.path.c_str());
      error = std::make_error_code(std::errc::invalid_argument);
      return -1;
    }
    if (chown(options.path.c_str(), static_cast<uid_t>(-1), found->gr_gid) != 0) {
      // fail comes before unlink so that error keeps chown's reason.
      const int result = fail();
      unlink(options.path.c_str());
      return result;
    }
  }
  // chmod is not subject to the umask: 0666 under a umask of 022 stays 0666.
  if (options.mode >= 0 && chmod(options.path.c_str(), static_cast<mode_t>(options.mode)) != 0) {
    const int result = fail();
    unlink(options.path.c_str());
    return result;
  }
  if (listen(fd, options.backlog) != 0) return fail();
  return fd;
}

int ListenOnTcp(const std::string& address, int port, int backlog, std::error_code& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (getaddrinfo(address.empty() ? nullptr : address.c_str(), service.c_str(), &hints, &found) !=
      0) {
    error = std::make_error_code(std::errc::address_not_available);
    return -1;
  }
  int fd = -1;
  // The first address that can be bound and listened on wins; the rest are not tried.
  for (addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    fd = socket(entry->ai_family, entry->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                entry->ai_protocol);
    if (fd < 0) continue;
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(fd, entry->ai_addr, entry->ai_addrlen) == 0 && listen(fd, backlog) == 0) break;
    error = LastError();
    close(fd);
    fd = -1;
  }
  freeaddrinfo(found);
  // An earlier address may have failed and left its reason.
  if (fd >= 0) error.clear();
  return fd;
}

bool IsUnixSocket(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return false;
  return address.ss_family == AF_UNIX;
}

}  // namespace tarvenor::platform
