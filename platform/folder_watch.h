#pragma once
// Notice of changes inside folders (inotify): files created, written, moved or removed.

#include <string>
#include <vector>

namespace tarvenor::platform {

// A non-blocking, close-on-exec descriptor that becomes readable when something in one of
// folders changes (a missing folder is left out); -1 on failure.
int WatchFolders(const std::vector<std::string>& folders);

// Reads every pending notice on fd; true when there was any.
bool DrainFolderChanges(int fd);

}  // namespace tarvenor::platform
