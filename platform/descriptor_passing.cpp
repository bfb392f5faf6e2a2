/*
 * Carries bytes and open descriptors in one recvmsg or sendmsg call: the bytes go through a single
 * iovec, the descriptors through a control buffer on the stack. A received descriptor is already
 * open in this process, so each one is either handed to the caller or closed here.
 */
#include "platform/descriptor_passing.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarvenor::platform {
namespace {

// Room for this many descriptors in one control message; a sender that passes more has the
// rest closed by the kernel (MSG_CTRUNC) and never sees them reach us.
constexpr std::size_t kControlDescriptors = 8;

}  // namespace

ssize_t ReceiveWithDescriptors(int fd, void* buffer, std::size_t count, std::vector<int>& received,
                               std::size_t max_descriptors) {
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kControlDescriptors)];
  iovec part{buffer, count};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t got;
  do {
    // MSG_DONTWAIT makes an empty socket answer -1 with EAGAIN at once. MSG_CMSG_CLOEXEC marks the
    // descriptors as they arrive, leaving no moment in which another thread's fork and exec could
    // inherit them.
    got = recvmsg(fd, &message, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return got;
  const bool truncated = (message.msg_flags & MSG_CTRUNC) != 0;
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
       header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
    // The length includes the header: with 4-byte ints, two descriptors give CMSG_LEN(0) + 8, and
    // 8 / 4 = 2.
    const std::size_t descriptors = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < descriptors; ++i) {
      int passed;
      std::memcpy(&passed, CMSG_DATA(header) + i * sizeof(int), sizeof passed);
      // The limit counts what received already held before the call: with a limit of 1 and one
      // entry in it, every new descriptor is closed.
      if (truncated || received.size() >= max_descriptors) {
        close(passed);
      } else {
        received.push_back(passed);
      }
    }
  }
  return got;
}

ssize_t SendWithDescriptor(int fd, const void* data, std::size_t count, int passed) {
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  iovec part{const_cast<void*>(data), count};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(header), &passed, sizeof passed);
  ssize_t sent;
  do {
    // MSG_NOSIGNAL turns a closed peer into EPIPE instead of a SIGPIPE that would end the process
    // by default.
    sent = sendmsg(fd, &message, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return sent;
}

}  // namespace tarvenor::platform
