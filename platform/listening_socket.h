#pragma once
// Listening sockets of a service: a Unix socket at a path (its group, mode and a stale socket
// left by an ended process) and a TCP socket on an address and port.

#include <string>
#include <system_error>

namespace tarvenor::platform {

struct UnixSocketOptions {
  std::string path;
  // Octal permission bits given to the socket file (for example 0666); -1 leaves the umask's.
  int mode = -1;
  // Group name the socket file is given; empty leaves the creator's group.
  std::string group;
  int backlog = 200;
  // Remove a socket file left at path, but only when nothing answers on it: a live service on
  // the same path is never taken over.
  bool fix_stale = true;
};

// A listening, close-on-exec, non-blocking Unix stream socket; -1 with the reason in error.
int ListenOnUnixSocket(const UnixSocketOptions& options, std::error_code& error);

// A listening, close-on-exec, non-blocking TCP socket on address (a name or numeric; empty: every address) and
// port; -1 with the reason in error.
int ListenOnTcp(const std::string& address, int port, int backlog, std::error_code& error);

// True when fd is a socket of the Unix family.
bool IsUnixSocket(int fd);

// Connects to the Unix socket at path (tests and the stale check); -1 with the reason in error.
int ConnectToUnixSocket(const std::string& path, std::error_code& error);

}  // namespace tarvenor::platform
