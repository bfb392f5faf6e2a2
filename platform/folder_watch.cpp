/*
 * One inotify descriptor carries the changes of the folders given, and draining it tells only
 * whether something happened, not what or where.
 */
#include "platform/folder_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

namespace tarvenor::platform {

int WatchFolders(const std::vector<std::string>& folders) {
  const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return -1;
  for (const std::string& folder : folders) {
    inotify_add_watch(fd, folder.c_str(),
                      IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_CREATE |
                          IN_DELETE_SELF | IN_MOVE_SELF);
  }
  return fd;
}

bool DrainFolderChanges(int fd) {
  alignas(inotify_event) char buffer[4096];
  // Non-blocking, so read fails with EAGAIN once the queue is empty.
  bool any = false;
  while (read(fd, buffer, sizeof buffer) > 0) any = true;
  return any;
}

}  // namespace tarvenor::platform
