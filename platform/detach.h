#pragma once
// A service leaving its terminal to run in the background.

#include <system_error>

namespace tarvenor::platform {

// Forks; the parent ends at once (exit status 0), the child becomes the leader of a new
// session with its standard streams on /dev/null and "/" as its folder. Call before any thread
// starts. False with the reason when the fork failed.
bool DetachFromTerminal(std::error_code& error);

}  // namespace tarvenor::platform
