#pragma once
// Listening sockets handed over by the service manager (socket activation): the descriptors
// from 3 on, as LISTEN_PID and LISTEN_FDS announce them to this process.

#include <vector>

namespace tarvenor::platform {

// The descriptors passed to this process (empty when LISTEN_PID names another process or the
// variables are absent). Each is made close-on-exec and non-blocking, and the variables are removed from the
// environment so that a child does not take them for its own.
std::vector<int> ActivatedSockets();

}  // namespace tarvenor::platform
