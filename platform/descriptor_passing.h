#pragma once
// Descriptors passed over a Unix socket (SCM_RIGHTS) beside the bytes of a message.

#include <sys/types.h>

#include <cstddef>
#include <vector>

namespace tarvenor::platform {

// Reads up to count bytes from the socket fd (never blocking longer than the socket itself
// does) and takes every descriptor that arrived with them, close-on-exec, into received (at
// most max_descriptors are kept; any more are closed at once, as are the descriptors of a
// truncated control message). Returns what recv returns: the bytes read, 0 at the end, -1 with
// errno set.
ssize_t ReceiveWithDescriptors(int fd, void* buffer, std::size_t count, std::vector<int>& received,
                               std::size_t max_descriptors = 1);

// Sends count bytes on the socket fd with passed as an SCM_RIGHTS descriptor (tests and clients).
// Returns what sendmsg returns.
ssize_t SendWithDescriptor(int fd, const void* data, std::size_t count, int passed);

}  // namespace tarvenor::platform
